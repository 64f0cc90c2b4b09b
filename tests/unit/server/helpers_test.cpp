// Pure helpers of the server: command line, static path checks, ranges, validators, codings,
// client keys, message pages, the start-up address and the shell's result messages; the server module's
// settings; the JPEG background.
#include "app/ServerModule.h"
#include "platform/FileNames.h"
#include "platform/JpegImage.h"
#include "platform/ShellOpen.h"
#include "web/http/BodyBudget.h"
#include "web/http/CommandLine.h"
#include "web/http/Compression.h"
#include "web/http/FailureLog.h"
#include "web/http/FileReply.h"
#include "web/http/HttpExchange.h"
#include "web/http/MimeTypes.h"
#include "web/http/ServerMessages.h"
#include "web/http/StaticFiles.h"
#include "web/http/WebServerModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/error.hpp>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace web;
namespace fs = std::filesystem;

// Each case parses its arguments and reads the port back, and 0 means no usable /port switch was
// found. The switch name matches in any case. The value must be a plain number from 1 to 65535, so
// 0, 70000, -1 and 8443x all give 0. A value without a leading slash or without '=' is ignored,
// and when several switches are given the last one wins.
TEST(CommandLine, PortSwitchTable) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
  } cases[] = {
      {{"/PORT=8443"}, 8443}, {{"/port=8443"}, 8443}, {{"/Port=8443"}, 8443},
      {{"/port=abc"}, 0},     {{"/port=0"}, 0},       {{"port=8443"}, 0},
      {{"/port"}, 0},         {{}, 0},                {{"/port=70000"}, 0},
      {{"/port=-1"}, 0},      {{"/port=8443x"}, 0},   {{"/port=1", "/port=2"}, 2},
      {{"/other=1", "/port=9000"}, 9000},
  };
  for (const auto& c : cases) {
    // The last argument labels a failing case, or "(none)" when the list is empty.
    EXPECT_EQ(CommandLinePort(ParseCommandLine(c.args)), c.port)
        << (c.args.empty() ? std::string("(none)") : c.args.back());
  }
}

// Names and values are both lower-cased, as "/Name=VALUE" reading back "value" shows. Only
// arguments that start with a slash and hold an '=' are kept. The value is everything after the
// first '=', so "/a=b=c" keeps "b=c".
TEST(CommandLine, StoresLowerCasedPairsWithoutSlash) {
  const auto p = ParseCommandLine({"/Name=VALUE", "plain", "/novalue", "/a=b=c", "/="});
  EXPECT_EQ(p.at("name"), "value");
  EXPECT_EQ(p.at("a"), "b=c");
  EXPECT_FALSE(p.contains("novalue"));
  EXPECT_FALSE(p.contains("plain"));
}

// Four roots are shared by every test in the fixture. Resolve follows the server's order of steps:
// the raw target is percent-decoded exactly once, and only then does ResolveStatic get both the
// raw and the decoded form.
class StaticResolve : public ::testing::Test {
 protected:
  std::vector<StaticRoot> roots{{"/files/", "/srv/files"},
                                {"/temp/", "/srv/temp"},
                                {"/Audios/", "/srv/Audios"},
                                {"/assets/", "/srv/assets"}};
  std::optional<StaticTarget> Resolve(std::string_view raw) {
    auto decoded = PercentDecode(raw);
    // A target that PercentDecode cannot decode ends the lookup with nothing, and ResolveStatic is
    // never called for it.
    if (!decoded) return std::nullopt;
    return ResolveStatic(roots, raw, *decoded);
  }
};

// An extra slash right after the prefix is dropped from the relative path, and ".." inside a name
// is no step up. One decode turns %25 into a literal "%" and %252e into the text %2e, which stays
// text because nothing decodes a second time.
TEST_F(StaticResolve, ServesOnlyPlainNamesBelowTheRoots) {
  struct Ok {
    const char* raw;
    const char* prefix;
    const char* relative;
  } ok[] = {
      {"/files/index.js", "/files/", "index.js"},
      {"/temp//Audios/20240101-10-00-00-1-msg.mp3", "/temp/", "Audios/20240101-10-00-00-1-msg.mp3"},
      {"/Audios/a%20b.mp3", "/Audios/", "a b.mp3"},
      {"/assets/vendor/jquery/jquery.min.js", "/assets/", "vendor/jquery/jquery.min.js"},
      {"/files/%C3%A1udio.mp3", "/files/", "\xC3\xA1udio.mp3"},
      {"/files/a..b.js", "/files/", "a..b.js"},
      {"/Audios/100%25.mp3", "/Audios/", "100%.mp3"},  // decoded once: "%" is just a character
      {"/files/%252e%252e.js", "/files/", "%2e%2e.js"},
      {"/files/a+b%2Bc.js", "/files/", "a+b+c.js"},  // "+" is no blank, in paths and queries
  };
  // Each accepted target must land on the listed root and yield exactly the decoded relative path,
  // byte for byte.
  for (const auto& c : ok) {
    auto t = Resolve(c.raw);
    ASSERT_TRUE(t) << c.raw;
    EXPECT_EQ(t->root->prefix, c.prefix) << c.raw;
    EXPECT_EQ(t->relative, c.relative) << c.raw;
  }
}

// Refused here: names at the top level, which lies under no root; bare prefixes with no file name;
// dot segments, plain or percent-encoded in either case; slashes and backslashes inside a segment,
// plain or encoded; NUL and control bytes; certificate and key suffixes in any case; hidden names;
// broken escapes; a prefix in the wrong case or after a doubled leading slash; and paths that
// climb out of a root.
TEST_F(StaticResolve, RefusesTraversalEncodingsAndSecrets) {
  const char* refused[] = {
      "/key.pem", "/cert.pem", "/root.pem", "/orvane", "/", "/m", "/files", "/files/",
      "/files/../key.pem", "/files/./index.js", "/files/..", "/files/%2e%2e/key.pem",
      "/files/%2E%2E/key.pem", "/files/.%2e/key.pem", "/files/%2e./key.pem",
      "/files/..%2fkey.pem", "/files/..%2Fkey.pem", "/files/%2fetc/passwd",
      "/files/..%5ckey.pem", "/files/..\\key.pem", "/files/%5c..%5ckey.pem",
      "/files/%252e%252e/key.pem", "/files/%00.js", "/files/a%00", "/files/x.pem",
      "/files/X.PEM", "/files/server.key", "/files/.htaccess", "/files/.git/config",
      "/temp/../../etc/passwd", "/Audios/../key.pem", "/assets/../orvane",
      "/files/%", "/files/%zz", "/files/%0a.js", "/FILES/index.js", "//files/index.js",
      "/etc/passwd", "/files/sub/../../key.pem", "/temp//../key.pem",
  };
  for (const char* raw : refused) EXPECT_FALSE(Resolve(raw)) << raw;
}

// The static files serve by the servable-name rule: every name it accepts is served from a
// recording folder, every name it refuses is not. Names that are not plain text (which no rename
// or upload gives) still play when a file was copied in by hand.
TEST_F(StaticResolve, ServableNamesAreExactlyTheNamesServed) {
  // The true cases include names that are not plain text, a 255-byte name, and names holding
  // spaces, '#', '%' or a double dot. The false cases cover empty, "." and "..", a leading dot,
  // ASCII control bytes and DEL, an embedded NUL, slash and backslash, certificate and key
  // suffixes in any case, the bare name orvane, and a 256-byte name.
  struct Case {
    std::string name;
    bool servable;
  } cases[] = {
      {"a.mp3", true}, {"a b #1 100%.mp3", true}, {"\xC3\xA1udio.mp3", true}, {"x..y.mp3", true},
      {"notes.txt", true}, {std::string(255, 'a'), true},
      {"\xFF\xFE bad.mp3", true}, {"x\xE2\x80\xAEgpm.mp3", true}, {"a\xC2\x85.mp3", true},
      {"", false}, {".", false}, {"..", false}, {".hidden.mp3", false}, {".upload-1.part", false},
      {"a\nb.mp3", false}, {"a\rb.mp3", false}, {"tab\t.mp3", false}, {"del\x7f.mp3", false},
      {std::string("nul\0.mp3", 8), false}, {"a/b.mp3", false}, {"a\\b.mp3", false},
      {"key.pem", false}, {"x.PEM", false}, {"a.key", false}, {"c.crt", false}, {"orvane", false},
      {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) {
    // The name is rebuilt as a request path. Every byte that is not a letter, digit, '.', '-' or
    // '_' goes in as %XX with upper-case hex, so "a b" becomes "a%20b". One decode then gives back
    // exactly the name under test.
    std::string raw = "/Audios/";
    for (unsigned char ch : c.name) {
      // Room for '%', two hex digits and the terminating NUL that snprintf writes.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      raw += std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_' ? std::string(1, ch) : hex;
    }
    // The name check alone and the full resolve of the encoded path must give the same answer for
    // every name.
    EXPECT_EQ(platform::IsServableName(c.name), c.servable) << c.name;
    EXPECT_EQ(Resolve(raw).has_value(), c.servable) << raw;
  }
}

TEST(StaticOpen, OpensOnlyRegularFilesBelowTheFolderAndFollowsNoLink) {
  // Each run gets its own folder named by the process id. It is cleared first so that a leftover
  // folder of the same name cannot change the cases.
  const fs::path dir = fs::temp_directory_path() / ("orvane-open-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "files" / "sub");
  { std::ofstream(dir / "key.pem") << "secret"; }
  { std::ofstream(dir / "files" / "ok.txt") << "ok"; }
  { std::ofstream(dir / "files" / "sub" / "deep.txt") << "deep"; }
  // Two links lead out of the served folder, one to the secret beside it and one to an absolute
  // system file. Both must be refused.
  fs::create_symlink("../key.pem", dir / "files" / "leak.txt");
  fs::create_symlink("/etc/passwd", dir / "files" / "passwd.txt");
  // Even a link that stays inside is refused: a link is how a file outside gets in.
  fs::create_symlink("ok.txt", dir / "files" / "alias.txt");
  // A link to a subfolder is refused as a path step too, so "linked/deep.txt" fails while
  // "sub/deep.txt" opens.
  fs::create_symlink("sub", dir / "files" / "linked");
  // A FIFO opens without blocking (nobody writes to it) and is then refused.
  ASSERT_EQ(::mkfifo((dir / "files" / "pipe.mp3").c_str(), 0600), 0);
  StaticRoot root{"/files/", dir / "files"};
  // A path-only directory handle to the served folder, which is the starting point
  // OpenBeneathBySegments takes.
  const platform::UniqueFd folder(::open(root.folder.c_str(), O_PATH | O_DIRECTORY));
  ASSERT_TRUE(folder);
  struct Case {
    const char* rel;
    bool opens;
  } cases[] = {{"ok.txt", true},      {"sub/deep.txt", true},     {"alias.txt", false},
               {"leak.txt", false},   {"passwd.txt", false},      {"linked/deep.txt", false},
               {"sub", false},        {"missing.txt", false},     {"pipe.mp3", false},
               {"../key.pem", false}, {"sub/../../key.pem", false}};
  // All three ways of opening are held to one table. OpenStatic takes a resolved target,
  // OpenInFolder takes a folder path and a relative name, and OpenBeneathBySegments takes a
  // directory handle.
  for (const auto& c : cases) {
    struct stat st {};
    // The stat buffer is filled by the opener. Whenever a descriptor comes back, the file must be
    // regular.
    const auto fd = OpenStatic(StaticTarget{&root, c.rel}, st);
    EXPECT_EQ(bool(fd), c.opens) << c.rel;
    if (fd) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.rel;
    }
    EXPECT_EQ(bool(OpenInFolder(root.folder, c.rel, st)), c.opens) << c.rel;
    // The way without openat2 keeps the same rules (it leaves the file's kind to its caller).
    const auto walked = OpenBeneathBySegments(folder.get(), c.rel);
    // Only this way may hand back a FIFO or a folder, so the test adds the fstat kind check itself
    // before comparing with the table.
    const bool regular = walked && ::fstat(walked.get(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_EQ(regular, c.opens) << c.rel;
  }
  // remove_all deletes the links themselves without following them, so the targets outside the
  // folder are left alone.
  fs::remove_all(dir);
}

// Worked numbers for a 1000-byte file. "bytes=-100" is the last hundred, 900 to 999. A suffix
// longer than the file covers all of it, and an end past the file is clamped to 999. A start at or
// past the size, a zero suffix, or any range of an empty file is Unsatisfiable. Reversed,
// multiple, other-unit or empty specs are None.
TEST(Ranges, SingleRangesAndRefusals) {
  struct Case {
    const char* header;
    std::uint64_t size;
    ByteRange::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, ByteRange::Satisfiable, 0, 99},
      {"bytes=900-", 1000, ByteRange::Satisfiable, 900, 999},
      {"bytes=-100", 1000, ByteRange::Satisfiable, 900, 999},
      {"bytes=-5000", 1000, ByteRange::Satisfiable, 0, 999},
      {"bytes=990-5000", 1000, ByteRange::Satisfiable, 990, 999},
      {"bytes=1000-", 1000, ByteRange::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, ByteRange::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::Unsatisfiable, 0, 0},
      {"bytes=5-2", 1000, ByteRange::None, 0, 0},
      {"bytes=0-1,5-6", 1000, ByteRange::None, 0, 0},
      {"items=0-1", 1000, ByteRange::None, 0, 0},
      {"bytes=a-b", 1000, ByteRange::None, 0, 0},
      {"bytes=", 1000, ByteRange::None, 0, 0},
  };
  for (const auto& c : cases) {
    const ByteRange r = ParseRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // First and last are only defined for a Satisfiable result, so the other kinds skip them.
    if (c.kind == ByteRange::Satisfiable) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(BodyBudget, TheDefaultTakesFourClientsToFillWithTheirLargestEvents) {
  // One machine is two clients (IPv4 and IPv6): two must never keep a third out.
  constexpr std::size_t kLargestEvent = std::size_t{64} << 20;  // the event route's limit
  // The budget is sized from the machine's memory, from 256 MiB to 64 GiB. At every size one
  // client may hold at least one 64 MiB event body, and four clients at their cap must still fit
  // in the total.
  for (const std::uint64_t memory : {std::uint64_t{256} << 20, std::uint64_t{1} << 30,
                                     std::uint64_t{4} << 30, std::uint64_t{64} << 30}) {
    const auto budget = std::make_shared<BodyBudget>(BodyBudgetFor(memory));
    EXPECT_GE(budget->ClientCap(kLargestEvent), kLargestEvent) << memory;
    EXPECT_LE(budget->ClientCap(kLargestEvent) * 4, budget->total()) << memory;
  }
}

TEST(BodyBudget, BodiesHoldWhatArrivedAndAClientItsCap) {
  // With a total of 100, a client's cap is a quarter, 25, unless the route's largest body is
  // bigger. Then the cap is that size, but never more than half. So 10 gives 25, 40 gives 40 and
  // 1000 gives 50.
  const auto budget = std::make_shared<BodyBudget>(100);
  // A quarter, or one body of the route's largest size up to half.
  EXPECT_EQ(budget->ClientCap(10), 25u);
  EXPECT_EQ(budget->ClientCap(40), 40u);
  EXPECT_EQ(budget->ClientCap(1000), 50u);

  // Open ties a share to a client key and to the route's largest body. Fits only asks, while
  // GrowTo claims. Here a1 grows to 20 of client a's 25.
  auto a1 = BodyBudget::Open(budget, "a", 10);
  EXPECT_TRUE(a1.Fits(25));
  EXPECT_FALSE(a1.Fits(26)) << "a claim beyond the client's cap";
  EXPECT_EQ(budget->Used(), 0u) << "a claim takes nothing";
  EXPECT_TRUE(a1.GrowTo(20));
  auto a2 = BodyBudget::Open(budget, "a", 10);
  // a1 already holds 20, so asking for 6 more would make 26, over a's cap of 25. Growing a2 to 5
  // lands on the cap exactly.
  EXPECT_FALSE(a2.Fits(6));
  EXPECT_TRUE(a2.GrowTo(5));
  EXPECT_FALSE(a2.GrowTo(6)) << "the client's bodies together stay within its cap";
  EXPECT_EQ(budget->HeldBy("a"), 25u);
  // Other clients fill the rest, and no more.
  auto c = BodyBudget::Open(budget, "c", 1000);
  // c's cap is 50, half of 100. After a's 25 and c's 50, only 25 remain for d, whose own cap of 50
  // is no longer the limit.
  EXPECT_TRUE(c.GrowTo(50));
  auto d = BodyBudget::Open(budget, "d", 1000);
  EXPECT_TRUE(d.GrowTo(25));
  EXPECT_FALSE(d.GrowTo(26)) << "the budget is full";
  EXPECT_FALSE(d.Fits(1));
  // A share that ends gives back its room, to its client and to everyone.
  { const BodyBudget::Share gone = std::move(a1); }
  // Moving a1 into a share that dies at the end of the block gave back its 20. Client a keeps a2's
  // 5 and total use drops to 80. d can then grow from 25 to 45, which shows GrowTo sets a share's
  // size rather than adding to it, and the total is back at 100.
  EXPECT_EQ(budget->HeldBy("a"), 5u);
  EXPECT_TRUE(d.GrowTo(45));
  EXPECT_EQ(budget->Used(), 100u);
  // Assigning an empty share releases what the old one held, just as destruction does.
  a2 = BodyBudget::Share();
  c = BodyBudget::Share();
  d = BodyBudget::Share();
  EXPECT_EQ(budget->Used(), 0u);
  EXPECT_EQ(budget->HeldBy("a"), 0u);
}

TEST(Validators, ETagsDatesAndDisposition) {
  // An ETag is built from size, modification time and coding. Changing the time alone, from 5678
  // to 5679, yields a new tag.
  const std::string tag = MakeETag(1234, 5678, ContentCoding::Identity);
  // Each coding is a representation of its own: no two share a tag.
  const std::string gzip = MakeETag(1234, 5678, ContentCoding::Gzip),
                    deflate = MakeETag(1234, 5678, ContentCoding::Deflate);
  EXPECT_NE(tag, gzip);
  EXPECT_NE(tag, deflate);
  EXPECT_NE(gzip, deflate);
  EXPECT_FALSE(ETagMatches(gzip, deflate));
  EXPECT_NE(tag, MakeETag(1234, 5679, ContentCoding::Identity));
  EXPECT_TRUE(ETagMatches(tag, tag));
  // Matching against a list skips the W/ weak prefix, and "*" matches any tag.
  EXPECT_TRUE(ETagMatches("\"x\", W/" + tag, tag));
  EXPECT_TRUE(ETagMatches("*", tag));
  EXPECT_FALSE(ETagMatches("\"other\"", tag));

  // Seconds and the fixed GMT date form round-trip both ways. The older dashed form with a full
  // weekday name and a two-digit year is refused with an empty result.
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));

  // In the quoted filename, each non-ASCII byte and each double quote becomes '_', and CR and LF
  // are dropped. The filename* form percent-encodes those bytes instead: the space is %20, the
  // quote is %22, and CR and LF are again left out.
  const std::string d = AttachmentDisposition("r\xC3\xA9sum\xC3\xA9 \"x\"\r\n.mp3");
  EXPECT_EQ(d, "attachment; filename=\"r__sum__ _x_.mp3\"; "
               "filename*=UTF-8''r%C3%A9sum%C3%A9%20%22x%22.mp3");
}

// The header fields of a plan, by name; nothing when the field is absent.
std::optional<std::string> PlanField(const FileReplyPlan& plan, std::string_view name) {
  // Fields are lines of the form "Name: value" separated by CRLF. A last line with no CRLF is
  // still read, and the first line that matches wins.
  std::string_view rest = plan.fields;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // On the last line find gives npos, so the whole rest is consumed to end the loop instead of
    // indexing past it.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    // Requiring ": " right after the name keeps a longer header whose name merely starts with the
    // wanted one from matching.
    if (line.size() > name.size() && line.starts_with(name) && line.substr(name.size(), 2) == ": ") {
      return std::string(line.substr(name.size() + 2));
    }
  }
  return std::nullopt;
}

// Each case plans one request and checks the status, the byte span, the coding, whether a body is
// sent, and the framing fields. A matching If-None-Match or an unmodified date gives 304, and
// If-None-Match is decided before the date. A stale If-Range falls back to the whole file.
// Compression is chosen only for mid-sized text without a range, and each coding answers only to
// its own ETag.
TEST(FileReplyPlan, StatusBytesAndCodingFollowTheRequestAndTheFile) {
  // The file is described only by a stat: its size and a modification time of kMtime seconds plus
  // 5 nanoseconds. The expected ETags use that time in nanoseconds, kMtime * 1000000000 + 5.
  constexpr std::int64_t kMtime = 784111777;
  const std::string lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string earlier = "Sat, 05 Nov 1994 08:49:37 GMT";
  const StaticRoot root{"/files/", "/srv/files"};
  using H = std::vector<std::pair<http::field, std::string>>;
  // The validators of a 10000-byte file as it is and compressed.
  const std::string plainTag = MakeETag(10000, kMtime * 1000000000 + 5, ContentCoding::Identity),
                    gzipTag = MakeETag(10000, kMtime * 1000000000 + 5, ContentCoding::Gzip),
                    deflateTag = MakeETag(10000, kMtime * 1000000000 + 5, ContentCoding::Deflate);
  constexpr auto G = http::verb::get;
  constexpr auto HEAD = http::verb::head;
  constexpr auto Id = ContentCoding::Identity;
  constexpr auto Gz = ContentCoding::Gzip;
  constexpr auto Df = ContentCoding::Deflate;
  struct Case {
    const char* what;
    const char* file;
    std::uint64_t size;
    http::verb method;
    H headers;
    int status;
    std::uint64_t first, length;
    ContentCoding coding;
    bool body;
    const char* contentLength;  // nullptr: no Content-Length in the plan
    const char* contentRange;   // nullptr: no Content-Range
  } cases[] = {
      {"whole file", "a.mp3", 10000, G, {}, 200, 0, 10000, Id, true, "10000", nullptr},
      {"HEAD sends no bytes", "a.mp3", 10000, HEAD, {}, 200, 0, 10000, Id, false, "10000", nullptr},
      {"empty file", "a.mp3", 0, G, {}, 200, 0, 0, Id, false, "0", nullptr},
      {"matching ETag", "a.mp3", 10000, G, {{http::field::if_none_match, plainTag}}, 304, 0, 0, Id,
       false, nullptr, nullptr},
      {"weak ETag in a list", "a.mp3", 10000, G,
       {{http::field::if_none_match, "\"x\", W/" + plainTag}}, 304, 0, 0, Id, false, nullptr, nullptr},
      {"If-None-Match wins over a matching date", "a.mp3", 10000, G,
       {{http::field::if_none_match, "\"other\""}, {http::field::if_modified_since, lastModified}},
       200, 0, 10000, Id, true, "10000", nullptr},
      {"not modified since", "a.mp3", 10000, G, {{http::field::if_modified_since, lastModified}},
       304, 0, 0, Id, false, nullptr, nullptr},
      {"modified since", "a.mp3", 10000, G, {{http::field::if_modified_since, earlier}}, 200, 0,
       10000, Id, true, "10000", nullptr},
      {"one range", "a.mp3", 10000, G, {{http::field::range, "bytes=100-199"}}, 206, 100, 100, Id,
       true, "100", "bytes 100-199/10000"},
      {"suffix range", "a.mp3", 10000, G, {{http::field::range, "bytes=-10"}}, 206, 9990, 10, Id,
       true, "10", "bytes 9990-9999/10000"},
      {"range on HEAD", "a.mp3", 10000, HEAD, {{http::field::range, "bytes=0-9"}}, 206, 0, 10, Id,
       false, "10", "bytes 0-9/10000"},
      {"range past the end", "a.mp3", 10000, G, {{http::field::range, "bytes=10000-"}}, 416, 0, 0,
       Id, false, "0", "bytes */10000"},
      {"several ranges: whole file", "a.mp3", 10000, G, {{http::field::range, "bytes=0-1,5-6"}},
       200, 0, 10000, Id, true, "10000", nullptr},
      {"If-Range with the ETag", "a.mp3", 10000, G,
       {{http::field::range, "bytes=0-9"}, {http::field::if_range, plainTag}}, 206, 0, 10, Id, true,
       "10", "bytes 0-9/10000"},
      {"If-Range with the date", "a.mp3", 10000, G,
       {{http::field::range, "bytes=0-9"}, {http::field::if_range, lastModified}}, 206, 0, 10, Id,
       true, "10", "bytes 0-9/10000"},
      {"stale If-Range: whole file", "a.mp3", 10000, G,
       {{http::field::range, "bytes=0-9"}, {http::field::if_range, "\"stale\""}}, 200, 0, 10000, Id,
       true, "10000", nullptr},
      {"audio is never compressed", "a.mp3", 10000, G, {{http::field::accept_encoding, "gzip"}},
       200, 0, 10000, Id, true, "10000", nullptr},
      {"text compressed", "a.css", 10000, G, {{http::field::accept_encoding, "gzip"}}, 200, 0,
       10000, Gz, true, nullptr, nullptr},
      {"text compressed for HEAD too (its length)", "a.css", 10000, HEAD,
       {{http::field::accept_encoding, "gzip"}}, 200, 0, 10000, Gz, false, nullptr, nullptr},
      {"text not accepted compressed", "a.css", 10000, G, {}, 200, 0, 10000, Id, true, "10000",
       nullptr},
      {"no compression with a range", "a.css", 10000, G,
       {{http::field::accept_encoding, "gzip"}, {http::field::range, "bytes=0-9"}}, 206, 0, 10, Id,
       true, "10", "bytes 0-9/10000"},
      {"small text as it is", "a.css", 100, G, {{http::field::accept_encoding, "gzip"}}, 200, 0,
       100, Id, true, "100", nullptr},
      {"large text as it is", "a.css", 5 << 20, G, {{http::field::accept_encoding, "gzip"}}, 200, 0,
       5 << 20, Id, true, "5242880", nullptr},
      {"compressed copy's ETag", "a.css", 10000, G,
       {{http::field::accept_encoding, "gzip"}, {http::field::if_none_match, gzipTag}}, 304, 0, 0,
       Id, false, nullptr, nullptr},
      {"plain copy's ETag does not match the compressed one", "a.css", 10000, G,
       {{http::field::accept_encoding, "gzip"}, {http::field::if_none_match, plainTag}}, 200, 0,
       10000, Gz, true, nullptr, nullptr},
      {"deflate copy's ETag", "a.css", 10000, G,
       {{http::field::accept_encoding, "deflate"}, {http::field::if_none_match, deflateTag}}, 304,
       0, 0, Id, false, nullptr, nullptr},
      {"gzip copy's ETag does not match the deflate one", "a.css", 10000, G,
       {{http::field::accept_encoding, "deflate"}, {http::field::if_none_match, gzipTag}}, 200, 0,
       10000, Df, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    http::request_header<> req;
    req.method(c.method);
    for (const auto& [field, value] : c.headers) req.set(field, value);
    struct stat st {};
    // Only size and modification time are filled in. The plan has to draw its ETag and
    // Last-Modified from just these two.
    st.st_size = static_cast<off_t>(c.size);
    st.st_mtim.tv_sec = kMtime;
    st.st_mtim.tv_nsec = 5;
    // StaticFileReply derives type, caching and compressibility from the root and the file name.
    // That is why the .mp3 and .css cases differ only in their name.
    const FileReplyPlan plan = PlanFileReply(req, st, StaticFileReply(root, c.file));
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<int>(plan.status), c.status);
    // A 304 carries no byte span, so first and length are not compared for it.
    if (c.status != 304) {
      EXPECT_EQ(plan.first, c.first);
      EXPECT_EQ(plan.length, c.length);
    }
    EXPECT_EQ(plan.coding, c.coding);
    EXPECT_EQ(plan.body, c.body);
    // The expected length is the span being sent, or "0" for a 416 reply. A 304 has no length, and
    // neither has a compressed reply, whose size is unknown until it has been made.
    EXPECT_EQ(PlanField(plan, "Content-Length"),
              c.contentLength ? std::optional<std::string>(c.contentLength) : std::nullopt);
    EXPECT_EQ(PlanField(plan, "Content-Range"),
              c.contentRange ? std::optional<std::string>(c.contentRange) : std::nullopt);
    EXPECT_EQ(PlanField(plan, "Content-Encoding"),
              c.coding == Id ? std::nullopt : std::optional<std::string>(CodingName(c.coding)));
    // A compressed body goes out in chunks as it is made.
    EXPECT_EQ(PlanField(plan, "Transfer-Encoding"),
              c.coding == Id ? std::nullopt : std::optional<std::string>("chunked"));
    // A compressed reply must carry its own coding's tag, so that its copy never shares a
    // validator with the plain one.
    if (c.coding != Id) {
      EXPECT_EQ(PlanField(plan, "ETag"), MakeETag(c.size, kMtime * 1000000000 + 5, c.coding));
    }
    // Every plan, 304 replies included, carries an ETag and the file's Last-Modified.
    EXPECT_TRUE(PlanField(plan, "ETag"));
    EXPECT_EQ(PlanField(plan, "Last-Modified"), lastModified);
  }
}

TEST(FileReplyPlan, Http10GetsTextAsItIs) {
  // Chunks cannot be framed in HTTP/1.0, and a compressed body has no length before it is made.
  http::request_header<> req;
  req.method(http::verb::get);
  // Beast writes HTTP/1.0 as version 10. Text that HTTP/1.1 would get compressed goes out as it
  // is, with its full length.
  req.version(10);
  req.set(http::field::accept_encoding, "gzip");
  struct stat st {};
  st.st_size = 10000;
  const FileReplyPlan plan = PlanFileReply(req, st, StaticFileReply({"/files/", "/srv/files"}, "a.css"));
  EXPECT_EQ(plan.coding, ContentCoding::Identity);
  EXPECT_EQ(PlanField(plan, "Content-Length"), "10000");
}

// One 4096-byte GET is planned for five kinds of file, so that only their header fields are
// compared.
TEST(FileReplyPlan, EachKindOfFileCarriesItsOwnFields) {
  http::request_header<> req;
  req.method(http::verb::get);
  struct stat st {};
  st.st_size = 4096;
  // The Audios root sets its third member. The recording and the uploaded page under it get a
  // sandbox Content-Security-Policy, while the other roots get none.
  const StaticRoot assets{"/assets/", "/srv/assets"}, files{"/files/", "/srv/files"},
      audios{"/Audios/", "/srv/Audios", true};
  // Assets may be cached for a day, while every other kind is marked no-cache. Vary:
  // Accept-Encoding appears for the script, the asset and the page, but not for the audio file or
  // the attachment.
  struct Case {
    const char* what;
    FileReplyOptions options;
    const char* type;
    const char* cacheControl;
    bool sandbox, vary;
    const char* disposition;  // nullptr: none
  } cases[] = {
      {"asset", StaticFileReply(assets, "vendor/x.js"), "text/javascript; charset=utf-8",
       "public, max-age=86400", false, true, nullptr},
      {"script file", StaticFileReply(files, "index.js"), "text/javascript; charset=utf-8",
       "no-cache", false, true, nullptr},
      {"recording", StaticFileReply(audios, "a.mp3"), "audio/mpeg", "no-cache", true, false,
       nullptr},
      {"uploaded page", StaticFileReply(audios, "page.html"), "text/html; charset=utf-8",
       "no-cache", true, true, nullptr},
      {"download", AttachmentReply("r\xC3\xA9sum\xC3\xA9.txt"), "text/plain; charset=utf-8",
       "no-cache", false, false,
       "attachment; filename=\"r__sum__.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const FileReplyPlan plan = PlanFileReply(req, st, c.options);
    EXPECT_EQ(PlanField(plan, "Content-Type"), c.type);
    EXPECT_EQ(PlanField(plan, "Cache-Control"), c.cacheControl);
    EXPECT_EQ(PlanField(plan, "Content-Security-Policy"),
              c.sandbox ? std::optional<std::string>("sandbox") : std::nullopt);
    EXPECT_EQ(PlanField(plan, "Vary"),
              c.vary ? std::optional<std::string>("Accept-Encoding") : std::nullopt);
    EXPECT_EQ(PlanField(plan, "Content-Disposition"),
              c.disposition ? std::optional<std::string>(c.disposition) : std::nullopt);
    // Every kind of file advertises byte ranges.
    EXPECT_EQ(PlanField(plan, "Accept-Ranges"), "bytes");
  }
}

// gzip wins when both codings are offered. A q of zero in any spelling rules a coding out. Names
// match in any case, and x-gzip counts as gzip. A list naming only codings the server lacks, such
// as br, leaves Identity.
TEST(Codings, AcceptEncodingChoice) {
  struct Case {
    const char* header;
    ContentCoding coding;
  } cases[] = {
      {"", ContentCoding::Identity},
      {"gzip, deflate, br", ContentCoding::Gzip},
      {"deflate", ContentCoding::Deflate},
      {"gzip;q=0, deflate", ContentCoding::Deflate},
      {"GZIP;q=0.5", ContentCoding::Gzip},
      {"gzip;q=0.000", ContentCoding::Identity},
      {"br, identity", ContentCoding::Identity},
      {"x-gzip", ContentCoding::Gzip},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseCoding(c.header), c.coding) << c.header;
}

TEST(Codings, CompressedTextInflatesBack) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  for (ContentCoding coding : {ContentCoding::Gzip, ContentCoding::Deflate}) {
    const std::string packed = Compress(text, coding);
    // Two thousand numbered lines repeat enough that both codings must shrink them below a third
    // of their size.
    ASSERT_LT(packed.size(), text.size() / 3);
    z_stream zs{};
    // 31 means 15 window bits plus 16, which expects a gzip wrapper. 15 alone expects the zlib
    // wrapper, so Deflate here is zlib-framed data.
    ASSERT_EQ(inflateInit2(&zs, coding == ContentCoding::Gzip ? 31 : 15), Z_OK);
    // The sixteen spare bytes let one Z_FINISH call take all the output. Getting Z_STREAM_END then
    // also shows that the stream ends where the text does.
    std::string out(text.size() + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    EXPECT_EQ(out, text);
  }
}

// Extensions match in any case. A dot in a folder name is no extension. A missing or unknown
// extension falls back to application/octet-stream.
TEST(MimeTypes, FixedTable) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/Audios/a.mp3", "audio/mpeg"},  {"/files/A.MP3", "audio/mpeg"},
      {"/files/index.js", "text/javascript; charset=utf-8"},
      {"/x.css", "text/css; charset=utf-8"}, {"/x.png", "image/png"},
      {"/x.gif", "image/gif"},          {"/x.jpg", "image/jpeg"},
      {"/x.jpeg", "image/jpeg"},        {"/x.html", "text/html; charset=utf-8"},
      {"/x.woff2", "font/woff2"},       {"/x", "application/octet-stream"},
      {"/dir.v1/x", "application/octet-stream"}, {"/x.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeTypeForPath(c.path), c.type) << c.path;
  // Text types may be compressed, while audio may not.
  EXPECT_TRUE(IsCompressibleType("text/css; charset=utf-8"));
  EXPECT_FALSE(IsCompressibleType("audio/mpeg"));
}

// The bool passed to Add marks an exact route. Other routes match as prefixes, and among those the
// longest prefix registered for the request's method wins.
TEST(Routes, LongestMatchPerMethod) {
  Routes routes;
  int hit = 0;
  // h(n) makes a handler that only records n. Each route is therefore its own entry, and the
  // pointers that Find returns can be compared.
  auto h = [&hit](int n) {
    return [&hit, n](HttpExchange&) -> boost::asio::awaitable<void> {
      hit = n;
      co_return;
    };
  };
  routes.Add(http::verb::get, "/", true, h(1));
  routes.Add(http::verb::get, "/_/", false, h(2));
  routes.Add(http::verb::get, "/_/download/", false, h(3));
  routes.Add(http::verb::post, "/_/event", true, h(4));
  EXPECT_NE(routes.Find(http::verb::get, "/"), nullptr);
  EXPECT_EQ(routes.Find(http::verb::get, "/x"), nullptr);  // "/" is exact
  EXPECT_EQ(routes.Find(http::verb::post, "/"), nullptr);
  // /_/event only has a POST route. A GET there falls to the /_/ prefix, the same entry that /_/x
  // gets.
  EXPECT_EQ(routes.Find(http::verb::get, "/_/event"), routes.Find(http::verb::get, "/_/x"));
  EXPECT_NE(routes.Find(http::verb::get, "/_/download/abc"), routes.Find(http::verb::get, "/_/x"));
  EXPECT_NE(routes.Find(http::verb::post, "/_/event"), nullptr);
  // The POST route is exact, so a longer path below it finds nothing.
  EXPECT_EQ(routes.Find(http::verb::post, "/_/event/x"), nullptr);
}

// IPv4 clients are keyed by the whole address, and IPv6 clients by their first 64 bits. An
// IPv4-mapped IPv6 address keys as the IPv4 address it carries. The IPv6 and IPv4 loopbacks remain
// separate clients.
TEST(ClientKey, OneKeyPerIpv4AddressOrIpv6Slash64) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"10.0.0.1", "10.0.0.1", true},
               {"10.0.0.1", "10.0.0.2", false},
               {"::ffff:10.0.0.1", "10.0.0.1", true},
               {"2001:db8::1", "2001:db8::ffff:abcd:1", true},
               {"2001:db8::1", "2001:db8:0:1::1", false},
               {"::1", "127.0.0.1", false}};
  for (const auto& c : cases) {
    const auto ka = ClientKey(boost::asio::ip::make_address(c.a));
    const auto kb = ClientKey(boost::asio::ip::make_address(c.b));
    // A failing case prints both addresses and both keys, so the reason for any difference can be
    // seen.
    EXPECT_EQ(ka == kb, c.same) << c.a << " " << c.b << ": " << ka << " " << kb;
  }
  // The console names an IPv4 client of the dual-stack listener as the client knows itself.
  EXPECT_EQ(Unmapped(boost::asio::ip::make_address("::ffff:10.0.0.1")).to_string(), "10.0.0.1");
  EXPECT_EQ(Unmapped(boost::asio::ip::make_address("2001:db8::1")).to_string(), "2001:db8::1");
}

// Traced with a 60 s interval and room for 2 clients. a's first report prints, and its next three
// within 60 s are counted. b fills the table. c and d share one line for all others: c prints and
// d is counted. At 60 a's interval ends, so a5 prints with its three left out. At 65 b's interval
// from 2 is over and e takes b's place. At 70 the shared interval from 3 is over, so d2 prints
// with d's report at 4. At 121 a's slot, last used at 60, is free for d.
TEST(FailureLog, OneLinePerClientAndIntervalAndTheNextSaysHowManyWereLeftOut) {
  using std::chrono::seconds;
  std::vector<std::string> lines;
  FailureLog log(seconds(60), 2, [&](std::string_view line) { lines.emplace_back(line); });
  // Time points are passed in, an hour past the clock's zero, so the test never waits for real
  // time.
  const auto t0 = FailureLog::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    int at;
    const char* client;
    const char* line;  // "" when it is left out
  } steps[] = {
      {0, "a", "a1"},
      {1, "a", ""},
      {30, "a", ""},
      {59, "a", ""},
      {2, "b", "b1"},
      // The table is full of clients within their interval: the others share one line.
      {3, "c", "c1"},
      {4, "d", ""},
      {60, "a", "a5 (and 3 more from this address since its last line)"},
      {61, "a", ""},
      // b's interval is over: it makes room, and its next line starts afresh.
      {65, "e", "e1"},
      {70, "d", "d2 (and 1 more from other addresses since their last line)"},
      {71, "f", ""},
      // a's interval is over too: d gets a line of its own.
      {121, "d", "d3"},
      {122, "d", ""},
  };
  std::map<std::string, int> sent;
  std::size_t expected = 0;
  for (const Step& s : steps) {
    // Each client's reports are numbered in order, a1, a2 and so on, so a printed line shows which
    // report got through.
    const std::string line = s.client + std::to_string(++sent[s.client]);
    log.Report(s.client, line, t0 + seconds(s.at));
    // An empty expected line means the report must add nothing to the output.
    if (*s.line != '\0') {
      ASSERT_EQ(lines.size(), ++expected) << s.client << " at " << s.at;
      EXPECT_EQ(lines.back(), s.line);
    } else {
      EXPECT_EQ(lines.size(), expected) << s.client << " at " << s.at << " was not left out";
    }
  }
}

// Eight threads report the same 300 clients. 7 shares no factor with 300, so i*7+t runs over every
// remainder. With a one-hour interval, no client prints twice.
TEST(FailureLog, ManyClientsAtOnceGetOneLineEachUpToItsCapacity) {
  std::mutex mutex;
  std::vector<std::string> lines;
  FailureLog log(std::chrono::hours(1), 50, [&](std::string_view line) {
    // The sink can be called from several threads at once, so it takes its own lock.
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string client = "10.0." + std::to_string((i * 7 + t) % 300) + ".1";
        log.Report(client, "TLS from " + client + " failed");
      }
    });
  }
  for (auto& t : threads) t.join();
  // 50 clients with a line of their own, one line for the 250 others.
  EXPECT_EQ(lines.size(), 51u);
}

TEST(ErrorText, ABoostSystemErrorSaysItsMessageWithoutTheLibrarysSourceLocation) {
  // Thrown the way the transport throws it: the error code carries where it was set.
  static constexpr boost::source_location kHere = BOOST_CURRENT_LOCATION;
  const boost::system::error_code eof(boost::asio::error::eof, &kHere);
  const boost::system::system_error e(eof);
  ASSERT_THAT(std::string(e.what()), ::testing::HasSubstr(".cpp"));  // what the fault looked like
  // ErrorText keeps only the error code's message and leaves out the location that what() adds.
  // Any other exception passes its what() through unchanged.
  EXPECT_EQ(ErrorText(e), "End of file");
  EXPECT_EQ(ErrorText(std::runtime_error("request body too slow")), "request body too slow");
}

TEST(ServerMessages, EscapesTheMessageEverywhere) {
  // Both message placeholders get the escaped text, with <, >, &, the single quote and the double
  // quote written as entities. The url placeholder is filled in as given.
  EXPECT_EQ(FillServerMessage("<h3>[###message###]</h3><p>[###message###]</p><a href=\"[###url###]\">",
                              "<script>alert('x')</script> & \"q\"", "/"),
            "<h3>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</h3>"
            "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</p><a href=\"/\">");
  // A message that spells a placeholder stays text.
  EXPECT_EQ(FillServerMessage("[###message###]", "[###url###]", "/"), "[###url###]");
}

// TZ is set to UTC so that local time equals UTC. The fourteen digits are then year, month, day,
// hour, minute and second of the given seconds, and 0 is the epoch's first second. TZ stays set
// for the rest of the process.
TEST(StartupAddress, PortAndFourteenDigitLocalTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(StartupAddress(443, 1704067199), "https://localhost:443?RefreshTime=20231231235959");
  EXPECT_EQ(StartupAddress(8443, 0), "https://localhost:8443?RefreshTime=19700101000000");
}

// Only codes 0, 2, 3 and 11 have a message. Every other code in the table, 42 included, maps to an
// empty message.
TEST(ExploreWeb, ShellResultMessages) {
  struct Case {
    int code;
    const char* message;
  } cases[] = {{0, "Error: No memory"},     {2, "Error: File not found"},
               {3, "Error: Folder not found"}, {11, "Error: Corrupted file or invalid format"},
               {42, ""},                    {33, ""},
               {5, ""},                     {31, ""},
               {32, ""}};
  for (const auto& c : cases) EXPECT_EQ(ExploreWebMessage(c.code), c.message) << c.code;
}

// Each errno from a failed start maps to a shell code, and a start without error gives 42. The
// messages for those codes are the ones checked just above.
TEST(ShellOpen, StartFailuresMapToShellCodes) {
  struct Case {
    int err;
    int code;
  } cases[] = {{0, 42}, {ENOMEM, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {ENOEXEC, 11}, {EACCES, 5},
               {EIO, 31}};
  for (const auto& c : cases) EXPECT_EQ(platform::ShellResultForErrno(c.err), c.code) << c.err;

  const fs::path dir = fs::temp_directory_path() / ("orvane-shell-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "garbage") << "\x7f" "ELF not really a program"; }
  // The garbage file is executable, but no loader accepts its content. Starting it fails, which
  // maps to 11.
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  { std::ofstream(dir / "opener") << "#!/bin/sh\necho \"$1\" > \"$0.out\"\n"; }
  // The opener is a shell script that writes its first argument into opener.out, next to itself.
  fs::permissions(dir / "opener", fs::perms::owner_all);
  // ORVANE_OPENER names the program that ShellOpen starts. The four runs use a missing path, a
  // path below the regular file /etc/hostname, the garbage file and the working script, and they
  // give 2, 3, 11 and 42.
  struct Run {
    std::string opener;
    int code;
  } runs[] = {{(dir / "missing").string(), 2},
              {"/etc/hostname/x", 3},
              {(dir / "garbage").string(), 11},
              {(dir / "opener").string(), 42}};
  for (const auto& r : runs) {
    ::setenv("ORVANE_OPENER", r.opener.c_str(), 1);
    EXPECT_EQ(platform::ShellOpen("https://localhost:1?RefreshTime=1"), r.code) << r.opener;
  }
  ::unsetenv("ORVANE_OPENER");
  // The opener got the address as its one argument.
  for (int i = 0; i < 100 && !fs::exists(dir / "opener.out"); ++i) ::usleep(20000);
  // The polling just before this waits up to 100 times 20 ms, two seconds in all. The script may
  // write its file only after ShellOpen has returned.
  std::ifstream out(dir / "opener.out");
  std::string line;
  std::getline(out, line);
  EXPECT_EQ(line, "https://localhost:1?RefreshTime=1");
  fs::remove_all(dir);
}

TEST(ServerModule, StoredSettingsAndPaths) {
  // ORVANE_START_DIR points the module's start folder at a fresh temporary one. ORVANE_OPENER is
  // /bin/true, so anything the module opens does nothing. Both port variables are cleared so that
  // the defaults apply.
  const fs::path dir = fs::temp_directory_path() / ("orvane-module-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("ORVANE_START_DIR", dir.c_str(), 1);
  ::setenv("ORVANE_OPENER", "/bin/true", 1);
  ::unsetenv("ORVANE_TLS_PORT");
  ::unsetenv("ORVANE_HTTP_PORT");
  {
    // The module registers itself while it is alive: AppServerModule points to it here, and
    // web::ServerModule() is null once it is gone.
    TServerModule module;
    module.Create({"/PORT=8443"});
    EXPECT_EQ(AppServerModule(), &module);
    // /PORT=8443 changes the port the module listens on, as read through GetTcpPort. The Port
    // field keeps its default of 443.
    EXPECT_EQ(module.Port, 443);
    EXPECT_EQ(module.GetTcpPort(), 8443);
    EXPECT_EQ(module.GetTitle(), "Audio Recorder");
    // Create makes the temp and files folders below the start folder, each path ending in a slash.
    EXPECT_EQ(module.StartPath(), dir.string() + "/");
    EXPECT_EQ(module.GetTempFolderPath(), dir.string() + "/temp/");
    EXPECT_EQ(module.GetTempFolderURL(), "/temp/");
    EXPECT_TRUE(fs::is_directory(dir / "temp"));
    EXPECT_TRUE(fs::is_directory(dir / "files"));
    EXPECT_TRUE(module.SSL.Enabled);
    EXPECT_EQ(module.SSL.SSLPort, 443);
    EXPECT_EQ(module.SSL.SSLOptions.CertFile, "cert.pem");
    EXPECT_EQ(module.SSL.SSLOptions.KeyFile, "key.pem");
    EXPECT_EQ(module.SSL.SSLOptions.RootCertFile, "root.pem");
    // The first custom file keeps its leading slash while the others are relative. The list is
    // compared exactly as it stands.
    EXPECT_THAT(module.CustomFiles,
                ::testing::ElementsAre("/files/jquery.playSound.js", "files/adapter-latest.js",
                                       "files/index.js", "files/appdesktop.js",
                                       "files/appmobile.js"));
    EXPECT_EQ(module.ConnectionFailureRecovery.ErrorMessage, "Connection Error");
    EXPECT_EQ(module.ConnectionFailureRecovery.RetryMessage, "Retrying...");
    // An empty title reads back as a single blank.
    module.Title.clear();
    EXPECT_EQ(module.GetTitle(), " ");

    // All three message kinds render to the same 35-line page. Each has the message escaped in its
    // heading, a 15-second refresh to "/", the fixed texts, an empty button link, no "//"
    // anywhere, and no placeholder left unfilled.
    for (auto kind : {TServerMessageKind::Exception, TServerMessageKind::InvalidSession,
                      TServerMessageKind::Terminate}) {
      const std::string page = module.RenderServerMessage(kind, "Session <expired> & gone");
      EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 35);
      EXPECT_THAT(page, ::testing::HasSubstr(
                            "<h3 class=\"text-inverse\">Session &lt;expired&gt; &amp; gone</h3>"));
      EXPECT_THAT(page, ::testing::HasSubstr("content=\"15;url=/\""));
      EXPECT_THAT(page, ::testing::HasSubstr("Configure no servermodule a mensagem acima."));
      EXPECT_THAT(page, ::testing::HasSubstr("Exemplo temporizado em 15 sgundos"));
      EXPECT_THAT(page, ::testing::HasSubstr("class=\"btn btn-danger btn-lg\" href=\"\""));
      EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("//")));  // nothing from another host
      EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("[###")));
    }
  }
  EXPECT_EQ(web::ServerModule(), nullptr);
  // The test settings for ports: 0 asks the system for one (the module then names the port it
  // got); a plain main listener comes from /port=N first, else ORVANE_HTTP_PORT.
  struct PortCase {
    const char* tls;   // ORVANE_TLS_PORT (nullptr: unset)
    const char* http;  // ORVANE_HTTP_PORT
    std::vector<std::string> args;
    std::uint16_t mainPort, tlsPort;
    const char* scheme;
  } portCases[] = {
      {"18443", nullptr, {"/port=abc"}, 18443, 18443, "https"},
      {"0", nullptr, {}, 0, 0, "https"},
      {"0", "0", {}, 0, 0, "http"},
      {"18443", "0", {}, 0, 18443, "http"},
      {"0", "0", {"/port=8443"}, 8443, 0, "http"},
      {"0", "", {}, 0, 0, "https"},
      {"-1", "x", {}, 443, 443, "https"},
  };
  // Traced cases. TLS 18443 with a bad /port gives 18443 for both, over https. A numeric
  // ORVANE_HTTP_PORT switches the main listener to plain http on that port, unless /port names one
  // first. An empty value is ignored. A TLS value of -1 together with an HTTP value of x leaves
  // both at 443 over https.
  for (const auto& c : portCases) {
    const std::string what = std::string(c.tls ? c.tls : "-") + " " + (c.http ? c.http : "-");
    // Only a case that names a variable sets it. Both are unset after every case, so nothing leaks
    // into the next one.
    if (c.tls) ::setenv("ORVANE_TLS_PORT", c.tls, 1);
    if (c.http) ::setenv("ORVANE_HTTP_PORT", c.http, 1);
    TServerModule module;
    module.Create(c.args);
    EXPECT_EQ(module.GetTcpPort(), c.mainPort) << what;
    EXPECT_EQ(module.SSL.SSLPort, c.tlsPort) << what;
    EXPECT_EQ(module.MainScheme(), c.scheme) << what;
    ::unsetenv("ORVANE_TLS_PORT");
    ::unsetenv("ORVANE_HTTP_PORT");
  }
  ::unsetenv("ORVANE_START_DIR");
  ::unsetenv("ORVANE_OPENER");
  fs::remove_all(dir);
}

TEST(Background, GreyMetalJpegOfTheRightShape) {
  // A 1280 by 800 texture is encoded with 80 and decoded again. The result must keep its shape and
  // have three components.
  const auto img = platform::MakeMetalTexture(1280, 800);
  const auto bytes = img.Encode(80);
  const auto back = platform::TJPEGImage::Decode(bytes);
  EXPECT_EQ(back.Width, 1280);
  EXPECT_EQ(back.Height, 800);
  EXPECT_EQ(back.Components, 3);
  // Grey: the channels stay close, and the plate is neither flat nor black/white.
  long long spread = 0, sum = 0;
  int lo = 255, hi = 0;
  // Each pixel is three bytes. The loop compares the first byte with the third to see how far the
  // pixel is from grey, and sums the first byte for brightness and range.
  for (std::size_t i = 0; i < back.Pixels.size(); i += 3) {
    spread += std::abs(back.Pixels[i] - back.Pixels[i + 2]);
    sum += back.Pixels[i];
    lo = std::min<int>(lo, back.Pixels[i]);
    hi = std::max<int>(hi, back.Pixels[i]);
  }
  // On average the two compared channels differ by less than 12. The brightness lies between 80
  // and 200, and the first channel spans more than 30 levels.
  const auto n = static_cast<long long>(back.Pixels.size() / 3);
  EXPECT_LT(spread / n, 12);
  EXPECT_GT(sum / n, 80);
  EXPECT_LT(sum / n, 200);
  EXPECT_GT(hi - lo, 30);
  // A three-byte input that is cut short must throw instead of yielding an image.
  EXPECT_THROW(platform::TJPEGImage::Decode({0xFF, 0xD8, 0x00}), std::runtime_error);
}

// Ctrl+C or SIGTERM that comes once the listeners are open but before serving begins is a stop
// request like any other: the process neither dies of it nor loses it.
TEST(ServerModule, AStopSignalBeforeServingBeginsIsAStopRequest) {
  // The folder is named by the process id. ORVANE_START_DIR and ORVANE_THREADS are set for the
  // module's run and unset afterwards.
  const fs::path dir = fs::temp_directory_path() / ("orvane-signal-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("ORVANE_START_DIR", dir.c_str(), 1);
  ::setenv("ORVANE_THREADS", "1", 1);
  // A fresh module is made for each signal, so a stop taken from SIGTERM cannot also answer for
  // SIGINT.
  for (int signal : {SIGTERM, SIGINT}) {
    web::TWebServerModule module;
    module.Port = 0;  // any free port
    module.Create({});
    // Start opens the listeners. raise delivers the signal before Run is entered, and Run must
    // still take it as a stop and return 0.
    module.Start();
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_EQ(module.Run(), 0) << "signal " << signal;
  }
  ::unsetenv("ORVANE_START_DIR");
  ::unsetenv("ORVANE_THREADS");
  fs::remove_all(dir);
}
