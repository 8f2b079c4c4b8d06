/*
 * Checks the log line that a fatal signal leaves behind, first as formatted text and then as
 * written by a dying process. The formatting test compares the signal line's stamp with the
 * logger's own. The other tests fork a child that opens a log file, installs the logger and then
 * the signal handlers, and dies; the parent checks which signal killed it and reads the file
 * afterwards. The file is the only way the line gets back, so each case has its own path.
 */
#include "app/log_report.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The formatter returns the number of characters it wrote, and the string is built from that
// length rather than from a terminating zero.
std::string signal_line(int64_t millis, long offset, const char* name, int sig) {
  char buf[512];
  return std::string(buf, log::format_signal_panic_line(buf, sizeof buf, millis, offset, name, sig));
}

TEST(FatalSignal, LineMatchesTheLoggersStamp) {
  // Local time as the logger writes it, from strftime, against the handler's
  // own calendar arithmetic over a spread of instants.
  for (int64_t seconds : {int64_t{0}, int64_t{951'782'400}, int64_t{951'868'799}, int64_t{1'798'761'599},
                          int64_t{4'102'444'800}, int64_t{1'766'000'000}}) {
    // 7 shows the padding to three digits (.007), and 999 that milliseconds never round up into
    // the next second.
    for (int millis : {0, 7, 999}) {
      const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(seconds) +
                                                              std::chrono::milliseconds(millis));
      const std::time_t t = static_cast<std::time_t>(seconds);
      std::tm tm{};
      localtime_r(&t, &tm);
      // The offset is the one in force at that very instant, so the comparison holds in any time
      // zone, on either side of a clock change.
      EXPECT_EQ(signal_line(seconds * 1000 + millis, tm.tm_gmtoff, "velket-worker", SIGSEGV),
                log::format_log_timestamp(when) + " ERROR thread 'velket-worker' panicked at <signal>: SIGSEGV\n")
          << seconds;
    }
  }
  EXPECT_EQ(signal_line(0, 0, "main", SIGFPE), "1970-01-01 00:00:00.000 ERROR thread 'main' panicked at <signal>: SIGFPE\n");
  // 951,825,600 s is 11,016 and a half days: 10,957 days reach 1 January 2000, 59 more reach 29
  // February, and the half day gives 12:00.
  EXPECT_EQ(signal_line(951'825'600'123, 0, "x", SIGBUS),
            "2000-02-29 12:00:00.123 ERROR thread 'x' panicked at <signal>: SIGBUS\n");
}

TEST(FatalSignal, HandlerWritesOnePanicLineAndTheSignalStillKills) {
  // Forked children, not re-run ones: a re-run would repeat the checks of the
  // earlier cases before their files exist.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path dir = fs::path(OSTREL_TEST_OUT) / "FatalSignal";
  fs::create_directories(dir);
  struct Case {
    int sig;
    const char* name;
  };
  for (const Case c : {Case{SIGABRT, "SIGABRT"}, Case{SIGSEGV, "SIGSEGV"}, Case{SIGBUS, "SIGBUS"},
                       Case{SIGFPE, "SIGFPE"}, Case{SIGILL, "SIGILL"}}) {
    const fs::path path = dir / (std::string(c.name) + ".log");
    // A log left by an earlier run could otherwise satisfy the checks below if the child failed to
    // write its own.
    fs::remove(path);
    // The child must die of the signal itself; a handler that logged and then exited with a status
    // would fail here.
    EXPECT_EXIT(
        {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
          if (!log::install_logger(fd)) log::replace_log_file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
          log::install_fatal_signal_log_lines();
          std::raise(c.sig);
        },
        ::testing::KilledBySignal(c.sig), "");
    const auto text = read_whole_file(path);
    ASSERT_TRUE(text) << c.name;
    const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ERROR thread '[^']+' panicked at <signal>: )" +
                          std::string(c.name) + "\n");
    // The match spans the whole file, so a second line or stray text fails it.
    EXPECT_TRUE(std::regex_match(*text, line)) << *text;
    EXPECT_EQ(app::log_outcome(*text).outcome, "panic");
  }
}

// Deep enough to run off any thread's stack; the array keeps each frame
// large and the addition after the call keeps it from becoming a loop.
int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  // At 4 KiB or more a frame, 2 MiB hold fewer than 512 calls.
  if (depth == 1 << 30) return 0;  // never reached: 2 MiB run out long before
  return recurse(depth + 1) + frame[0];
}

TEST(FatalSignal, AStackOverflowOnAThreadIsLogged) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path path = fs::path(OSTREL_TEST_OUT) / "FatalSignal" / "overflow.log";
  fs::create_directories(path.parent_path());
  // An overflowed stack has no room for a handler's frame, so the line can appear only if the
  // handler runs on a separate stack.
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (!log::install_logger(fd)) log::replace_log_file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        log::install_fatal_signal_log_lines();
        auto t = spawn_named(ThreadSpec{"deep-recursion"}, [] { std::_Exit(recurse(0)); });
        if (t.ok()) t->join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto text = read_whole_file(path);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(" ERROR thread 'deep-recursion' panicked at <signal>: SIGSEGV\n"), std::string::npos) << *text;
}

TEST(FatalSignal, APanicsAbortIsNotReportedTwice) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path path = fs::path(OSTREL_TEST_OUT) / "FatalSignal" / "terminate.log";
  fs::create_directories(path.parent_path());
  // The panic ends in abort, which raises SIGABRT with the signal handlers installed. The panic
  // hook has already logged by then, so the handler must add nothing while the process still dies
  // of that signal. The last argument is matched against the child's standard error.
  EXPECT_EXIT(
      {
        install_process_panic_handling();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (!log::install_logger(fd)) log::replace_log_file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        set_panic_hook(log::logging_panic_hook(take_panic_hook()));
        log::install_fatal_signal_log_lines();
        std::thread([] { panic("boom"); }).join();  // std::thread: no wrapper catches, so terminate runs
      },
      ::testing::KilledBySignal(SIGABRT), "boom");
  const auto text = read_whole_file(path);
  ASSERT_TRUE(text);
  // One newline means one record; the next two checks show that it is the panic's own, with its
  // message, and not a signal line.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << *text;
  EXPECT_NE(text->find("' panicked at "), std::string::npos) << *text;
  EXPECT_NE(text->find(": boom\n"), std::string::npos) << *text;
}

}  // namespace
}  // namespace ostrel
