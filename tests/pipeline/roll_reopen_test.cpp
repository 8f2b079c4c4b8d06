#include "pipeline/roll/roll_reopen.h"

#include "base/chan.h"
#include "pipeline/capture/strip_pipeline.h"
#include "pipeline/roll/infrared_sink.h"
#include "pipeline/roll/scan_strip_sink.h"
#include "records/binary_records.h"
#include "scan_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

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

// The map and summary an uninterrupted sink writes for the first `columns`
// columns of the same channel, the last strip short when they are not a
// whole number of strips.
void sink_reference_columns(const std::filesystem::path& folder, uint32_t columns, uint32_t pulse_us) {
  InfraredSinkInputs in;
  in.folder = folder;
  in.height = H;
  in.pulse_us = pulse_us;
  in.files = create_infrared_files(folder, H).value();
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  for (uint32_t i = 0; 512 * i < columns; ++i) {
    const uint32_t width = std::min<uint32_t>(512, columns - 512 * i);
    cv::Mat strip(H, static_cast<int>(width), CV_32FC1);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint16_t v = ir_sample(512 * i + x, y);
        strip.at<float>(static_cast<int>(y), static_cast<int>(x)) = v == 0 ? 0.0f : (v + 0.5f) / 65535.0f;
      }
    tx.send(std::move(strip));
  }
  tx = {};
  ASSERT_TRUE(infrared_sink_thread(std::move(in), std::move(rx)).ok());
}

void sink_reference(const std::filesystem::path& folder, uint32_t strips, uint32_t pulse_us) {
  sink_reference_columns(folder, 512 * strips, pulse_us);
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

// A roll cut at the film's end is not a whole number of strips wide (the
// map takes its columns in pairs, and every cut is even): the map made
// again over it reaches its last column, as the sink's own map of those
// columns does, and not only the last whole strip.
TEST(ReopenRollAfterKill, AMapMadeAgainCoversEveryColumnToTheRollsEnd) {
  for (const uint32_t width : {1324u, 1026u, 1534u, 704u, 1536u}) {
    SCOPED_TRACE(::testing::Message() << width << " columns");
    const auto reference = fresh_dir("rebuilt_width_reference");
    sink_reference_columns(reference, width, 0);
    const auto folder = fresh_dir("rebuilt_width");
    write_ir_raw(folder, 3);
    auto rebuilt = rebuild_infrared_map(folder, width, H, 0);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_EQ(rebuilt->width, width);
    const records::ScanExtent roll{width, H};
    const auto map = records::read_heatmap_window(folder / "heatmap_ir.raw", 0, width, roll, INFRARED_LOG);
    ASSERT_TRUE(map.has_value()) << "no map";
    EXPECT_EQ(map->header.scan_width, width) << "the map stops short of the roll's end";
    const std::string made = file_bytes(folder / "heatmap_ir.raw");
    const std::string sink_map = file_bytes(reference / "heatmap_ir.raw");
    ASSERT_EQ(made.size(), sink_map.size()) << "the map holds another number of cells than the sink's";
    EXPECT_EQ(made.substr(0, records::HEATMAP_HEADER_BYTES), sink_map.substr(0, records::HEATMAP_HEADER_BYTES));
    size_t apart = 0;
    for (size_t i = records::HEATMAP_HEADER_BYTES; i < made.size(); ++i)
      if (std::abs(int(uint8_t(made[i])) - int(uint8_t(sink_map[i]))) > 1) ++apart;
    EXPECT_EQ(apart, 0u) << "cells of the map made again differ from the sink's";
  }
  // The speck at columns 700-703, in the short last strip of a 704-column
  // roll, is in its map.
  const auto folder = fresh_dir("rebuilt_width_speck");
  write_ir_raw(folder, 3);
  ASSERT_TRUE(rebuild_infrared_map(folder, 704, H, 0).ok());
  const auto map = records::read_heatmap_window(folder / "heatmap_ir.raw", 0, 704, {704, H}, INFRARED_LOG);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->columns, 352u);
  EXPECT_GT(map->cells[(404 / 2) * map->columns + 701 / 2], 102) << "the last strip's speck is not mapped";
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

// A scan killed at any moment: its infrared channel holds every strip its
// scan file kept, so the dust map built again at the next opening covers
// them all, however far the infrared sink had fallen behind.
constexpr uint32_t KILLED_H = 128;

// The infrared reading of a killed scan at column x, row y: film base with
// a dark speck in every strip.
float killed_ir_reading(uint32_t x, uint32_t y) {
  if (x % 512 >= 250 && x % 512 < 256 && y >= 20 && y < 26) return 3000.5f / 65535.0f;
  return (30000.5f + static_cast<float>((x * 3 + y * 5) % 400)) / 65535.0f;
}

// The scan's strip `index` as the pipeline hands it on: colour and infrared.
cv::Mat killed_scan_strip(uint32_t index) {
  cv::Mat strip(KILLED_H, 512, CV_32FC4);
  for (uint32_t y = 0; y < KILLED_H; ++y)
    for (uint32_t x = 0; x < 512; ++x)
      strip.at<cv::Vec4f>(static_cast<int>(y), static_cast<int>(x)) = {0.4f, 0.5f, 0.6f,
                                                                       killed_ir_reading(index * 512 + x, y)};
  return strip;
}

// Where a scan is killed: once its writer has stored `stored` strips, with
// `more` handed on after them, its infrared sink held since its `stalled`-th
// sync of "ir.raw", as a drive that does not answer holds it.
struct KillPoint {
  uint32_t stored = 0;
  uint32_t more = 0;
  uint32_t stalled = 0;
};

// A child process scans as the window's scan does (the scan's own strip
// sink over a scan file writer and an infrared sink, each strip through the
// pipeline's hand-over) and is killed at the point.
void scan_killed_at(const std::filesystem::path& folder, const KillPoint& kill) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto path = folder / "image.tiff";
    auto layout = create_scan_file(path, KILLED_H);
    if (!layout.ok()) ::_exit(2);
    auto counts = std::make_shared<StripCounts>();
    auto writer =
        start_scan_writer(path, layout.value(), count_stored_strips(counts, layout.value()->levels[0].tile_rows));
    auto files = create_infrared_files(folder, KILLED_H);
    if (!writer.ok() || !files.ok()) ::_exit(3);
    InfraredSinkInputs ir;
    ir.folder = folder;
    ir.height = KILLED_H;
    ir.files = std::move(files).value();
    ir.sync_raw = [syncs = std::make_shared<uint32_t>(0), stalled = kill.stalled](int fd) {
      if (++*syncs >= stalled)
        for (;;) ::pause();
      return ::fdatasync(fd);
    };
    auto sink = start_infrared_sink(std::move(ir));
    if (!sink.ok()) ::_exit(4);
    StripPipeline p =
        new_strip_pipeline({}, 0, true,
                           scan_strip_sink(std::make_shared<ScanWriter>(std::move(writer).value()),
                                           std::make_shared<InfraredSink>(std::move(sink).value()), counts),
                           0, "killed");
    for (uint32_t i = 0; i < kill.stored + kill.more; ++i) deliver_strip(p, killed_scan_strip(i));
    while (counts->stored.load() < kill.stored) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::raise(SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the scan ended before it was killed (status " << status << ")";
}

// The order that lets a kill at any moment keep every strip's infrared: a
// strip's infrared is in "ir.raw" before its colour is handed to the scan
// file's writer, so the writer can never store a strip the file lacks.
TEST(ReopenRollAfterKill, EveryStripsInfraredIsInIrRawBeforeItsColourGoesToTheScanFile) {
  const auto folder = fresh_dir("strip_order");
  const auto path = folder / "image.tiff";
  auto layout = create_scan_file(path, KILLED_H);
  ASSERT_TRUE(layout.ok());
  auto counts = std::make_shared<StripCounts>();
  auto writer =
      start_scan_writer(path, layout.value(), count_stored_strips(counts, layout.value()->levels[0].tile_rows));
  ASSERT_TRUE(writer.ok());
  InfraredSinkInputs ir;
  ir.folder = folder;
  ir.height = KILLED_H;
  ir.files = create_infrared_files(folder, KILLED_H).value();
  auto sink = start_infrared_sink(std::move(ir));
  ASSERT_TRUE(sink.ok());
  StripSink strips = scan_strip_sink(std::make_shared<ScanWriter>(std::move(writer).value()),
                                     std::make_shared<InfraredSink>(std::move(sink).value()), counts);
  // At each colour strip handed on: the columns "ir.raw" holds by then.
  auto kept_at_hand_over = std::make_shared<std::vector<uint32_t>>();
  strips.colour = [colour = strips.colour, kept_at_hand_over, raw = folder / "ir.raw"](cv::Mat strip) {
    const std::string head = file_bytes(raw).substr(0, records::INFRARED_HEADER_BYTES);
    const auto header =
        records::decode_infrared_header(std::span(reinterpret_cast<const unsigned char*>(head.data()), head.size()));
    kept_at_hand_over->push_back(header.ok() ? header->width : 0);
    return colour(std::move(strip));
  };
  constexpr uint32_t strip_count = 6;
  {
    StripPipeline p = new_strip_pipeline({}, 0, true, std::move(strips), 0, "order");
    for (uint32_t i = 0; i < strip_count; ++i) deliver_strip(p, killed_scan_strip(i));
  }
  ASSERT_EQ(kept_at_hand_over->size(), strip_count);
  for (uint32_t i = 0; i < strip_count; ++i)
    EXPECT_GE((*kept_at_hand_over)[i], 512 * (i + 1)) << "strip " << i << "'s colour went on before its infrared";
}

TEST(ReopenRollAfterKill, TheDustMapOfAScanKilledAnywhereCoversEveryKeptStrip) {
  // Kill points drawn from a fixed seed, so that every run kills alike.
  std::mt19937 draw(20261225);
  std::vector<KillPoint> kills;
  for (int k = 0; k < 8; ++k) {
    KillPoint kill;
    kill.stored = std::uniform_int_distribution<uint32_t>(STRIPS_PER_SYNC + 1, 6 * STRIPS_PER_SYNC)(draw);
    kill.more = std::uniform_int_distribution<uint32_t>(0, 2)(draw);
    kill.stalled = std::uniform_int_distribution<uint32_t>(1, (kill.stored - 1) / STRIPS_PER_SYNC)(draw);
    kills.push_back(kill);
  }
  // Every scan is killed before anything here runs on the thread pool,
  // which a forked child does not inherit.
  std::vector<std::filesystem::path> folders;
  for (size_t k = 0; k < kills.size(); ++k) {
    folders.push_back(fresh_dir("reopen_killed_anywhere_" + std::to_string(k)));
    scan_killed_at(folders.back(), kills[k]);
    if (HasFatalFailure()) return;
  }
  for (size_t k = 0; k < kills.size(); ++k) {
    const KillPoint& kill = kills[k];
    SCOPED_TRACE(::testing::Message() << "killed with " << kill.stored << " strips stored and " << kill.more
                                      << " more handed on, the infrared sink held at its sync " << kill.stalled);
    const std::filesystem::path& folder = folders[k];
    auto reopened = reopen_roll_after_kill(folder, 1234);
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    ASSERT_TRUE(reopened->scan_recovered);
    ASSERT_GE(reopened->strips, kill.stored);
    EXPECT_TRUE(reopened->infrared_map_rebuilt);
    EXPECT_EQ(reopened->infrared_columns, reopened->width_px);
    const records::ScanExtent roll{reopened->width_px, KILLED_H};
    // The map reaches the last kept column, and shows every strip's speck.
    const auto map = records::read_heatmap_window(folder / "heatmap_ir.raw", 0, reopened->width_px, roll, INFRARED_LOG);
    ASSERT_TRUE(map.has_value()) << "no map";
    EXPECT_EQ(map->header.scan_width, reopened->width_px);
    EXPECT_EQ(map->columns, reopened->width_px / 2);
    if (map->columns != reopened->width_px / 2) continue;
    std::vector<uint32_t> unseen;
    for (uint32_t strip = 0; strip < reopened->strips; ++strip) {
      const uint32_t speck = (strip * 512 + 252) / 2, base = (strip * 512 + 400) / 2;
      const uint8_t at_speck = map->cells[(22 / 2) * map->columns + speck];
      const uint8_t at_base = map->cells[(22 / 2) * map->columns + base];
      if (!(at_speck > 100 && at_base < 50)) unseen.push_back(strip);
    }
    EXPECT_EQ(unseen, std::vector<uint32_t>{}) << "strips whose speck the map does not show";
  }
}

}  // namespace
}  // namespace ostrel::pipeline
