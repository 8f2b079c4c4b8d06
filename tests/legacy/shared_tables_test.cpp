// The process's one tables cell. Each test runs in a child process of its
// own, so that the cell starts empty there.
#include "legacy/tables/loader.h"

#include "support/log_capture.h"
#include "test_bundle.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

namespace ostrel::legacy::testing {
namespace {

using ostrel::testing::LogCapture;

// Two threads ask for the tables at the same moment; prints what they saw.
void ask_from_two_threads(const std::filesystem::path& path) {
  ::setenv("OSTREL_LEGACY_TABLES", path.c_str(), 1);
  LogCapture capture;
  const LegacyTables* seen[2] = {nullptr, nullptr};
  std::latch start(2);
  std::thread first([&] {
    start.arrive_and_wait();
    seen[0] = shared_legacy_tables();
  });
  std::thread second([&] {
    start.arrive_and_wait();
    seen[1] = shared_legacy_tables();
  });
  first.join();
  second.join();
  std::fprintf(stderr, "lines=%zu loaded=%d same=%d again=%d\n", capture.lines().size(), seen[0] != nullptr,
               seen[0] == seen[1], shared_legacy_tables() == seen[0]);
  std::_Exit(0);
}

// Asks while the file is missing, writes it, and asks again.
void ask_before_and_after_repair(const std::filesystem::path& path, const std::string& text) {
  ::setenv("OSTREL_LEGACY_TABLES", path.c_str(), 1);
  LogCapture capture;
  const LegacyTables* before = shared_legacy_tables();
  write_test_file(path.filename().string(), text);
  const LegacyTables* after = shared_legacy_tables();
  std::fprintf(stderr, "lines=%zu before=%d after=%d\n", capture.lines().size(), before == nullptr, after == nullptr);
  std::_Exit(0);
}

TEST(SharedLegacyTables, TwoThreadsAskingAtOnceLoadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto path = write_test_file("shared.json", full_test_bundle_text());
  EXPECT_EXIT(ask_from_two_threads(path), ::testing::ExitedWithCode(0), "lines=1 loaded=1 same=1 again=1");
}

TEST(SharedLegacyTables, AFailedLoadIsNotTriedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto path = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / "repaired.json";
  std::filesystem::remove(path);
  EXPECT_EXIT(ask_before_and_after_repair(path, full_test_bundle_text()), ::testing::ExitedWithCode(0),
              "lines=1 before=1 after=1");
}

}  // namespace
}  // namespace ostrel::legacy::testing
