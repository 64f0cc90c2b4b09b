#pragma once
// What the server sends the recorder scripts in the browser and what it expects back.
#include <string>
#include <string_view>

namespace orvane::contract {

// Statements queued for the page.
inline constexpr std::string_view kStartRecording = "startRecording()";
inline constexpr std::string_view kStopRecording = "stopRecording()";
inline constexpr std::string_view kStopSound = "$.stopSound()";

// Ajax events the scripts raise, and the parameter carrying a recording.
inline constexpr std::string_view kAudioEvent = "audio";
inline constexpr std::string_view kStartEvent = "start";
inline constexpr std::string_view kStopEvent = "stop";
// The desktop page could not start the recording the server asked for (microphone refused or
// missing, audio that did not start): no take will come.
inline constexpr std::string_view kStartFailedEvent = "startfailed";
inline constexpr std::string_view kMp3FileParam = "mp3file";
// The id the page gives each take; every send of the same take carries the same id.
inline constexpr std::string_view kTakeIdParam = "takeid";

// Event names compare without regard to ASCII letter case.
bool SameEventName(std::string_view a, std::string_view b);

// A path (relative or absolute, not a full URL) with each "/"-separated segment
// percent-encoded: only RFC 3986 unreserved characters stay as they are.
std::string EncodeUrlPath(std::string_view path);

// The body of a JavaScript string literal (without quotes) that reads back as `text`: letters
// and digits stay, every other character is escaped (\xHH, \uHHHH), so the literal is safe in
// single or double quotes and inside a <script> element.
std::string EscapeJsString(std::string_view utf8);

// $.playSound("<address>"): the address percent-encoded per segment, then escaped as a literal.
std::string PlayStatement(std::string_view address);

}  // namespace orvane::contract
