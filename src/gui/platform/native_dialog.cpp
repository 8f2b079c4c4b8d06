#include "gui/platform/native_dialog.h"

#include "base/log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::gui::native_dialog {
namespace {

TestAnswer& test_answer() {
  static TestAnswer answer;  // interface thread only
  return answer;
}

enum class Run { chosen, cancelled, unavailable };

// Runs zenity's folder chooser and reads the folder from its output.
Run run_zenity(const std::string& title, std::string& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Run::unavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory", "--title=" + title};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return Run::unavailable;
  }
  char buf[4096];
  // A folder path is short; more than 1 MiB is not a path.
  while (out.size() < (1u << 20)) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status)) return Run::unavailable;
  if (WEXITSTATUS(status) == 1) return Run::cancelled;
  if (WEXITSTATUS(status) != 0) return Run::unavailable;  // 127: not installed
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.empty() ? Run::cancelled : Run::chosen;
}

}  // namespace

void set_test_answer(TestAnswer answer) { test_answer() = std::move(answer); }

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
  if (test_answer()) return test_answer()(DialogRequest{DialogKind::pick_folder, title});
  std::string out;
  switch (run_zenity(title, out)) {
    case Run::chosen: return std::filesystem::path(out);
    case Run::cancelled: return std::nullopt;
    case Run::unavailable: break;
  }
  static bool warned = false;
  if (!warned) {
    warned = true;
    OSTREL_WARN("ostrel", "no file chooser available (no XDG portal, no zenity)");
  }
  return std::nullopt;
}

}  // namespace ostrel::gui::native_dialog
