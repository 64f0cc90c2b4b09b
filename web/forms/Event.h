// One event from the page and the reply that goes back.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web {

class TSharedRows;

// Built-in event names (the page sends them with `builtin` set); OnAjaxEvent receives them too.
namespace events {
inline constexpr const char* kClick = "click";
inline constexpr const char* kDblClick = "dblclick";
inline constexpr const char* kClickHold = "clickhold";  // long press on a mobile list row
inline constexpr const char* kSwipe = "swipe";          // param "direction": left|right|up|down
inline constexpr const char* kTimer = "timer";
inline constexpr const char* kTabChange = "tabchange";  // param "index"
inline constexpr const char* kPrompt = "prompt";        // on the form; params "id", "result", "text"
inline constexpr const char* kUploaded = "uploaded";    // on the upload; param "token"
}  // namespace events

struct EventRequest {
  std::string session;
  std::uint64_t seq = 0;
  std::string nonce;      // the page's id of this event: a resend carries the same one
  std::string component;  // the component's name, or the form's name
  std::string event;
  bool builtin = false;   // a click, gesture, timer tick... rather than a script's Ajax event
  std::vector<std::pair<std::string, std::string>> params;
  // Selection the page held when it sent the event (-1: none; absent: not a list or tabs).
  std::optional<int> itemIndex;
  // The text of that row as the page showed it: the server takes the row by it.
  std::optional<std::string> itemText;
  // The page missed a reply (it gave up on one, or numbers were used without it): the reply
  // restates every property, not only what changed. Set from the address, not the body.
  bool restate = false;
};

// The largest event body: the longest recording the page sends, with room to spare. The encoder
// writes 64 kbps mono, 8,000 bytes a second, 28.8 MB an hour; the page sends it as base64 of
// "data:audio/mp3;base64," + base64 (4/3 twice), 51.2 MB an hour. 64 MiB holds 78 minutes.
inline constexpr std::size_t kMaxEventBody = std::size_t{64} << 20;

// The most parameters an event may carry: the pages send a handful, page scripts a few more.
inline constexpr std::size_t kMaxEventParams = 256;

// The longest event nonce: the pages send 14 characters at most. A session remembers the nonces
// of its latest events, so their size is bounded here.
inline constexpr std::size_t kMaxEventNonce = 64;

// Parses the JSON body of an event POST; throws std::invalid_argument on malformed input, more
// than kMaxEventParams parameters or a nonce over kMaxEventNonce bytes.
EventRequest ParseEventRequest(std::string_view body);

struct PromptInfo {
  std::uint32_t id = 0;
  std::string text;  // without the leading "@@"
  std::string initialValue;
  int type = 0;      // TMsgDlgType
  std::uint32_t buttons = 0;
  bool multiline = false;
  bool waitMask = false;
};

struct UploadDialog {
  std::string component;
  std::string token;
  std::string title;
  std::string filter;
  nlohmann::json messages;  // the eleven texts by name
};

struct EventReply {
  std::uint64_t seq = 0;
  bool dropped = false;          // the control was disabled (or unknown); nothing ran
  nlohmann::json changes = nlohmann::json::object();  // {"component": {"prop": value}}
  std::vector<std::string> js;   // statements, already trimmed and ";"-terminated
  std::vector<std::string> toasts;
  std::vector<std::string> messages;  // ShowMessage boxes
  std::optional<PromptInfo> prompt;
  std::optional<UploadDialog> upload;
  std::optional<std::string> download;  // one-time address
  std::optional<std::string> error;     // an exception's text
  std::chrono::milliseconds held{0};    // how long a handler held the reply
  // The shared rows that `changes` carries.
  std::vector<std::shared_ptr<const TSharedRows>> sharedRows;

  nlohmann::json ToJson() const;
  // ToJson as text.
  std::string Text() const;
};

// A reply's text kept for a resend, in pieces: where it carries shared rows, the piece is the rows
// themselves, whose JSON is written again for a resend. Many pages' kept replies thus hold no copy
// of a long listing, whichever version of it each one carries, and a reply goes out from the
// pieces without a copy of its own.
class ReplyText {
 public:
  ReplyText() = default;
  // `text` cut around the JSON of each of `shared` that it holds.
  ReplyText(std::string text, const std::vector<std::shared_ptr<const TSharedRows>>& shared);
  // The text's pieces in order: its own and the rows' JSON (shared with whoever holds it too).
  std::vector<std::shared_ptr<const std::string>> Pieces() const;
  std::string Join() const;

 private:
  struct Piece {
    std::shared_ptr<const std::string> text;  // when rows is null
    std::shared_ptr<const TSharedRows> rows;  // else their JSON
  };
  std::vector<Piece> pieces_;
};

// AddJS's rule: trim; append ";" unless the text ends in ";" or "/" (or is empty).
std::string NormalizeStatement(std::string_view statement);

}  // namespace web
