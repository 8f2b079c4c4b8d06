/*
 * Tests the run log on real folders: the header line, the folder and file that opening makes, the
 * thinning out of old runs, and how the application's log follows the library. The tests of
 * opening use folders under OSTREL_TEST_OUT, each cleared first so that leftovers cannot count.
 * The last test goes through the process-wide logger and the cached library location, which
 * outlive a test, so it works under a temporary home and drops its sink and the cached location at
 * the end.
 */
#include "library/run_log.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/log_files.h"
#include "library/location.h"

#include <fmt/format.h>
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

const std::regex header_pattern(
    R"(# ostrel 2\.1\.0 \(2\.1\.0-0-gc2a1368, linux x86_64\) log, started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d[+-]\d{4}\n)");

TEST(RunLog, HeaderLine) {
  EXPECT_EQ(log_header_line("2026-12-16 08:42:40+0100"),
            "# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log, started 2026-12-16 08:42:40+0100\n");
  EXPECT_TRUE(std::regex_match(log_header_line(header_timestamp()), header_pattern));
}

TEST(RunLog, OpeningCreatesTheFolderWritesTheHeaderAndAppendsOnReopening) {
  const fs::path library = fs::path(OSTREL_TEST_OUT) / "run_log_library" / "nested";
  fs::remove_all(library.parent_path());
  auto first = open_run_log_file_in(library);
  ASSERT_TRUE(first.ok()) << fmt::format("{:#}", first.error());
  // Holds only while run_stamp() gives the same value at every call in a process; the reopening
  // below relies on that too.
  EXPECT_EQ(first->path, library / "logs" / (run_stamp() + "-ostrel.log"));
  ASSERT_EQ(write_all(first->file.get(), "line one\n"), 0);

  auto second = open_run_log_file_in(library);  // the same run: the same file
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->path, first->path);
  const std::string text = read_whole_file(first->path).value_or("");
  const auto split = text.find("line one\n");
  ASSERT_NE(split, std::string::npos) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, split), header_pattern)) << text;
  // 9 is the length of "line one\n", so the rest must be exactly one more header; truncating on
  // reopening would have lost the line itself.
  EXPECT_TRUE(std::regex_match(text.substr(split + 9), header_pattern)) << text;
}

TEST(RunLog, OpeningThinsTheFolderOutToTheNewestRuns) {
  const fs::path library = fs::path(OSTREL_TEST_OUT) / "run_log_pruning";
  fs::remove_all(library);
  fs::create_directories(library / "logs");
  // 50 older runs, plus the one opened now: the oldest run goes with its firmware log.
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(write_whole_file(library / "logs" / fmt::format("20010101-0000{:02}-ostrel.log", i), "x"), 0);
  }
  // These two share the stamps of runs 0 and 1. There are now 52 files but 50 runs, so a limit
  // that counted files would take run 1's logs as well.
  ASSERT_EQ(write_whole_file(library / "logs" / "20010101-000000-velket-000000010000000200000003.log", "x"), 0);
  ASSERT_EQ(write_whole_file(library / "logs" / "20010101-000001-velket-000000010000000200000003.log", "x"), 0);
  auto opened = open_run_log_file_in(library);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(fs::exists(library / "logs" / "20010101-000000-ostrel.log"));
  EXPECT_FALSE(fs::exists(library / "logs" / "20010101-000000-velket-000000010000000200000003.log"));
  EXPECT_TRUE(fs::exists(library / "logs" / "20010101-000001-ostrel.log"));
  EXPECT_TRUE(fs::exists(library / "logs" / "20010101-000001-velket-000000010000000200000003.log"));
  EXPECT_TRUE(fs::exists(opened->path));
}

TEST(RunLog, AFolderThatCannotBeCreatedIsAnError) {
  const fs::path library = fs::path(OSTREL_TEST_OUT) / "run_log_blocked";
  fs::remove_all(library);
  fs::create_directories(library);
  // A plain file named "logs" makes creating the folder fail with ENOTDIR, which is 20 on Linux.
  ASSERT_EQ(write_whole_file(library / "logs", "a file where the folder should be"), 0);
  auto opened = open_run_log_file_in(library);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(fmt::format("{:#}", opened.error()),
            "cannot create " + (library / "logs").string() + ": Not a directory (os error 20)");
}

// The library move closes the log and reopens it in the library's new place.
TEST(RunLog, ReopeningFollowsTheLibraryOrFallsBackToStandardError) {
  const ostrel::testing::TempHome temp_home("run_log_reopen");
  const fs::path home = temp_home.path();
  // Must come after the temporary home is set up, or a location cached earlier would still be
  // used.
  reset_library_location_cache();
  log::set_stderr_enabled(false);
  if (!log::logger_installed()) {
    ASSERT_TRUE(log::install_logger(-1));
  }
  std::vector<std::string> lines;
  // Drops the first 24 characters, so that a kept line starts at its level, as in "WARN  no log
  // file".
  const int sink = log::add_sink([&](std::string_view line, const log::Record&) { lines.emplace_back(line.substr(24)); });

  reopen_log_file();
  const fs::path first = home / ".ostrel" / "logs" / app_log_file_name(run_stamp());
  ASSERT_GE(log::log_file_descriptor(), 0);
  reopen_log_file();  // the same library and run: a second header in the same file
  std::string text = read_whole_file(first).value_or("");
  // Each header holds one '#', so two mean two headers; a '#' in the home's path would upset the
  // count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '#'), 2) << text;
  EXPECT_NE(text.find("INFO  log file: " + first.string() + "\n"), std::string::npos) << text;

  const fs::path drive = home / "drive";
  ASSERT_TRUE(set_library_location(drive).ok());
  reopen_log_file();
  const fs::path moved = drive / "logs" / app_log_file_name(run_stamp());
  EXPECT_TRUE(fs::exists(moved));
  log::write_to_log_file("probe\n");
  EXPECT_NE(read_whole_file(moved).value_or("").find("probe\n"), std::string::npos);

  // Only the marker file goes, the folder stays: without the marker the library counts as
  // unavailable.
  fs::remove(drive / ".ostrel-library");  // the drive is gone
  reopen_log_file();
  EXPECT_EQ(log::log_file_descriptor(), -1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "WARN  no log file (The Ostrel library at " + drive.string() +
                              " is not available. Connect its drive, or choose another library folder in the About "
                              "window (Ctrl+/).); logging to stderr only");
  // The sink writes into the local vector above, so it must go before that does.
  log::remove_sink(sink);
  reset_library_location_cache();
}

}  // namespace
}  // namespace ostrel::library
