/*
 * Checks the platform layer's text and file-name helpers, each test on its own: conversion between
 * UTF-8, UTF-16 and a one-byte code page, grouped number formatting, folder search by mask, the
 * rules for serving, storing and showing file names, ASCII case folding, a random source drawn
 * from several threads, and a logger that writes one line per event. The cases are plain tables
 * run through each function, checked both ways wherever a conversion has an inverse. Only the
 * number-format test changes process-wide state, the locale variable and the thousand separator,
 * and it restores both before it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <set>
#include <thread>

#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/FolderSearch.h"
#include "platform/Log.h"
#include "platform/NumberFormat.h"
#include "platform/Random.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(CodePage, Utf8ToAnsi) {
  struct Case {
    std::string utf8;
    std::string ansi;
  };
  // Each case pairs UTF-8 input with the expected one-byte output. The last case keeps its NUL
  // through an explicit length.
  const Case cases[] = {
      {"", ""},
      {"data:audio/mp3;base64,+/=", "data:audio/mp3;base64,+/="},
      {"\xC3\xA9\xC3\xBF\xC2\xA0", "\xE9\xFF\xA0"},                      // Latin-1 range
      {"\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8", "\x80\x93\x9F"},              // euro, quote, Y diaeresis
      {"\xC2\x81", "\x81"},                                              // an undefined byte's control
      {"\xCE\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA4", "???"},                   // not in cp1252
      {"a\xFF" "b\xC3" "c\xE2\x82" "d\xED\xA0\x80" "e", "a?b?c?d???e"},  // malformed sequences
      {std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  // The lone surrogate unit 0xD800 gives a single '?', like an unmapped character, and the 'x'
  // after it still comes through.
  EXPECT_EQ(Utf16ToAnsi(u"A\u00E9\u20AC\u03A9\xD800x"), "A\xE9\x80??x");
}

// All 256 byte values go to UTF-8 and to UTF-16 and come back unchanged, undefined bytes included.
TEST(CodePage, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf16ToAnsi(AnsiToUtf16(all)), all);
  EXPECT_EQ(AnsiToUtf8("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
  const std::string text = "Grava\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\xA4";
  // A four-byte UTF-8 sequence needs a surrogate pair in UTF-16. The round trip must rebuild it
  // exactly.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xA4"), u"\U0001F3A4");
}

// The value is zero-padded to minDigits, then the separator is put before every third digit from
// the right. For example, 5 with 4 digits becomes "0005" and then "0,005". An empty separator
// leaves the digits ungrouped.
TEST(NumberFormat, FormatGrouped) {
  struct Case {
    std::uint64_t value;
    int minDigits;
    const char* separator;
    const char* expected;
  };
  const Case cases[] = {
      {0, 2, ",", "00"},          {7, 2, ",", "07"},           {999, 2, ",", "999"},
      {1000, 2, ",", "1,000"},    {123456, 1, ".", "123.456"}, {1234567, 2, "", "1234567"},
      {1193046, 2, ",", "1,193,046"}, {5, 4, ",", "0,005"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatGrouped(c.value, c.minDigits, c.separator), c.expected) << c.value;
  }
}

TEST(NumberFormat, SeparatorFromTheLocaleEnvironmentOrSet) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied before setenv, because setenv may invalidate the pointer getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  LoadThousandSeparatorFromLocale();
  EXPECT_EQ(ThousandSeparator(), "");  // the C locale groups nothing
  SetThousandSeparator(".");
  EXPECT_EQ(FormatGrouped(1234, 2), "1.234");
  // Restores the variable and reloads the separator so that later tests see the process's own
  // locale. The EXPECTs above do not abort, so this line still runs when they fail.
  if (saved) setenv("LC_ALL", keep.c_str(), 1); else unsetenv("LC_ALL");
  LoadThousandSeparatorFromLocale();
}

// From the cases: '*' matches any run, including an empty one, '?' matches one character (a
// two-byte UTF-8 letter counts as one), case is ignored, and the whole name must match, so
// "a.mp3.txt" fails.
TEST(FolderSearch, MatchesMask) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  const Case cases[] = {
      {"a.mp3", "*.mp3", true},      {"B.MP3", "*.mp3", true},     {".mp3", "*.mp3", true},
      {"a.mp3.txt", "*.mp3", false}, {"a.mp", "*.mp3", false},     {"amp3", "*.mp3", false},
      {"x.mp3.mp3", "*.mp3", true},  {"a.mp3", "?.mp3", true},     {"ab.mp3", "?.mp3", false},
      {"\xC3\xA9.mp3", "?.mp3", true}, {"anything", "*", true},    {"", "*", true},
      {"a*b", "a*b", true},          {"AbC", "abc", true},         {"abd", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

TEST(FolderSearch, AttributesAndOrder) {
  std::string pattern = (fs::temp_directory_path() / "orvane-search-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place, which is why the pattern is passed through
  // data().
  const std::string dir = mkdtemp(pattern.data());
  for (const char* name : {"b.mp3", "A.mp3", "c.MP3", ".h.mp3", "ro.mp3", "x.txt"}) {
    // Each temporary stream writes one byte and closes at the end of the statement.
    std::ofstream(dir + "/" + name) << "x";
  }
  chmod((dir + "/ro.mp3").c_str(), 0444);
  fs::create_directory(dir + "/d.mp3");
  fs::create_directory_symlink(dir + "/d.mp3", dir + "/link.mp3");

  // The upper-case mask still matches every case of ".mp3" and skips x.txt. The expected list is
  // in byte order and includes folders and symlinks. The hidden flag comes from a leading dot and
  // the read-only flag from the file's mode.
  const auto entries = FindEntries(dir, "*.MP3");
  ASSERT_TRUE(entries);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& e : *entries) got.emplace_back(e.name, e.attributes);
  using P = std::pair<std::string, std::uint32_t>;
  EXPECT_THAT(got, ::testing::ElementsAre(P{".h.mp3", faArchive | faHidden}, P{"A.mp3", faArchive},
                                          P{"b.mp3", faArchive}, P{"c.MP3", faArchive},
                                          P{"d.mp3", faDirectory}, P{"link.mp3", faDirectory | faSymLink},
                                          P{"ro.mp3", faArchive | faReadOnly}));
  // A missing folder, or a path that names a file, gives an empty result instead of an empty list.
  EXPECT_FALSE(FindEntries(dir + "/missing", "*"));
  EXPECT_FALSE(FindEntries(dir + "/x.txt", "*"));
  fs::remove_all(dir);
}

// Which names are served, which a rename or an upload may give, and how a list shows any name
// found on disk: as valid UTF-8 that leads back to that name and to no other.
TEST(FileNames, ServedStoredAndShown) {
  struct Case {
    std::string name;
    bool servable, storable;
    std::string shown;  // "" for the name itself
  };
  const Case cases[] = {
      {"a.mp3", true, true, ""},
      {"a b #1 100%.mp3", true, true, ""},
      {"\xC3\x81udio.mp3", true, true, ""},
      {"\xEF\xBF\xBD.mp3", true, true, ""},              // U+FFFD itself is text
      {"\xF0\x9F\x8E\xB5 x..y.mp3", true, true, ""},
      {"nbsp\xC2\xA0 zwj\xE2\x80\x8D nnbsp\xE2\x80\xAF \xE2\x81\xB0.mp3", true, true, ""},  // neighbours
      {std::string(255, 'a'), true, true, ""},
      // Servable (a file copied in by hand still plays), never given by a rename or an upload.
      {"\xFF\xFE bad.mp3", true, false, R"(\xFF\xFE bad.mp3)"},
      {"a\xC2\x85" "b.mp3", true, false, R"(a\u0085b.mp3)"},
      {"a\xC2\x80\xC2\x9F.mp3", true, false, R"(a\u0080\u009F.mp3)"},
      {"x\xE2\x80\xAEgpm.mp3", true, false, R"(x\u202Egpm.mp3)"},
      {"\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F.mp3", true, false, R"(\u061C\u200E\u200F.mp3)"},
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9.mp3", true, false, R"(\u202A\u2066\u2069.mp3)"},
      {"\xEF\xBB\xBF" "a.mp3", true, false, R"(\uFEFFa.mp3)"},
      {"\xC0\xAF.mp3", true, false, R"(\xC0\xAF.mp3)"},            // overlong "/"
      {"\xED\xA0\x80.mp3", true, false, R"(\xED\xA0\x80.mp3)"},    // a surrogate
      {"\xF4\x90\x80\x80.mp3", true, false, R"(\xF4\x90\x80\x80.mp3)"},
      {"a\xE2\x82", true, false, R"(a\xE2\x82)"},                  // cut short
      {"\xE2\x82" "a.mp3", true, false, R"(\xE2\x82a.mp3)"},
      // Neither.
      {"", false, false, ""},
      {std::string(256, 'a'), false, false, ""},
      {".hidden.mp3", false, false, ""},
      {"..", false, false, ""},
      {"a/b.mp3", false, false, ""},
      {"a\nb.mp3", false, false, R"(a\x0Ab.mp3)"},
      {std::string("nul\0.mp3", 8), false, false, R"(nul\x00.mp3)"},
      {"del\x7F.mp3", false, false, R"(del\x7F.mp3)"},
      {R"(a\b.mp3)", false, false, R"(a\x5Cb.mp3)"},
      {R"(\x41.mp3)", false, false, R"(\x5Cx41.mp3)"},  // looks like an escape: shown apart
      {R"(\u202E.mp3)", false, false, R"(\x5Cu202E.mp3)"},
      {"key.pem", false, false, ""},
      {"X.PEM", false, false, ""},
      {"a.key", false, false, ""},
      {"c.crt", false, false, ""},
      {"p.p12", false, false, ""},
      {"p.pfx", false, false, ""},
      {"orvane", false, false, ""},
  };
  // Every shown text must be new, so no two cases are shown alike.
  std::set<std::string> shownTexts;
  for (const Case& c : cases) {
    SCOPED_TRACE(QuotedName(c.name));
    const std::string shown = c.shown.empty() ? c.name : c.shown;
    EXPECT_EQ(IsServableName(c.name), c.servable);
    // Each refusal function returns null exactly when the matching Is... function accepts the
    // name.
    EXPECT_EQ(ServeRefusal(c.name) == nullptr, c.servable);
    EXPECT_EQ(IsStorableName(c.name), c.storable);
    EXPECT_EQ(StoreRefusal(c.name) == nullptr, c.storable);
    EXPECT_EQ(ShownName(c.name), shown);
    EXPECT_EQ(NameFromShown(shown), c.name);
    // Only valid UTF-8 survives the trip through UTF-16 unchanged.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(shown)), shown);  // valid UTF-8: a page shows it unchanged
    EXPECT_TRUE(shownTexts.insert(shown).second);
  }
  EXPECT_STREQ(StoreRefusal("\xFF.mp3"), "the name is not valid UTF-8");
  EXPECT_STREQ(StoreRefusal("a\xE2\x80\xAE.mp3"), "the name holds a direction mark or U+FEFF");
  EXPECT_STREQ(StoreRefusal("a\xC2\x85.mp3"), "the name holds a control character");
  EXPECT_STREQ(StoreRefusal(std::string(256, 'a')), "the name is longer than 255 bytes");
  EXPECT_STREQ(StoreRefusal("key.pem"), "the name is that of a key, a certificate or the program");
  // QuotedName wraps the name in quotes and writes the quote, CR, LF and invalid bytes as \xHH.
  EXPECT_EQ(QuotedName("say \"hi\"\r\n\xFF.mp3"), R"("say \x22hi\x22\x0D\x0A\xFF.mp3")");
  // Escapes that are not of the forms ShownName writes stay as literal text.
  EXPECT_EQ(NameFromShown(R"(\q \x4 \u0041 \xZZ)"), R"(\q \x4 \u0041 \xZZ)");  // no escape of ours
}

// Every name, however odd, is shown as valid UTF-8 and shown text leads back to it: all names
// of up to four bytes from the bytes that matter to the escapes and to UTF-8.
TEST(FileNames, ShownTextLeadsBackToEveryName) {
  // The explicit length of 20 keeps the embedded bytes. All names of up to four bytes over this
  // alphabet number 1 + 20 + 400 + 8000 + 160000 = 168421.
  const std::string alphabet = std::string("\\xuAF0a2E\x80\x85\xC2\xE2\xAE\xEF\xBB\xBF\xFF\x0A", 20);
  std::set<std::string> shownTexts;
  std::string name;
  std::size_t names = 0;
  // A generic lambda receives itself as self so that it can recurse.
  const auto visit = [&](auto&& self, std::size_t length) -> void {
    const std::string shown = ShownName(name);
    ASSERT_EQ(NameFromShown(shown), name) << QuotedName(name);
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(shown)), shown) << QuotedName(name);
    if (IsStorableName(name)) {
      // A storable name is shown exactly as itself.
      ASSERT_EQ(shown, name);
    }
    shownTexts.insert(shown);
    ++names;
    if (length == 4) return;
    for (const char c : alphabet) {
      // The name is built in place and restored after each branch, so one string serves the whole
      // walk.
      name.push_back(c);
      self(self, length + 1);
      name.pop_back();
    }
  };
  visit(visit, 0);
  // If two names were shown alike, the set would hold fewer texts than there are names.
  EXPECT_EQ(shownTexts.size(), names);  // no two names show alike
}

TEST(AsciiText, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // Only A-Z and a-z fold. '@', '[', '`' and '{' are the bytes next to the letter ranges.
  const Case cases[] = {
      {"", "", true},
      {"GZip", "gzip", true},
      {"100-Continue", "100-CONTINUE", true},
      {"gzip", "gzi", false},
      {"@[`{", "`{@[", false},                  // neighbours of the letter ranges do not fold
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},  // UTF-8 (and Latin-1) letters stay
      {"\xC9", "\xE9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoreAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(EndsWithIgnoreAsciiCase("Server.PEM", ".pem"));
  // The suffix must fit inside the text, so "pem" does not end with ".pem".
  EXPECT_FALSE(EndsWithIgnoreAsciiCase("pem", ".pem"));
  EXPECT_EQ(AsciiLowerCase("DejaVu Sans \xC3\x89"), "dejavu sans \xC3\x89");
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('A'), 10);
  // Any byte that is not a hex digit gives -1.
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('/'), -1);
}

TEST(Random, DrawsStayInRangeAcrossThreadsAndReseeds) {
  std::vector<std::thread> threads;
  std::vector<std::set<std::uint32_t>> seen(8);
  std::vector<int> outOfRange(8, 0);
  for (int t = 0; t < 8; ++t) {
    // Eight threads each make 20000 draws and reseed every 1000 draws, so Randomize runs while
    // other threads are drawing.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        if (i % 1000 == 0) Randomize();
        const std::uint32_t v = RandomRange(1000);
        // The value is unsigned, so only the upper bound needs checking.
        if (v > 999) ++outOfRange[t];
        seen[t].insert(v);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(outOfRange[t], 0);
    all.insert(seen[t].begin(), seen[t].end());
  }
  EXPECT_EQ(all.size(), 1000u);  // 160000 draws reach every number, 0 and 999 included
  // Both 1 and 0 as the range give 0.
  EXPECT_EQ(RandomRange(1), 0u);
  EXPECT_EQ(RandomRange(0), 0u);
}

TEST(Log, OneTimestampedLinePerEventEvenFromManyThreads) {
  const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )";
  testing::internal::CaptureStderr();
  Log("listening on https://127.0.0.1:8443");
  Log("rename failed: \"a\r\nb.mp3\"\tgone\x7F");  // a name must not forge a second line
  // Each control byte in the message becomes one space, so CR LF becomes two spaces and the tab
  // and DEL each become one, and the event stays on a single line.
  EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                               std::regex(stamp + "listening on https://127\\.0\\.0\\.1:8443\n" +
                                          stamp + R"(rename failed: "a  b\.mp3" gone \n)")));

  // Long lines from several threads at once each arrive whole.
  constexpr int kThreads = 8, kLines = 200;
  testing::internal::CaptureStderr();
  {
    // jthreads join at the end of the block, so all output is written before the capture is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Log(std::string(3000, static_cast<char>('a' + t)));
      });
  }
  std::istringstream lines(testing::internal::GetCapturedStderr());
  // A line must be one letter repeated 3000 times, so text from two threads mixed on one line
  // fails the match.
  const std::regex whole(stamp + "(a{3000}|b{3000}|c{3000}|d{3000}|e{3000}|f{3000}|g{3000}|h{3000})");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count)
    ASSERT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, CurrentExceptionTextNamesTheReason) {
  // Runs the thrower and returns CurrentExceptionText from inside the catch, where the exception
  // is still current.
  auto text = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return CurrentExceptionText();
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(text([] { throw std::runtime_error("disk full"); }), "disk full");
  // A thrown value that is not an exception object gives "Unknown error".
  EXPECT_EQ(text([] { throw 42; }), "Unknown error");
}

}  // namespace
}  // namespace platform
