// The operator's console: timestamped lines on stderr.
#include "platform/Log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>

namespace platform {

void Log(std::string_view message) {
  std::string line(32 + message.size(), '\0');
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::size_t n = std::strftime(line.data(), line.size(), "%Y-%m-%d %H:%M:%S ", &local);
  line.resize(n);
  for (char c : message) line += static_cast<unsigned char>(c) < 0x20 || c == '\x7F' ? ' ' : c;
  line += '\n';
  // One write(2) per line: the kernel keeps it whole against other threads' lines.
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // stderr closed or full: the console is gone, nothing to tell
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace platform
