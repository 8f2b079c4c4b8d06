#include "pipeline/roll/roll_reopen.h"

#include "scan_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ostrel::pipeline {
namespace {

using namespace testing;

constexpr uint32_t H = 1000;

// A roll folder as a killed scan leaves it: two whole strips and part of a
// third in a file never finalised, and the dust map still under its
// temporary name.
void killed_scan(const std::filesystem::path& folder) {
  const auto path = folder / "image.tiff";
  auto state = open_scan_writer_state(path, create_scan_file(path, H).value(), {}).value();
  for (uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(write_strip_tiles(state, pattern_strip(i, H)).ok());
  state.fault = [n = 0](ScanWrite) mutable { return n++ >= 1 ? EIO : 0; };  // killed after one more tile
  ASSERT_FALSE(write_strip_tiles(state, pattern_strip(2, H)).ok());
  std::ofstream(folder / "heatmap_ir.raw.part") << std::string(300, 'm');
}

TEST(ReopenRollAfterKill, KeepsEveryWholeStripAndRemovesTheUnfinishedDustMap) {
  const auto reference = fresh_dir("reopen_reference") / "image.tiff";
  write_pattern_roll(reference, H, 2);
  const auto folder = fresh_dir("reopen_killed");
  killed_scan(folder);
  ostrel::testing::LogCapture log;
  auto reopened = reopen_roll_after_kill(folder);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_TRUE(reopened->scan_recovered);
  EXPECT_EQ(reopened->strips, 2u);
  EXPECT_TRUE(reopened->unfinished_map_removed);
  EXPECT_EQ(reopened->unfinished_map_bytes, 300u);
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw.part"));
  EXPECT_TRUE(file_bytes(folder / "image.tiff") == file_bytes(reference));
  EXPECT_EQ(log.matching("was cut short; all its 2 whole strips were kept").size(), 1u);
  EXPECT_EQ(log.matching("removed the unfinished dust map \"heatmap_ir.raw.part\" (300 bytes)").size(), 1u);

  // Opened again: nothing left to do, nothing logged.
  ostrel::testing::LogCapture again_log;
  auto again = reopen_roll_after_kill(folder);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->scan_recovered);
  EXPECT_FALSE(again->unfinished_map_removed);
  EXPECT_EQ(again->strips, 2u);
  EXPECT_TRUE(again_log.lines().empty());
}

// Only a regular file of that exact name goes; a folder without a scan file
// is not touched at all.
TEST(ReopenRollAfterKill, LeavesWhatIsNotAnUnfinishedMap) {
  const auto folder = fresh_dir("reopen_others");
  std::ofstream(folder / "heatmap_ir.raw") << "done";
  std::ofstream(folder / "target") << "not ours";
  std::filesystem::create_symlink(folder / "target", folder / "heatmap_ir.raw.part");
  auto no_scan = reopen_roll_after_kill(folder);
  ASSERT_TRUE(no_scan.ok());
  EXPECT_FALSE(no_scan->unfinished_map_removed);
  write_pattern_roll(folder / "image.tiff", H, 1);
  auto with_scan = reopen_roll_after_kill(folder);
  ASSERT_TRUE(with_scan.ok()) << with_scan.error().message;
  EXPECT_FALSE(with_scan->unfinished_map_removed);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "heatmap_ir.raw.part"));
  EXPECT_TRUE(std::filesystem::exists(folder / "heatmap_ir.raw"));
  EXPECT_EQ(with_scan->strips, 1u);
}

}  // namespace
}  // namespace ostrel::pipeline
