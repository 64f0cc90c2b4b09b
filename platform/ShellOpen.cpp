/*
 * Starts the desktop's document opener as a detached child process and reports how that went in
 * the shell's result codes. ShellOpen resolves the program through OpenerProgram and spawns it
 * with its standard streams sent to /dev/null. It maps a spawn failure through
 * ShellResultForErrno. A detached thread then waits for the child and passes its end status to the
 * optional callback.
 */
#include "platform/ShellOpen.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace platform {

// Only the errno values listed here get their own codes; every other nonzero value falls back to
// SE_ERR_NOASSOC.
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

std::string OpenerProgram() {
  // A variable that is set but empty counts as unset.
  const char* opener = std::getenv("ORVANE_OPENER");
  return opener && *opener ? opener : "xdg-open";
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

int ShellOpen(const std::string& target, std::function<void(int exitStatus)> onEnd) {
  std::string program = OpenerProgram();
  // posix_spawnp takes a non-const argv, so both strings are handed over as char*. `program` and
  // `target` outlive the spawn call.
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return SE_OUT_OF_MEMORY;
  for (int fd : {0, 1, 2}) {
    // Descriptor 0 is opened read-only and descriptors 1 and 2 write-only, all on /dev/null.
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program. It returns an error number instead of setting
  // errno, so rc is passed to the mapping as it is.
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return ShellResultForErrno(rc);
  // Reap the opener whenever it ends, so no zombie stays behind.
  std::thread([pid, onEnd = std::move(onEnd)] {
    int status = 0;
    pid_t r = 0;
    // A wait interrupted by a signal is retried; any other failure ends the loop with r below
    // zero.
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // When the wait failed, r is not pid and no status exists, so the callback is skipped.
    if (r != pid || !onEnd) return;
    onEnd(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }).detach();
  return SE_OK;
}

}  // namespace platform
