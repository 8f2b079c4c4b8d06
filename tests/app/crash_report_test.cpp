#include "app/crash_report.h"

#include "base/file_io.h"
#include "base/log_files.h"
#include "base/thread.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::LoopbackHttpServer;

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
    const auto deadline = Clock::now() + std::chrono::seconds(20);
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

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(CrashReport, SharingOffOrNeverAskedSendsNothing) {
  for (const std::optional<bool> send : {std::optional<bool>(false), std::optional<bool>()}) {
    CrashSetup setup("CrashReportOff", send);
    LoopbackHttpServer server;
    PanicHook hook = crash_report_hook(setup.previous(), setup.source(server.url("/x")));
    const auto start = Clock::now();
    hook(panic_on("main", true));
    hook(panic_on("worker", false));
    EXPECT_LT(seconds_since(start), 1.0);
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
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(server.url("/x")));

  hook(panic_on("velket-worker", false));
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(20)));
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
}

TEST(CrashReport, MainThreadWaitsAtMostFiveSeconds) {
  CrashSetup setup("CrashReportWait", true);
  LoopbackHttpServer silent([](const LoopbackHttpServer::Request&) { return std::optional<int>(); });
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(silent.url("/x")));
  const auto start = Clock::now();
  hook(panic_on("main", true));
  const double waited = seconds_since(start);
  EXPECT_TRUE(silent.wait_for_requests(1, std::chrono::seconds(1)));
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 7.0);
  // Leaving, the server closes the connection and the left-behind upload ends.
}

TEST(CrashReport, AWorkerPanicDoesNotWait) {
  CrashSetup setup("CrashReportNoWait", true);
  LoopbackHttpServer silent([](const LoopbackHttpServer::Request&) { return std::optional<int>(); });
  PanicHook hook = crash_report_hook(setup.previous(), setup.source(silent.url("/x")));
  const auto start = Clock::now();
  hook(panic_on("velket-worker", false));
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_TRUE(silent.wait_for_requests(1, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace ostrel::app
