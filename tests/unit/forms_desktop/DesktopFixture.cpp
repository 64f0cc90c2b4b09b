/*
 * Builds the desktop test fixture: each test gets a fresh folder under the system temporary
 * directory holding a temp/ subfolder, and a server module initialised with that folder and a
 * fixed title. Put, Read and Stored write and inspect files in the audio folder under temp/, and
 * TearDown deletes the whole tree afterwards. Base64 and Payload turn raw bytes into the doubly
 * encoded "mp3file" value that the tests send with audio events. Rows exposes the list box lines
 * so tests can compare them with Stored.
 */
#include "DesktopFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

void DesktopFormTest::SetUp() {
  std::random_device rd;
  // Two random_device draws make the folder name unlikely to clash with another run or a leftover
  // folder.
  root_ = fs::temp_directory_path() / ("orvane-desktop-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(root_ / "temp");
  module_.Title = "Audio Recorder";
  // The start folder as the program would have it; the temporary folder lies inside.
  ::setenv("ORVANE_START_DIR", root_.c_str(), 1);
  module_.TempFolder = "temp/";
  module_.InitServerModule(&module_);
}

void DesktopFormTest::TearDown() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  fs::remove_all(root_, ec);
}

void DesktopFormTest::Put(const std::string& name, const std::string& bytes) const {
  fs::create_directories(Audios());
  // Binary mode writes the bytes unchanged; the temporary stream is flushed and closed at the end
  // of the statement.
  std::ofstream(Audios() / name, std::ios::binary) << bytes;
}

std::string DesktopFormTest::Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> DesktopFormTest::Stored() const {
  std::vector<std::string> out;
  // directory_iterator throws on a missing folder, so a folder that was never created reads as
  // empty.
  if (!fs::exists(Audios())) return out;
  for (const auto& e : fs::directory_iterator(Audios())) out.push_back(e.path().filename().string());
  // Sorted, so results do not depend on the order the directory lists its entries.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters; for example "Man" gives n = 77<<16 |
  // 97<<8 | 110, whose four 6-bit parts 19, 22, 5, 46 read "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += abc[(n >> 6) & 63];
    out += abc[n & 63];
  }
  // One byte left over yields two characters and two '=' signs: "M" gives "TQ=="; two bytes left
  // over yield three characters and one '='.
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += abc[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The inner Base64 output goes into a data URL, and that whole URL is encoded again.
std::string Payload(const std::string& bytes) { return Base64("data:audio/mp3;base64," + Base64(bytes)); }

std::vector<std::string> Rows(const TMainForm& f) { return f.lsaudioFiles->Items().Lines(); }
