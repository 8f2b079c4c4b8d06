#include "base/log_files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(LogFileNames, ClassifyTellsRunLogsFirmwareLogsAndOthers) {
  struct Case {
    std::string name;
    std::optional<LogFileName> want;
  };
  const auto app = [](const char* s) { return LogFileName{s, LogFileKind::app}; };
  const auto fw = [](const char* s) { return LogFileName{s, LogFileKind::firmware}; };
  const std::vector<Case> cases = {
      {"20261216-084240-ostrel.log", app("20261216-084240")},
      {"20261216-084240-velket-0000ABCD00000001DEADBEEF.log", fw("20261216-084240")},
      {"20261216-084240-velket-.log", fw("20261216-084240")},
      {"99999999-999999-ostrel.log", app("99999999-999999")},  // no date check
      {"20261216-084240-ostrel.log.1", std::nullopt},
      {"20261216-084240-ostrez.log", std::nullopt},
      {"20261216-084240-OSTREL.log", std::nullopt},
      {"20261216-084240-VELKET-x.log", std::nullopt},
      {"2026121-0842400-ostrel.log", std::nullopt},
      {"2026121a-084240-ostrel.log", std::nullopt},
      {"20261216_084240-ostrel.log", std::nullopt},
      {"20261216-084240", std::nullopt},
      {"20261216-084240-velket", std::nullopt},
      {"20261216-084240-velket-x.txt", std::nullopt},
      {"20261216-084240-velketx.log", std::nullopt},
      {"20261216-084240-ostrel.lo", std::nullopt},
      {"short.log", std::nullopt},
      {"", std::nullopt},
      {"20261216-08424\xc3\xa4-ostrel.log", std::nullopt},  // byte 15 inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(classify_log_file_name(c.name), c.want) << c.name;
}

std::vector<LogFileEntry> runs(int count, int first_second = 0) {
  std::vector<LogFileEntry> entries;
  for (int i = 0; i < count; ++i) {
    const std::string stamp = fmt::format("20260101-00{:04}", first_second + i);
    entries.push_back({stamp, LogFileKind::app, app_log_file_name(stamp)});
  }
  return entries;
}

std::vector<std::string> names(std::vector<fs::path> paths) {
  std::vector<std::string> out;
  for (auto& p : paths) out.push_back(p.string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogPruning, KeepsTheFiftyNewestRunsWithTheirFirmwareLogs) {
  struct Case {
    std::string what;
    std::vector<LogFileEntry> entries;
    std::vector<std::string> doomed;
  };
  auto with_firmware = [](std::vector<LogFileEntry> e, const char* stamp) {
    e.push_back({stamp, LogFileKind::firmware, fmt::format("{}-velket-X.log", stamp)});
    return e;
  };
  auto twice = [](std::vector<LogFileEntry> e) {
    auto copy = e;
    e.insert(e.end(), copy.begin(), copy.end());
    return e;
  };
  std::vector<LogFileEntry> many_firmware;
  for (int i = 0; i < 80; ++i) {
    const std::string stamp = fmt::format("20250101-00{:04}", i);
    many_firmware.push_back({stamp, LogFileKind::firmware, stamp + "-velket-A.log"});
  }
  const std::vector<Case> cases = {
      {"50 runs: nothing", runs(50), {}},
      {"51 runs: the oldest", runs(51), {"20260101-000000-ostrel.log"}},
      {"53 runs: the three oldest",
       runs(53),
       {"20260101-000000-ostrel.log", "20260101-000001-ostrel.log", "20260101-000002-ostrel.log"}},
      {"old firmware log goes with its run",
       with_firmware(runs(51), "20260101-000000"),
       {"20260101-000000-ostrel.log", "20260101-000000-velket-X.log"}},
      {"firmware log at the threshold stays", with_firmware(runs(51), "20260101-000001"),
       {"20260101-000000-ostrel.log"}},
      {"firmware log older than every run goes", with_firmware(runs(50), "20190101-000000"), {}},
      {"firmware log older than the threshold goes", with_firmware(runs(51), "20190101-000000"),
       {"20190101-000000-velket-X.log", "20260101-000000-ostrel.log"}},
      {"firmware logs alone never count", many_firmware, {}},
      {"repeated stamps are one run", twice(runs(50)), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(log_files_to_prune(c.entries)), c.doomed) << c.what;
}

TEST(LogPruning, PrunesAFolderOnDisk) {
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "log_pruning";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto touch = [&](const std::string& name) { std::ofstream(folder / name) << "x"; };
  for (const auto& e : runs(52)) touch(e.path.string());
  touch("20260101-000000-velket-0000000A0000000B0000000C.log");
  touch("20260101-000000-ostrel.log.old");  // not a log: stays
  touch("notes.txt");
  fs::create_directories(folder / "20260101-000001-velket-dir.log");  // a folder named like a log

  prune_log_folder(folder);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // 50 run logs, the two files that are not logs, and the folder, which only
  // files are deleted.
  ASSERT_EQ(left.size(), 50u + 3u);
  EXPECT_EQ(left[0], "20260101-000000-ostrel.log.old");
  EXPECT_EQ(left[1], "20260101-000001-velket-dir.log");
  EXPECT_EQ(left[2], "20260101-000002-ostrel.log");
  EXPECT_EQ(left.back(), "notes.txt");
}

TEST(RunStamp, FormatsLocalTimeAndStaysTheSameForTheRun) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_run_stamp(1797410560), "20261216-084240");
  unsetenv("TZ");
  tzset();
  const std::string first = run_stamp();
  EXPECT_EQ(first.size(), 15u);
  EXPECT_TRUE(classify_log_file_name(app_log_file_name(first)).has_value());
  EXPECT_EQ(&run_stamp(), &run_stamp());
  EXPECT_EQ(run_stamp(), first);
}

}  // namespace
}  // namespace ostrel
