#pragma once
// The recorder's store of recordings: the audio folder, decoding the payload of a finished
// recording, naming and writing recording files, listing a folder and the recording timer's text.
// Paths are joined with "/".
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

inline constexpr std::string_view kAudioFolderName = "Audios";
inline constexpr std::string_view kNoAudioFolderCaption = "No audio folder. ";
inline constexpr std::string_view kDesktopInfix = "-";
inline constexpr std::string_view kMobileInfix = "-mobile-";
inline constexpr std::string_view kRecordingMask = "*.mp3";
inline constexpr std::string_view kDataUrlPrefix = "data:audio/mp3;base64,";

// Creates `folder` (one level) when it is missing; on failure calls setCaption with
// "No audio folder. ". Never throws.
void EnsureAudioFolder(const std::string& folder,
                       const std::function<void(const std::string&)>& setCaption);

// The MP3 bytes of a recording payload: base64 of a "data:audio/mp3;base64," data URL.
// Lenient: never fails; characters outside the base64 alphabet are skipped.
std::string DecodeRecordingPayload(std::string_view payload);

// folder + "/" + "yyyymmdd-hh-mm-ss" + infix + number + "-msg.mp3".
std::string RecordingFileName(const std::string& folder, std::string_view infix,
                              const std::tm& localTime, std::uint32_t number);

// Decodes the payload and writes it as a new recording file in `folder`; returns its full path.
// Never replaces an existing file and never leaves a partial file. A clash draws another number;
// when the draws keep clashing, the numbers from 1000 up are tried in turn, so only the disk can
// make a save fail. Then it throws std::runtime_error naming the file (not its folder: the text
// reaches the page) and the system's reason, after a console line with the full path.
// beforeRename, when given, hears the full path just before the written file appears under it (a
// name no file has yet); it may be called again with another name on a clash.
std::string SaveRecording(const std::string& folder, std::string_view infix,
                          std::string_view payload,
                          const std::function<void(const std::string&)>& beforeRename = {});
// The same with the time and the number source given (the plain form uses the local clock and
// the process-wide generator's numbers below 1000).
std::string SaveRecording(const std::string& folder, std::string_view infix,
                          std::string_view payload, const std::tm& localTime,
                          const std::function<std::uint32_t()>& drawNumber,
                          const std::function<void(const std::string&)>& beforeRename = {});

// Fills FileList with the names in Path matching mExt; leaves it as it was when nothing matches
// or the folder cannot be read. A plain directory (no other attribute) is left out.
void ListFileDir(const std::string& Path, const std::string& mExt,
                 std::vector<std::string>& FileList);

// "hh:mm:ss" with the hours grouped by the process's thousands separator (at least two digits).
std::string SecondsToTimeStr(std::uint32_t Seconds);

namespace detail {
// The decoder's implementations, selectable for tests and benchmarks.
enum class DecodeEngine { Auto, Scalar, Avx2, Avx512 };
bool EngineAvailable(DecodeEngine engine);
std::string DecodeRecordingPayloadWith(std::string_view payload, DecodeEngine engine);
}  // namespace detail

}  // namespace orvane::store
