// Reads a QR Code image back with zbarimg, a decoder independent of ours (Debian zbar-tools).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvane::testtools {

// The data of the one symbol in the PNG file, without the line break zbarimg ends it with.
// scripts/install-deps installs zbarimg: without it the check fails rather than passing unread.
inline std::string ZbarRead(const std::string& pngFile) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "zbarimg is not installed (zbar-tools): the image cannot be read back";
    return "<zbarimg missing>";
  }
  const std::string cmd = "zbarimg --raw -q -Sbinary --nodbus '" + pngFile + "' 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> p(popen(cmd.c_str(), "r"), &pclose);
  if (p == nullptr) return "<popen failed>";
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) out.append(buf, n);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace orvane::testtools
