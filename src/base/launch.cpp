/*
 * Spawns a program with a controlled signal state and descriptor set, leaving its reaping to a
 * detached thread, and separately searches PATH for an executable file.
 */
#include "base/launch.h"

#include "base/environment.h"
#include "base/thread.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace ostrel {

Result<void> start_program_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the strings in `argv`, which outlive the spawn call; the cast only meets
  // the signature of posix_spawnp.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the program ignores SIGPIPE; its children must not
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without an explicit empty mask the child would inherit whatever the calling thread has
  // blocked.
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // A second guard beside close-on-exec: only the standard streams pass.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so the result is read from `rc`, not from errno.
  if (rc != 0) return fail(os_error_text(rc));

  auto waiter = spawn_named(ThreadSpec{"child-reaper"}, [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  // Without a waiter the child stays a zombie until the program ends; it was
  // started all the same.
  if (waiter.ok()) waiter->detach();
  return {};
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
  // A name with a slash would be a path rather than something to look up, and a NUL would cut the
  // candidate short in stat.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string path = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  // The bound includes `path.size()` so that an empty last entry counts: in "/usr/bin:" the colon
  // is at 8, `from` becomes 9, the size, and the folder is taken as ".". The next step to 10 ends
  // the loop.
  for (size_t from = 0; from <= path.size();) {
    const size_t colon = std::min(path.find(':', from), path.size());
    const std::string folder = path.substr(from, colon - from);
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = colon + 1;
  }
  return std::nullopt;
}

}  // namespace ostrel
