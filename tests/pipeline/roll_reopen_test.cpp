#include "pipeline/roll/roll_reopen.h"

#include "base/chan.h"
#include "pipeline/roll/infrared_sink.h"
#include "records/binary_records.h"
#include "scan_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// The infrared sample of the test rolls at column x, row y: film base with
// two dark specks and a column that was not read.
uint16_t ir_sample(uint32_t x, uint32_t y) {
  if (x == 100) return 0;
  if ((x >= 300 && x < 306 && y >= 20 && y < 26) || (x >= 700 && x < 704 && y >= 400 && y < 410)) return 3000;
  return static_cast<uint16_t>(30000 + (x * 3 + y * 5) % 400);
}

// "ir.raw" as the sink leaves it after `strips` strips.
void write_ir_raw(const std::filesystem::path& folder, uint32_t strips) {
  const uint32_t columns = 512 * strips;
  std::string bytes(records::INFRARED_HEADER_BYTES + 2 * size_t{columns} * H, '\0');
  const auto head = records::encode_infrared_header({columns, H});
  std::memcpy(bytes.data(), head.data(), head.size());
  for (uint32_t x = 0; x < columns; ++x)
    for (uint32_t y = 0; y < H; ++y) {
      const uint16_t v = ir_sample(x, y);
      std::memcpy(bytes.data() + records::INFRARED_HEADER_BYTES + 2 * (size_t{x} * H + y), &v, 2);
    }
  ASSERT_EQ(write_whole_file(folder / "ir.raw", bytes), 0);
}

// The map and summary an uninterrupted sink writes for the first `strips`
// strips of the same channel.
void sink_reference(const std::filesystem::path& folder, uint32_t strips, uint32_t pulse_us) {
  InfraredSinkInputs in;
  in.folder = folder;
  in.height = H;
  in.pulse_us = pulse_us;
  in.files = create_infrared_files(folder, H).value();
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  for (uint32_t i = 0; i < strips; ++i) {
    cv::Mat strip(H, 512, CV_32FC1);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < 512; ++x) {
        const uint16_t v = ir_sample(512 * i + x, y);
        strip.at<float>(static_cast<int>(y), static_cast<int>(x)) = v == 0 ? 0.0f : (v + 0.5f) / 65535.0f;
      }
    tx.send(std::move(strip));
  }
  tx = {};
  ASSERT_TRUE(infrared_sink_thread(std::move(in), std::move(rx)).ok());
}

// A killed scan's infrared channel outlives it in "ir.raw" (here a strip
// further than the scan file); the reopening builds the dust map and its
// summary from it, up to the strips the scan file kept: what an
// uninterrupted scan of those strips writes.
TEST(ReopenRollAfterKill, BuildsTheInfraredMapAgainUpToTheRecoveredWidth) {
  const auto reference = fresh_dir("reopen_ir_reference");
  sink_reference(reference, 2, 1234);
  const auto folder = fresh_dir("reopen_ir_killed");
  killed_scan(folder);
  write_ir_raw(folder, 3);
  ostrel::testing::LogCapture log;
  auto reopened = reopen_roll_after_kill(folder, 1234);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_TRUE(reopened->infrared_map_rebuilt);
  EXPECT_EQ(reopened->infrared_columns, 1024u);
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw.part"));
  const std::string map = file_bytes(folder / "heatmap_ir.raw");
  // The readings come back from 16-bit samples, so a cell may round the
  // other way; none differs by more.
  const std::string sink_map = file_bytes(reference / "heatmap_ir.raw");
  ASSERT_EQ(map.size(), sink_map.size());
  EXPECT_EQ(map.substr(0, records::HEATMAP_HEADER_BYTES), sink_map.substr(0, records::HEATMAP_HEADER_BYTES));
  size_t apart = 0;
  for (size_t i = records::HEATMAP_HEADER_BYTES; i < map.size(); ++i)
    if (std::abs(int(uint8_t(map[i])) - int(uint8_t(sink_map[i]))) > 1) ++apart;
  EXPECT_EQ(apart, 0u) << "cells of the rebuilt map differ from the sink's";
  EXPECT_EQ(file_bytes(folder / "ir.json"), file_bytes(reference / "ir.json"));
  // The specks show in the rebuilt map.
  EXPECT_GT(static_cast<uint8_t>(map[records::HEATMAP_HEADER_BYTES + (302 / 2) * (H / 2) + 22 / 2]), 102);
  EXPECT_EQ(log.matching("again from \"ir.raw\": 1024 columns").size(), 1u);

  // Opened again, the map is there: it is not built a second time.
  auto again = reopen_roll_after_kill(folder, 1234);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->infrared_map_rebuilt);
}

// An "ir.raw" the map cannot come from leaves the roll without a map, says
// why, and still opens the scan.
TEST(ReopenRollAfterKill, AnUnusableInfraredChannelLeavesNoMap) {
  const auto folder = fresh_dir("reopen_ir_unusable");
  killed_scan(folder);
  std::string raw(records::INFRARED_HEADER_BYTES + 2 * 512 * 500, '\0');
  const auto head = records::encode_infrared_header({512, 500});  // another height
  std::memcpy(raw.data(), head.data(), head.size());
  ASSERT_EQ(write_whole_file(folder / "ir.raw", raw), 0);
  ostrel::testing::LogCapture log;
  auto reopened = reopen_roll_after_kill(folder);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  EXPECT_TRUE(reopened->scan_recovered);
  EXPECT_FALSE(reopened->infrared_map_rebuilt);
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw"));
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw.part"));
  EXPECT_EQ(log.matching("is 500 rows high, the scan 1000").size(), 1u);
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
