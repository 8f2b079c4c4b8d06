// Child processes that the program talks to over pipes: started from an
// argument vector with fork and exec, killed through a process descriptor,
// always reaped. Unlike start_program_detached (launch.h) the caller keeps
// the child and its pipes.
#pragma once

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

// A pipe whose two ends are closed on exec: {read end, write end}.
Result<std::pair<UniqueFd, UniqueFd>> cloexec_pipe();

// The absolute path of the running program as the kernel reports it.
Result<std::filesystem::path> own_executable_path();

enum class ChildStream { null_device, pipe };

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path, run as given (no PATH search)
  ChildStream in = ChildStream::null_device;
  ChildStream err = ChildStream::null_device;  // standard output always goes to the null device
  std::optional<int> nice;                     // the child's own nice value, set before exec; a refusal is ignored
};

// A started child. It holds no descriptor of the program but its three
// standard streams. Dropping a child that was not waited for kills it and
// reaps it, so that no zombie stays behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running() const { return pid_ > 0 && !reaped_; }

  // The write end of its standard input (non-blocking) and the read end of
  // its standard error, when they were asked for. The caller may take them.
  UniqueFd in;
  UniqueFd err;

  // SIGKILL, through the process descriptor (by process id only where the
  // kernel gives none). Nothing happens once the child has been reaped.
  void kill();
  // Waits for the child to end and reaps it: the raw wait status.
  Result<int> wait();
  // The same, giving up at the deadline: none while the child still runs.
  Result<std::optional<int>> wait_until(std::chrono::steady_clock::time_point deadline);
  // The process descriptor, -1 when the kernel gave none.
  [[nodiscard]] int process_fd() const { return pidfd_.get(); }

 private:
  friend Result<ChildProcess> spawn_child(const ChildCommand& command);
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// Starts the command. In the child, between fork and exec, only
// async-signal-safe calls run: the streams are put in place with dup2,
// every descriptor above 2 is closed, the nice value is set, SIGPIPE goes
// back to its default and no signal stays blocked. Fails with a sentence
// when the program cannot be run.
Result<ChildProcess> spawn_child(const ChildCommand& command);

// The wait status as the host reads it: the exit code of a child that
// exited (the terminating-signal bits 0, whatever the core-dump bit says),
// none for one that a signal ended.
std::optional<int> exit_code_of(int wait_status);
// "exit status: 1" or "signal: 9 (SIGKILL)".
std::string describe_wait_status(int wait_status);

// Holds SIGPIPE back for the calling thread, so that a write to a pipe whose
// reader has gone fails with EPIPE even where the process does not ignore
// the signal.
void block_sigpipe_in_this_thread();

// Writing to a pipe whose reader may stall or vanish.
inline constexpr ErrorKind write_zero_error{"write-zero"};
inline constexpr ErrorKind write_stalled_error{"write-stalled"};
// Told the last instant a byte was accepted whenever the pipe stays full
// for a while; false gives up the write.
using KeepWaiting = std::function<bool(std::chrono::steady_clock::time_point last_accepted)>;
// Writes every byte to `fd`, continuing after partial writes and retrying
// interrupted ones. On a non-blocking descriptor a full pipe is waited for
// with poll, and `keep_waiting` (when given) decides whether to wait on.
// A write that accepts nothing fails with "failed to write whole buffer"
// (kind write_zero_error); giving up fails with kind write_stalled_error;
// any other failure gives the system's error.
Result<void> write_whole(int fd, std::span<const unsigned char> bytes, const KeepWaiting& keep_waiting = {});

}  // namespace ostrel
