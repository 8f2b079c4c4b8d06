/*
 * Turns each chooser call into a DialogRequest and passes it to ask, which lets an installed test
 * hook answer or else runs zenity as a child process and waits for it. The request travels as
 * command-line arguments; the answer comes back as text on the child's standard output, read
 * together with its exit status. The hook and the recorded requests share one mutex, which is
 * released before the hook or zenity runs.
 */
#include "gui/platform/native_dialog.h"

#include "base/environment.h"
#include "base/launch.h"
#include "base/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

extern char** environ;

namespace ostrel::gui::native_dialog {

namespace {

std::mutex hook_mutex;
TestAnswer hook;
std::vector<DialogRequest> recorded;

// A chosen path is at most this long; anything longer is no answer.
constexpr size_t answer_max_bytes = 64 * 1024;

enum class ZenityResult : uint8_t { chosen, cancelled, unavailable };

// Runs zenity with the request and reads its answer from its standard
// output; exit 0 is a choice, 1 a cancel, anything else no chooser.
ZenityResult run_zenity(const DialogRequest& request, std::filesystem::path& chosen) {
  std::vector<std::string> args = zenity_arguments(request);
  args.insert(args.begin(), "zenity");
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
  // returned. The closing null pointer marks the end of the list for the exec call.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy that dup2
  // puts on its standard output does not carry the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return ZenityResult::unavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return ZenityResult::unavailable;
  }
  std::string out;
  char buffer[4096];
  // End of file comes only once every write end is closed, which is why the parent closes its own
  // first. The pipe is drained before waitpid because a child blocked on a full pipe would never
  // exit.
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() + static_cast<size_t>(got) <= answer_max_bytes) out.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A zenity ended by a signal has no exit status, so it counts as unavailable and not as a
  // cancel.
  if (!WIFEXITED(status)) return ZenityResult::unavailable;
  if (WEXITSTATUS(status) == 1) return ZenityResult::cancelled;
  if (WEXITSTATUS(status) != 0) return ZenityResult::unavailable;
  // Takes off one trailing newline, so "/tmp/a\n" becomes "/tmp/a"; further newlines stay, as a
  // file name may end in one.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.empty() || out.find('\0') != std::string::npos) return ZenityResult::cancelled;
  chosen = out;
  return ZenityResult::chosen;
}

std::optional<std::filesystem::path> ask(DialogRequest request) {
  TestAnswer answer;
  {
    std::lock_guard lock(hook_mutex);
    if (hook) recorded.push_back(request);
    // The hook is copied under the lock and called after it is released, so a hook may itself call
    // test_requests or set_test_answer without a deadlock.
    answer = hook;
  }
  if (answer) return answer(request);
  std::filesystem::path chosen;
  switch (run_zenity(request, chosen)) {
    case ZenityResult::chosen: return chosen;
    case ZenityResult::cancelled: return std::nullopt;
    case ZenityResult::unavailable: break;
  }
  // exchange returns the old value, so only the first caller to get here logs, even when several
  // threads arrive together.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) OSTREL_WARN("ostrel", "[platform] no file chooser available (no XDG portal, no zenity)");
  return std::nullopt;
}

// Patterns are joined by spaces: "Archives" with {"*.zip", "*.tar"} gives "--file-filter=Archives
// | *.zip *.tar".
std::string filter_argument(const FileFilter& filter) {
  std::string patterns;
  for (const std::string& p : filter.second) patterns += (patterns.empty() ? "" : " ") + p;
  return fmt::format("--file-filter={} | {}", filter.first, patterns);
}

}  // namespace

void set_test_answer(TestAnswer answer) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(answer);
  recorded.clear();
}

std::vector<DialogRequest> test_requests() {
  std::lock_guard lock(hook_mutex);
  return recorded;
}

std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> args = {"--file-selection"};
  if (request.kind == DialogKind::pick_folder) args.emplace_back("--directory");
  if (request.kind == DialogKind::save_file) {
    args.emplace_back("--save");
    args.emplace_back("--confirm-overwrite");
    if (!request.suggested.empty()) args.push_back("--filename=" + request.suggested);
  }
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  for (const FileFilter& f : request.filters) args.push_back(filter_argument(f));
  return args;
}

bool folder_chooser_available() {
  {
    std::lock_guard lock(hook_mutex);
    if (hook) return true;
  }
  // Asked every frame the Export tab is drawn: PATH is searched again only
  // when it changed.
  static std::mutex cache_mutex;
  // Holds no value before the first search, so the first call searches even when PATH is unset;
  // after that an unset PATH compares equal to an empty one.
  static std::optional<std::string> searched_path;
  static bool found = false;
  const std::optional<std::string> path = env_var("PATH");
  std::lock_guard lock(cache_mutex);
  if (!searched_path || *searched_path != path.value_or("")) {
    found = find_program_on_path("zenity").has_value();
    searched_path = path.value_or("");
  }
  return found;
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
  return ask({DialogKind::pick_folder, title, {}, {}});
}

std::optional<std::filesystem::path> pick_file(const std::string& title, const std::vector<FileFilter>& filters) {
  return ask({DialogKind::pick_file, title, filters, {}});
}

std::optional<std::filesystem::path> save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                               const std::string& suggested_name) {
  return ask({DialogKind::save_file, title, filters, suggested_name});
}

}  // namespace ostrel::gui::native_dialog
