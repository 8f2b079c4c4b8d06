// Children started with fork and exec: their streams and descriptors, their
// nice value, the kill through the process descriptor, the reaping, and
// writes into a pipe whose reader stalls or leaves.
#include "base/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A shell line run with its standard error on a pipe (and its standard
// input on one when asked); the shell's own output comes back.
ChildProcess shell(const std::string& line, bool in_pipe = false, std::optional<int> nice = std::nullopt) {
  ChildCommand c;
  c.argv = {"/bin/sh", "-c", line};
  c.err = ChildStream::pipe;
  c.in = in_pipe ? ChildStream::pipe : ChildStream::null_device;
  c.nice = nice;
  auto child = spawn_child(c);
  EXPECT_TRUE(child.ok()) << child.error().message;
  return child.ok() ? std::move(*child) : ChildProcess();
}

bool zombie_or_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildProcess, TheChildHoldsOnlyItsStandardStreams) {
  // Neither a plain descriptor nor a close-on-exec one passes.
  const int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 3);
  ChildCommand c;
  c.argv = {"/bin/sleep", "600"};
  c.in = ChildStream::pipe;
  c.err = ChildStream::pipe;
  auto child = spawn_child(c);
  ::close(plain);
  ASSERT_TRUE(child.ok());
  const auto proc = std::filesystem::path("/proc") / std::to_string(child->pid());
  // Once the child runs the program, its descriptors are the ones it keeps.
  // Right after the exec the dynamic loader still holds the libraries it is
  // opening (descriptor 3 and up, for a moment), so the list is read until it
  // settles; an inherited descriptor never goes away and still fails here.
  auto open_fds = [&] {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(proc / "fd", ec)) fds.push_back(std::stoi(e.path().filename()));
    std::sort(fds.begin(), fds.end());
    return fds;
  };
  std::vector<int> fds;
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    fds = open_fds();
    if (std::filesystem::read_symlink(proc / "exe", ec).filename() == "sleep" && fds == std::vector<int>{0, 1, 2}) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fds, (std::vector<int>{0, 1, 2}));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::read_symlink(proc / "fd" / "0", ec).string().starts_with("pipe:"));
  EXPECT_EQ(std::filesystem::read_symlink(proc / "fd" / "1", ec), "/dev/null");
  EXPECT_TRUE(std::filesystem::read_symlink(proc / "fd" / "2", ec).string().starts_with("pipe:"));
  child->kill();
  EXPECT_TRUE(child->wait().ok());
}

TEST(ChildProcess, StandardOutputIsDiscardedAndStandardErrorComesBack) {
  ChildProcess child = shell("echo out; echo err >&2");
  EXPECT_EQ(read_all(child.err.get()), "err\n");
  ASSERT_TRUE(child.wait().ok());
}

TEST(ChildProcess, TheChildSetsItsOwnNiceValueAndDefaultsSigpipe) {
  // The test process ignores SIGPIPE, as the program does; the child must not.
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  ChildProcess child = shell("cut -d' ' -f19 /proc/self/stat >&2; grep SigIgn /proc/self/status >&2", false, 10);
  const std::string out = read_all(child.err.get());
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(child.wait().ok());
  EXPECT_TRUE(out.starts_with(std::to_string(std::max(10, getpriority(PRIO_PROCESS, 0))) + "\n")) << out;
  // SIGPIPE is signal 13: bit 12 of the ignored mask.
  const size_t at = out.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  const uint64_t ignored = std::stoull(out.substr(at + 7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << 12), 0u) << out;
}

TEST(ChildProcess, WaitStatusesAreReadFromTheirBits) {
  struct Case {
    int status;
    std::optional<int> code;
    const char* words;
  };
  for (const Case& c :
       {Case{0, 0, "exit status: 0"}, Case{3 << 8, 3, "exit status: 3"}, Case{(3 << 8) | 0x80, 3, "exit status: 3"},
        Case{9, std::nullopt, "signal: 9 (SIGKILL)"}, Case{6 | 0x80, std::nullopt, "signal: 6 (SIGABRT)"}}) {
    EXPECT_EQ(exit_code_of(c.status), c.code) << c.status;
    EXPECT_EQ(describe_wait_status(c.status), c.words);
  }
  ChildProcess child = shell("exit 3");
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(exit_code_of(*status), 3);
}

TEST(ChildProcess, AKilledChildIsReapedAndADroppedOneToo) {
  pid_t first = 0;
  {
    ChildProcess child = shell("exec sleep 600");
    first = child.pid();
    auto early = child.wait_until(std::chrono::steady_clock::now() + 50ms);
    ASSERT_TRUE(early.ok());
    EXPECT_FALSE(early->has_value());
    child.kill();
    auto status = child.wait_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(status->has_value());
    EXPECT_EQ(describe_wait_status(**status), "signal: 9 (SIGKILL)");
  }
  EXPECT_FALSE(zombie_or_alive(first));
  pid_t second = 0;
  {
    ChildProcess child = shell("exec sleep 600");
    second = child.pid();
  }
  EXPECT_FALSE(zombie_or_alive(second));
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(ChildProcess, AProgramThatCannotRunIsRefusedWithASentence) {
  ChildCommand c;
  c.argv = {"/nonexistent/worker"};
  auto child = spawn_child(c);
  ASSERT_FALSE(child.ok());
  EXPECT_TRUE(child.error().message.starts_with("cannot run /nonexistent/worker: No such file or directory"))
      << child.error().message;
}

TEST(WriteWhole, AStalledReaderIsGivenUpOnAndAGoneOneFails) {
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  ChildProcess child = shell("exec sleep 600", true);
  const std::vector<unsigned char> big(1 << 20, 7);
  int asked = 0;
  auto stalled = write_whole(child.in.get(), big, [&](std::chrono::steady_clock::time_point) { return ++asked < 3; });
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(stalled.error().has_kind(write_stalled_error));
  EXPECT_EQ(asked, 3);
  child.kill();
  ASSERT_TRUE(child.wait().ok());
  auto gone = write_whole(child.in.get(), big);
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(gone.ok());
  EXPECT_FALSE(gone.error().has_kind(write_stalled_error));
  EXPECT_NE(gone.error().message.find("Broken pipe"), std::string::npos) << gone.error().message;
}

TEST(WriteWhole, EveryByteArrivesThroughPartialWrites) {
  ChildProcess child = shell("cat >&2", true);
  std::vector<unsigned char> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + i / 4099);
  std::string back;
  std::thread reader([&] { back = read_all(child.err.get()); });
  ASSERT_TRUE(write_whole(child.in.get(), data).ok());
  child.in.reset();
  reader.join();
  ASSERT_TRUE(child.wait().ok());
  ASSERT_EQ(back.size(), data.size());
  EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
}

TEST(CloexecPipe, BothEndsAreCloseOnExec) {
  auto p = cloexec_pipe();
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(fcntl(p->first.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(p->second.get(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
}  // namespace ostrel
