/*
 * Unit tests for upload helpers and random ids. PlainUploadName keeps only a bare, readable file
 * name and refuses anything else. LandUpload moves a temporary part file to its final name, and
 * the part file is gone afterwards whether landing succeeds or throws. RandomHexId and
 * UploadTempPath produce the ids and part paths these rely on.
 */
#include "platform/FileNames.h"
#include "web/forms/RandomId.h"
#include "web/forms/Upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using web::PlainUploadName;

TEST(Upload, OnlyAPlainNameIsAccepted) {
  // out is nullopt where the name is refused whole; a refused name is never trimmed down to a
  // shorter accepted one.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"song.mp3", "song.mp3"},
      {"a b#.mp3", "a b#.mp3"},
      // A name with a path in it is refused whole: its last part may name another recording.
      {"a\\kept.mp3", std::nullopt},
      {"C:\\fakepath\\song.mp3", std::nullopt},
      {"dir/sub/a b#.mp3", std::nullopt},
      {"Áudio.mp3", "Áudio.mp3"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"x/..", std::nullopt},
      {"x\\.", std::nullopt},
      {"dir/", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {std::string(256, 'a'), std::nullopt},
      {std::string(255, 'a'), std::string(255, 'a')},
      // Names the static files would never serve: stored, they could not be played.
      {".hidden.mp3", std::nullopt},
      {"C:\\fakepath\\.x.mp3", std::nullopt},
      {"a\nb.mp3", std::nullopt},
      {"bell\a.mp3", std::nullopt},
      {"server.pem", std::nullopt},
      // Not plain text: unreadable, or posing as another name.
      {"\xFF\xFE bad.mp3", std::nullopt},
      {"a\xC2\x85.mp3", std::nullopt},
      {"x\xE2\x80\xAEgpm.mp3", std::nullopt},
  };
  // The input is streamed on failure so the trace names the case.
  for (const auto& c : cases) EXPECT_EQ(PlainUploadName(c.in), c.out) << c.in;
}

// Landing without replace must throw when the target exists, keep the old content and still remove
// the part. Landing on a directory is refused even with replace.
TEST(Upload, LandingReplacesOnlyWhenAskedAndNeverLeavesTheTemporaryFile) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-land-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [](const std::filesystem::path& p, const char* text) { std::ofstream(p) << text; };
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
  };
  write(dir / "a.mp3", "old");
  // The part is made in the target folder itself, next to where it lands.
  auto t1 = web::UploadTempPath(dir);
  write(t1, "new");
  EXPECT_THROW(web::LandUpload(t1, dir, "a.mp3", false), std::runtime_error);
  EXPECT_EQ(read(dir / "a.mp3"), "old");
  EXPECT_FALSE(std::filesystem::exists(t1));

  auto t2 = web::UploadTempPath(dir);
  write(t2, "new");
  web::LandUpload(t2, dir, "a.mp3", true);
  EXPECT_EQ(read(dir / "a.mp3"), "new");
  EXPECT_FALSE(std::filesystem::exists(t2));

  std::filesystem::create_directory(dir / "folder");
  auto t3 = web::UploadTempPath(dir);
  write(t3, "x");
  // The directory must survive; replace covers files only.
  EXPECT_THROW(web::LandUpload(t3, dir, "folder", true), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
  EXPECT_FALSE(std::filesystem::exists(t3));
  std::filesystem::remove_all(dir);
}

TEST(RandomId, LowercaseHexOfTheAskedLengthAndNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = web::RandomHexId(16);
    // The argument is a byte count: 16 bytes give 32 hex digits, and 8 give 16.
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_EQ(web::RandomHexId(8).size(), 16u);
  // Upload parts: hidden, 16 hex digits, ".part", in the target folder.
  const auto part = web::UploadTempPath("/tmp/x");
  EXPECT_EQ(part.parent_path(), "/tmp/x");
  // Prefix length plus 16 hex digits plus 5 for ".part".
  EXPECT_EQ(part.filename().string().size(), std::string(platform::kUploadPartPrefix).size() + 16 + 5);
  EXPECT_TRUE(part.filename().string().starts_with(platform::kUploadPartPrefix));
}
