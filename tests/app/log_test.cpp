#include "base/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::log {
namespace {

TEST(LogLevel, OstrelLogChoosesTheLimitByTheWholeValueIgnoringCase) {
  struct Case {
    std::optional<std::string> value;
    Level limit;
  };
  const std::vector<Case> cases = {
      {std::nullopt, Level::info}, {"off", Level::off},     {"OFF", Level::off},      {"error", Level::error},
      {"Warn", Level::warn},       {"INFO", Level::info},   {"debug", Level::debug},  {"DeBuG", Level::debug},
      {"trace", Level::trace},     {"warning", Level::info}, {" warn", Level::info},  {"warn ", Level::info},
      {"", Level::info},           {"5", Level::info},       {"debug\n", Level::info}, {"\xff", Level::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_limit_from(c.value), c.limit) << (c.value ? "'" + *c.value + "'" : "(unset)");
  }
}

TEST(LogLine, OwnTargetsOmitTheTargetAndOthersShowIt) {
  struct Case {
    Level level;
    std::string target;
    std::string line;
  };
  const std::string stamp = "2026-12-16 08:42:40.123";
  const std::vector<Case> cases = {
      {Level::info, "ostrel", "2026-12-16 08:42:40.123 INFO  hello"},
      {Level::warn, "ostrel::logging", "2026-12-16 08:42:40.123 WARN  hello"},
      {Level::error, "ostrel::scanners::velket", "2026-12-16 08:42:40.123 ERROR hello"},
      {Level::debug, "ostrel::a", "2026-12-16 08:42:40.123 DEBUG hello"},
      {Level::trace, "ostrel", "2026-12-16 08:42:40.123 TRACE hello"},
      {Level::warn, "wgpu_core::device", "2026-12-16 08:42:40.123 WARN  wgpu_core::device: hello"},
      {Level::error, "ostrelx", "2026-12-16 08:42:40.123 ERROR ostrelx: hello"},
      {Level::error, "nusb", "2026-12-16 08:42:40.123 ERROR nusb: hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(stamp, c.level, c.target, "hello"), c.line);
}

TEST(LogLevel, ForeignRecordsPassOnlyAtErrorAndWarnWhateverTheLimit) {
  const Level saved = max_level();
  struct Case {
    Level limit;
    Level level;
    std::string target;
    bool passes;
  };
  const std::vector<Case> cases = {
      {Level::trace, Level::info, "nusb::platform", false}, {Level::trace, Level::warn, "nusb::platform", true},
      {Level::trace, Level::trace, "ostrel::a", true},      {Level::info, Level::debug, "ostrel", false},
      {Level::warn, Level::info, "ostrel", false},          {Level::warn, Level::warn, "ostrel", true},
      {Level::off, Level::error, "ostrel", false},          {Level::off, Level::error, "nusb", false},
      {Level::error, Level::warn, "nusb", false},
  };
  for (const auto& c : cases) {
    set_max_level(c.limit);
    EXPECT_EQ(enabled(c.level, c.target), c.passes)
        << level_name(c.limit) << " " << level_name(c.level) << " " << c.target;
  }
  set_max_level(saved);
}

TEST(LogLevel, ADisabledCallFormatsNothing) {
  const Level saved = max_level();
  set_max_level(Level::warn);
  int formatted = 0;
  auto counted = [&] {
    ++formatted;
    return 1;
  };
  OSTREL_INFO("ostrel", "{}", counted());
  OSTREL_DEBUG("ostrel", "{}", counted());
  EXPECT_EQ(formatted, 0);
  OSTREL_WARN("ostrel", "{}", counted());
  EXPECT_EQ(formatted, 1);
  set_max_level(saved);
}

TEST(LogTime, StampsUseLocalTimeAndCutTheMilliseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // 2026-12-16 08:42:40 UTC and 999.9 ms.
  const system_clock::time_point when = system_clock::from_time_t(1797410560) + microseconds(999'900);
  EXPECT_EQ(format_log_timestamp(when), "2026-12-16 08:42:40.999");
  EXPECT_EQ(format_log_timestamp(system_clock::from_time_t(1797410560) + milliseconds(7)), "2026-12-16 08:42:40.007");
  setenv("TZ", "CET-1", 1);
  tzset();
  EXPECT_EQ(format_log_timestamp(system_clock::from_time_t(1797410560)), "2026-12-16 09:42:40.000");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(log_timestamp().size(), 23u);
}

TEST(LogEscape, ControlCharactersInOutsideTextCannotForgeALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain name ä", "plain name ä"},
      {"a\nb", "a\\nb"},
      {"evil\r\n2026-01-01 00:00:00.000 ERROR forged", "evil\\r\\n2026-01-01 00:00:00.000 ERROR forged"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"tab\there", "tab\\there"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_outside_text(c.in), c.out);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Installs the process's logger (once per process) with a file, and checks
// what reaches the file and what the panic hook writes there.
TEST(LogFile, InstalledLoggerWritesLinesAndPanicsIntoItsFile) {
  const std::string path = std::string(OSTREL_TEST_OUT) + "/log_file_test.log";
  const std::string path2 = std::string(OSTREL_TEST_OUT) + "/log_file_test_2.log";
  ::unlink(path.c_str());
  ::unlink(path2.c_str());
  set_stderr_enabled(false);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Another test of this process may have installed it already.
  if (logger_installed()) replace_log_file(fd);
  else EXPECT_TRUE(install_logger(fd));
  ASSERT_TRUE(logger_installed());
  EXPECT_EQ(log_file_descriptor(), fd);

  // A second installation changes nothing and closes the file it was given.
  const int extra = ::open(path2.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  EXPECT_FALSE(install_logger(extra));
  EXPECT_EQ(log_file_descriptor(), fd);
  EXPECT_EQ(::fcntl(extra, F_GETFD), -1);

  const Level saved = max_level();
  set_max_level(Level::info);
  OSTREL_INFO("ostrel::logging", "first {}", 1);
  OSTREL_DEBUG("ostrel::logging", "dropped");
  OSTREL_WARN("nusb::platform", "foreign");
  OSTREL_INFO("nusb::platform", "foreign info is dropped");

  // Panics reach the file even with everything switched off, and the
  // previous hook runs after.
  set_max_level(Level::off);
  std::vector<std::string> previous_saw;
  PanicHook hook = logging_panic_hook([&](const PanicInfo& info) { previous_saw.push_back(info.message); });
  hook(PanicInfo{"<unnamed>", "src/x.cpp:12:7", "boom", false});
  EXPECT_EQ(previous_saw, std::vector<std::string>{"boom"});

  close_log_file();
  EXPECT_EQ(log_file_descriptor(), -1);
  set_max_level(Level::info);
  OSTREL_INFO("ostrel", "after the file was closed");
  set_max_level(saved);

  std::istringstream lines(read_file(path));
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l.substr(24));  // after the time stamp
  const std::vector<std::string> want = {
      "INFO  first 1",
      "WARN  nusb::platform: foreign",
      "ERROR thread '<unnamed>' panicked at src/x.cpp:12:7: boom",
  };
  EXPECT_EQ(got, want);
}

TEST(LogFile, PanicLineNamesThreadPlaceAndMessage) {
  EXPECT_EQ(panic_log_line("2026-12-16 08:42:40.123", PanicInfo{"main", "a.cpp:1:2", "frame 3 is missing", true}),
            "2026-12-16 08:42:40.123 ERROR thread 'main' panicked at a.cpp:1:2: frame 3 is missing\n");
}

}  // namespace
}  // namespace ostrel::log
