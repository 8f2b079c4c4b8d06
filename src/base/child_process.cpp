/*
 * Starts a child with fork and exec, tracks it until it is reaped, and feeds its pipes without
 * hanging on a stalled reader. spawn_child prepares everything that allocates or can fail with a
 * message before the fork, so that become_child only has to rearrange descriptors and exec. The
 * resulting ChildProcess owns the process id until wait or wait_until sets reaped_; from then on
 * kill does nothing and both waits fail. write_whole suits the non-blocking input pipe that
 * spawn_child hands out, and describe_wait_status turns the raw status from either wait into text.
 */
#include "base/child_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ostrel {

namespace {

Error errno_error(std::string what, int errnum) { return Error(fmt::format("{}: {}", what, os_error_text(errnum))); }

// Gives -1 both when the headers lack the call and when the kernel refuses it; kill and wait_until
// then work by process id.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    // Process descriptors are close-on-exec from the kernel already.
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// The child's side, after fork: async-signal-safe calls only.
[[noreturn]] void become_child(char* const* argv, int in_fd, int out_fd, int err_fd, const std::optional<int>& nice) {
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
  // dup2 leaves the copies open across exec even when the originals were
  // close-on-exec; every other descriptor goes.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  if (nice) (void)setpriority(PRIO_PROCESS, 0, *nice);
  // Ignored signals and the signal mask both survive exec, so without these resets the new program
  // would inherit the caller's SIGPIPE handling, including a block set by
  // block_sigpipe_in_this_thread.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv);
  // Reached only when execv failed. _exit skips the atexit handlers and stdio buffers copied from
  // the parent, which exit would run and flush a second time.
  _exit(127);
}

}  // namespace

// pipe2 sets close-on-exec as the pipe is made; a separate fcntl would leave a moment in which
// another thread's fork and exec could carry the ends away.
Result<std::pair<UniqueFd, UniqueFd>> cloexec_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno_error("could not make a pipe", errno));
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<std::filesystem::path> own_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fmt::format("cannot read /proc/self/exe: {}", ec.message()));
  return path;
}

// Leaves `other` with process id -1, so its destructor neither kills nor waits for the child that
// now belongs here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : in(std::move(other.in)),
      err(std::move(other.err)),
      pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      reaped_(std::exchange(other.reaped_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped before its id is overwritten; afterwards nothing
    // could reap it.
    if (running()) {
      kill();
      (void)wait();
    }
    in = std::move(other.in);
    err = std::move(other.err);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    reaped_ = std::exchange(other.reaped_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill();
    (void)wait();
  }
}

// Only sends the signal: the child stays a zombie, and running() stays true, until one of the
// waits reaps it.
void ChildProcess::kill() {
  if (!running()) return;
#ifdef SYS_pidfd_send_signal
  if (pidfd_.valid()) {
    syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0U);
    return;
  }
#endif
  ::kill(pid_, SIGKILL);
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return fail("there is no child to wait for");
  if (reaped_) return fail("the child was already waited for");
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_error("waiting for the child failed", errno));
  }
  // Once reaped, the process id may be given to an unrelated process, so this flag is what keeps a
  // later kill from hitting it.
  reaped_ = true;
  pidfd_.reset();
  return status;
}

// Checks the child before the clock, so a deadline already past still collects a child that has
// ended.
Result<std::optional<int>> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (pid_ <= 0) return fail("there is no child to wait for");
  if (reaped_) return fail("the child was already waited for");
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      pidfd_.reset();
      return std::optional<int>(status);
    }
    if (r < 0 && errno != EINTR) return fail(errno_error("waiting for the child failed", errno));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<int>();
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0 and the
    // loop would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    if (pidfd_.valid()) {
      // The process descriptor turns readable when the child ends.
      pollfd p{pidfd_.get(), POLLIN, 0};
      (void)poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    } else {
      // With no descriptor to poll, the child's end is noticed up to about 20 ms late.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
}

Result<ChildProcess> spawn_child(const ChildCommand& command) {
  if (command.argv.empty()) return fail("there is no program to start");
  const std::string& program = command.argv[0];
  // Checked here because the child can only report a failed exec by its
  // exit status.
  if (access(program.c_str(), X_OK) != 0) return fail(errno_error(fmt::format("cannot run {}", program), errno));

  // Built before the fork because allocating is not async-signal-safe. The pointers refer to the
  // strings in `command`, and execv needs the closing null.
  std::vector<char*> args;
  args.reserve(command.argv.size() + 1);
  for (const auto& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Opened for reading and writing because the same descriptor can serve as the child's input as
  // well as its output.
  UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return fail(errno_error("cannot open /dev/null", errno));
  std::pair<UniqueFd, UniqueFd> in_pipe, err_pipe;
  if (command.in == ChildStream::pipe) in_pipe = OSTREL_TRY(cloexec_pipe());
  if (command.err == ChildStream::pipe) err_pipe = OSTREL_TRY(cloexec_pipe());
  const int child_in = command.in == ChildStream::pipe ? in_pipe.first.get() : null_fd.get();
  const int child_err = command.err == ChildStream::pipe ? err_pipe.second.get() : null_fd.get();

  const pid_t pid = fork();
  if (pid < 0) return fail(errno_error("could not start a process", errno));
  if (pid == 0) become_child(args.data(), child_in, null_fd.get(), child_err, command.nice);

  ChildProcess child;
  child.pid_ = pid;
  child.pidfd_ = UniqueFd(open_pidfd(pid));
  if (command.in == ChildStream::pipe) {
    child.in = std::move(in_pipe.second);
    // Each end of a pipe has its own status flags, so the child's read end keeps blocking as
    // programs expect of standard input.
    const int flags = fcntl(child.in.get(), F_GETFL);
    if (flags >= 0) fcntl(child.in.get(), F_SETFL, flags | O_NONBLOCK);
  }
  if (command.err == ChildStream::pipe) child.err = std::move(err_pipe.first);
  return child;
}

// The low seven bits hold the ending signal and the next byte up the exit code: 256 (0x100) gives
// 1, while 9 gives none.
std::optional<int> exit_code_of(int wait_status) {
  if ((wait_status & 0x7f) != 0) return std::nullopt;
  return (wait_status >> 8) & 0xff;
}

// For 139 (0x8b) the low seven bits are 11, which gives "signal: 11 (SIGSEGV)" on Linux. A signal
// without a known abbreviation is shown by number alone.
std::string describe_wait_status(int wait_status) {
  if (auto code = exit_code_of(wait_status)) return fmt::format("exit status: {}", *code);
  const int sig = wait_status & 0x7f;
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
}

void block_sigpipe_in_this_thread() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
}

// After a failure, part of the bytes may already be in the pipe, and the count is not reported.
// Empty input succeeds without touching `fd`.
Result<void> write_whole(int fd, std::span<const unsigned char> bytes, const KeepWaiting& keep_waiting) {
  auto last_accepted = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      last_accepted = std::chrono::steady_clock::now();
      continue;
    }
    if (n == 0) {
      Error e("failed to write whole buffer");
      e.kind = &write_zero_error;
      return fail(std::move(e));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(Error(os_error_text(errno)));
    // The pipe is full: wait for room in slices, asking between them.
    pollfd p{fd, POLLOUT, 0};
    // A poll that times out after 250 ms is what leads to `keep_waiting` being asked. If the
    // reader vanishes, poll returns early and the next write reports the error.
    const int r = poll(&p, 1, 250);
    if (r < 0 && errno != EINTR) return fail(Error(os_error_text(errno)));
    if (r == 0 && keep_waiting && !keep_waiting(last_accepted)) {
      Error e("the reader took nothing for too long");
      e.kind = &write_stalled_error;
      return fail(std::move(e));
    }
  }
  return {};
}

}  // namespace ostrel
