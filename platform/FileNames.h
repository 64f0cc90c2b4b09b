#pragma once
// The rules for names of files in the served folders: which names the static files serve, which a
// rename or an upload may give, how a list shows any name it finds on disk, and how the console
// quotes one. The recording store, the static files and the uploads all follow these.
#include <string>
#include <string_view>

namespace platform {

// How the hidden temporary files of saves and uploads begin: no listing shows them, nothing
// serves them, and a start removes those an interrupted run left.
inline constexpr std::string_view kRecordingPartPrefix = ".recording-";
inline constexpr std::string_view kUploadPartPrefix = ".upload-";

// A key, a certificate (".pem", ".key", ".crt", ".p12", ".pfx", any case) or the program
// ("orvane"): never handed out, wherever it lies.
bool IsSecretName(std::string_view name);

// Why the static files refuse a file of this name (one path segment), or nullptr when they serve
// it. Refused: empty, over 255 bytes, starting with "." (dot files, "." and ".."), holding "/",
// "\", NUL or another control character below 0x20 or 0x7F, or a secret name. Other bytes pass,
// so a file copied in by hand under any other name still plays.
const char* ServeRefusal(std::string_view name);
inline bool IsServableName(std::string_view name) { return ServeRefusal(name) == nullptr; }

// Why a rename or an upload may not give this name, or nullptr when it may: a servable name that
// is plain text as well, i.e. valid UTF-8 without C1 controls (U+0080 to U+009F), direction
// marks, embeddings, overrides or isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) or U+FEFF, which let one name pose as another.
const char* StoreRefusal(std::string_view name);
inline bool IsStorableName(std::string_view name) { return StoreRefusal(name) == nullptr; }

// The text a page shows for a file name found on disk: valid UTF-8 whatever the name holds, and
// the name itself for every name a rename or an upload may give. Each byte that is not valid
// UTF-8, a control below 0x20, 0x7F and "\" become "\xHH"; the characters StoreRefusal refuses
// become "\uHHHH". Distinct names never show alike.
std::string ShownName(std::string_view name);
// The file name a shown text stands for: ShownName's inverse. A "\" that starts no escape
// ShownName writes stays as it is.
std::string NameFromShown(std::string_view shown);

// The name in double quotes for the console: ShownName's text, with "\"" written as "\x22".
std::string QuotedName(std::string_view name);

}  // namespace platform
