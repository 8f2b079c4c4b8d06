#include "app/crash_report.h"

#include "base/file_io.h"
#include "base/log_files.h"
#include "base/thread.h"
#include "support/hang_guard.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::LoopbackHttpServer;
using testing::hang_limit;
using testing::returns_without_hanging;

// Upload threads are detached; one still running when the test process exits
// would race the exit's destructors. Counts them through the kernel's names.
int running_panic_uploads() {
  const std::string name = kernel_thread_name("log-upload-panic");
  int count = 0;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

struct CrashSetup {
  CrashSetup(const std::string& name, std::optional<bool> send) : home(name) {
    EXPECT_EQ(running_panic_uploads(), 0);
    fs::create_directories(logs());
    EXPECT_EQ(write_whole_file(app_log(), "# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log\n"), 0);
    EXPECT_EQ(write_whole_file(logs() / "20261201-101010-ostrel.log", "an earlier run\n"), 0);
    EXPECT_TRUE(save_log_upload_state(state_path(), {send, "", {}}).ok());
  }
  // Declared before the server, so this runs after the server has closed its
  // connections: every upload left behind must then end.
  ~CrashSetup() {
    const auto deadline = Clock::now() + hang_limit;
    while (running_panic_uploads() > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(running_panic_uploads(), 0) << "an upload thread outlived its server";
  }
  fs::path logs() const { return home.path() / "logs"; }
  fs::path app_log() const { return logs() / app_log_file_name(run_stamp()); }
  fs::path state_path() const { return home.path() / "log_upload.json"; }
  UploadContextSource source(const std::string& endpoint) const {
    LogUploadContext context{endpoint, state_path(), logs(), {}, ""};
    return [context] { return std::optional<LogUploadContext>(context); };
  }
  // Stands in for the logging hook: each panic adds its line to the run's log.
  PanicHook previous() {
    return [this](const PanicInfo& info) {
      std::lock_guard lock(mutex);
      calls.push_back(info.thread_name);
      std::ofstream(app_log(), std::ios::app)
          << fmt::format("2026-12-17 10:00:00.000 ERROR thread '{}' panicked at a.cpp:1:1: boom\n", info.thread_name);
    };
  }
  testing::TempHome home;
  std::mutex mutex;  // guards calls
  std::vector<std::string> calls;
};

PanicInfo panic_on(const std::string& thread, bool main) { return {thread, "a.cpp:1:1", "boom", main}; }

// Stands in for the main thread's wait on a clock that stands still: notes
// how far ahead of the clock's time each deadline lies, then returns at
// once, or, told so, once the upload has ended however long that takes.
struct RecordedWaits {
  const Clock::time_point frozen = Clock::time_point{} + std::chrono::hours(1);
  bool until_the_upload_ends = false;
  std::mutex mutex;  // guards ahead_ms
  std::vector<int64_t> ahead_ms;

  PanicUploadClock clock() {
    return {[this] { return frozen; },
            [this](chan::Receiver<PanicUploadDone>& done, Clock::time_point deadline) {
              {
                std::lock_guard lock(mutex);
                ahead_ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - frozen).count());
              }
              if (until_the_upload_ends) (void)done.recv();
            }};
  }
  std::vector<int64_t> seen() {
    std::lock_guard lock(mutex);
    return ahead_ms;
  }
};

TEST(CrashReport, SharingOffOrNeverAskedSendsNothing) {
  for (const std::optional<bool> send : {std::optional<bool>(false), std::optional<bool>()}) {
    CrashSetup setup("CrashReportOff", send);
    LoopbackHttpServer server;
    RecordedWaits waits;
    PanicHook hook = crash_report_hook(setup.previous(), setup.source(server.url("/x")), waits.clock());
    hook(panic_on("main", true));
    hook(panic_on("worker", false));
    EXPECT_TRUE(waits.seen().empty()) << "nothing is sent, so nothing is waited for";
    EXPECT_EQ(setup.calls, (std::vector<std::string>{"main", "worker"}));
    EXPECT_FALSE(server.wait_for_requests(1, std::chrono::milliseconds(300)));
  }
}

TEST(CrashReport, NoContextSendsNothing) {
  CrashSetup setup("CrashReportNoContext", true);
  PanicHook hook = crash_report_hook(setup.previous(), [] { return std::optional<LogUploadContext>(); });
  hook(panic_on("main", true));
  EXPECT_EQ(setup.calls.size(), 1u);
  EXPECT_EQ(read_log_upload_state(setup.state_path()).machine, "");  // no run was prepared
}

TEST(CrashReport, OnlyTheFirstPanicOffMainUploadsAndMainWaits) {
  CrashSetup setup("CrashReportOnce", true);
  LoopbackHttpServer server;
  // The main thread's wait lasts until the upload has ended, so that a slow
  // machine cannot make it give up first.
  RecordedWaits waits;
  waits.until_the_upload_ends = true;
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(server.url("/x")), waits.clock());

  hook(panic_on("velket-worker", false));
  ASSERT_TRUE(server.wait_for_requests(1, hang_limit));
  EXPECT_EQ(server.requests()[0].target,
            fmt::format("/x/none-{}/{}.gz", read_log_upload_state(setup.state_path()).machine,
                        app_log_file_name(run_stamp())));
  EXPECT_EQ(server.requests()[0].header("X-Ostrel-Outcome"), "panic");

  hook(panic_on("frame-processor", false));
  EXPECT_FALSE(server.wait_for_requests(2, std::chrono::milliseconds(500)));

  // The main thread's panic sends again (the log grew by its line) and
  // returns once that upload has ended.
  std::thread([&] { hook(panic_on("main", true)); }).join();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(setup.calls, (std::vector<std::string>{"velket-worker", "frame-processor", "main"}));
  EXPECT_EQ(waits.seen(), (std::vector<int64_t>{5000})) << "only the main thread waits";
}

TEST(CrashReport, MainThreadWaitsAtMostFiveSeconds) {
  CrashSetup setup("CrashReportWait", true);
  LoopbackHttpServer silent([](const LoopbackHttpServer::Request&) { return std::optional<int>(); });
  RecordedWaits waits;
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(silent.url("/x")), waits.clock());
  hook(panic_on("main", true));
  EXPECT_EQ(waits.seen(), (std::vector<int64_t>{5000})) << "one wait, its deadline five seconds on";
  EXPECT_TRUE(silent.wait_for_requests(1, hang_limit));
  // Leaving, the server closes the connection and the left-behind upload ends.
}

TEST(CrashReport, TheMainThreadsWaitEndsAtItsDeadlineOrWithTheUpload) {
  struct Case {
    const char* name;
    bool upload_ends;     // the done message is sent
    bool thread_gone;     // the upload thread ends without a word
    bool deadline_close;  // 200 ms away; otherwise an hour
  };
  const Case cases[] = {
      {"the upload hangs", false, false, true},
      {"the upload ends", true, false, false},
      {"the upload thread is gone", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = chan::unbounded<PanicUploadDone>();
    std::optional<chan::Sender<PanicUploadDone>> upload(std::move(tx));
    if (c.upload_ends) upload->send(PanicUploadDone{});
    if (c.thread_gone) upload.reset();
    const auto start = Clock::now();
    const auto limit = c.deadline_close ? Clock::duration(std::chrono::milliseconds(200))
                                        : Clock::duration(std::chrono::hours(1));
    EXPECT_TRUE(returns_without_hanging([&] { wait_for_panic_upload(rx, start + limit); }, [&] { upload.reset(); }))
        << "the wait did not return: it hangs";
    if (c.deadline_close) {
      EXPECT_GE(Clock::now() - start, limit) << "the upload is given its time";
    }
  }
}

TEST(CrashReport, AWorkerPanicDoesNotWait) {
  CrashSetup setup("CrashReportNoWait", true);
  LoopbackHttpServer silent([](const LoopbackHttpServer::Request&) { return std::optional<int>(); });
  RecordedWaits waits;
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(silent.url("/x")), waits.clock());
  hook(panic_on("velket-worker", false));
  EXPECT_TRUE(silent.wait_for_requests(1, hang_limit));
  EXPECT_TRUE(waits.seen().empty()) << "the worker's panic returned without waiting for its upload";
}

}  // namespace
}  // namespace ostrel::app
