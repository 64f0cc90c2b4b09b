#include "platform/ShellOpen.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

int ShellResultForErrno(int err) {
  switch (err) {
    case 0: return SE_OK;
    case ENOMEM:
    case EAGAIN: return SE_OUT_OF_MEMORY;
    case ENOENT: return SE_ERR_FNF;
    case ENOTDIR:
    case ELOOP: return SE_ERR_PNF;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
    case ELIBBAD: return SE_ERR_BAD_FORMAT;
    default: return SE_ERR_NOASSOC;
  }
}

int ShellOpen(const std::string& target) {
  const char* opener = std::getenv("ORVANE_OPENER");
  if (!opener || !*opener) opener = "xdg-open";
  std::string program(opener);
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return ShellResultForErrno(rc);
  // Reap the opener whenever it ends, so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return SE_OK;
}

}  // namespace platform
