// A writer that ends without finishing its file, because the disk refuses
// its writes or because its roll's folder is gone, leaves the roll's end
// readable at every level at once: a live reader of the roll reads each
// level as the file reads once the next opening has recovered it, the
// reduced levels' last tiles included, which the file itself gets only
// then; and the last frontier it reported is the recovered file's width,
// so that the live roll counts every column the file keeps.
#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer.h"

#include "scan_test_support.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;
using testing::pattern_strip;

// Three tile rows at level 0, two at level 1, one above.
constexpr uint32_t unfinished_height = 1300;
constexpr uint32_t strips_sent = 7;

enum class End { disk_full, given_up };

// Whether the disk is full once the tile (level, column, row) was stored,
// the frontier (in level-0 columns) as the writer reported it then.
using FillsAfter = std::function<bool(uint32_t level, uint32_t column, uint32_t row, uint32_t frontier)>;

struct EndCase {
  const char* name;
  End end;
  FillsAfter fills;
  uint32_t whole_strips;  // the strips the recovered file keeps
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

const EndCase unfinished_ends[] = {
    // A strip's first tile is the disk's last: that strip is cut.
    {"TheDiskFillsInsideAStrip", End::disk_full,
     [](uint32_t level, uint32_t column, uint32_t row, uint32_t) { return level == 0 && column == 6 && row == 0; }, 6},
    // A strip's last tile is the disk's last: that strip is whole, its
    // parents at level 1 are not written.
    {"TheDiskFillsAtAStripsEnd", End::disk_full,
     [](uint32_t level, uint32_t column, uint32_t row, uint32_t) { return level == 0 && column == 5 && row == 2; }, 6},
    // The strips' last parent at level 1 goes in, completed by the first
    // two tiles of a strip whose third the disk refuses: the file holds a
    // reduced tile made partly of columns past the end.
    {"ARefusedStripCompletedAParent", End::disk_full,
     [](uint32_t level, uint32_t column, uint32_t row, uint32_t) { return level == 1 && column == 2 && row == 0; }, 5},
    // Every strip is in; the finishing writes one tile and no more.
    {"TheDiskFillsAsTheFileIsFinished", End::disk_full,
     [](uint32_t level, uint32_t, uint32_t, uint32_t frontier) {
       return level > 0 && frontier == strips_sent * TILE_SIZE;
     },
     strips_sent},
    // The roll's folder went away: the writer writes nothing more.
    {"TheRollsFolderIsGone", End::given_up, {}, strips_sent},
};

class ScanWriterUnfinishedEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ScanWriterUnfinishedEnd, EveryLevelReadsAtOnceAsTheRecoveredFileDoes) {
  const EndCase& c = GetParam();
  const fs::path path = fresh_dir("unfinished") / "image.tiff";
  auto layout = create_scan_file(path, unfinished_height);
  ASSERT_TRUE(layout.ok()) << layout.error().message;
  auto live = open_live_scan_file(path, *layout);
  ASSERT_TRUE(live.ok()) << live.error().message;

  auto full = std::make_shared<std::atomic<bool>>(false);
  auto last_strip_in = std::make_shared<std::atomic<bool>>(false);
  auto reported = std::make_shared<std::atomic<uint32_t>>(0);
  const TileWrittenCallback on_tile = [full, last_strip_in, reported, fills = c.fills](
                                          uint32_t level, uint32_t column, uint32_t row, uint32_t frontier) {
    reported->store(frontier);
    if (fills && fills(level, column, row, frontier)) full->store(true);
    if (level == 0 && column + 1 == strips_sent && row == 2) last_strip_in->store(true);
  };
  const ScanWriteFault fault = [full](ScanWrite) { return full->load() ? ENOSPC : 0; };
  auto writer = start_scan_writer(path, *layout, on_tile, fault);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  for (uint32_t i = 0; i < strips_sent; ++i) ASSERT_TRUE(writer->send(pattern_strip(i, unfinished_height)));
  if (c.end == End::given_up) {
    // Once the last strip is in: the writer sees it before it waits for
    // another, and ends there.
    ASSERT_TRUE(ostrel::testing::holds_within([&] { return last_strip_in->load(); }));
    writer->give_up();
  }
  const Result<void> ended = writer->finish();
  if (c.end == End::disk_full) {
    ASSERT_FALSE(ended.ok()) << "the full disk was not reported";
    ASSERT_TRUE(full->load());
  }

  // The next opening, with room again, recovers the file.
  auto recovered = recover_unfinalised_scan(path);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  ASSERT_TRUE(recovered->recovered) << "the writer finished its file";
  auto reopened = open_scan_file(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  ASSERT_EQ(recovered->tile_columns, c.whole_strips);
  const uint32_t strips = recovered->tile_columns;
  EXPECT_EQ(reported->load(), recovered->width_px)
      << "the live roll was told of fewer columns than the recovered file keeps";

  for (uint32_t level = 0; level < SCAN_LEVELS; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Every tile column that holds some of the strips, the zeros past
    // their end included.
    const uint32_t width = (((strips - 1) >> level) + 1) * TILE_SIZE;
    const uint32_t height = reopened->layout->levels[level].height;
    auto at_once = read_scan_rect_rgb16(*live, level, 0, 0, width, height);
    auto recovered_pixels = read_scan_rect_rgb16(*reopened, level, 0, 0, width, height);
    ASSERT_TRUE(at_once.ok()) << at_once.error().message;
    ASSERT_TRUE(recovered_pixels.ok()) << recovered_pixels.error().message;
    size_t first_off = at_once->size();
    for (size_t i = 0; i < at_once->size() && first_off == at_once->size(); ++i)
      if ((*at_once)[i] != (*recovered_pixels)[i]) first_off = i;
    EXPECT_EQ(first_off, at_once->size())
        << "the live roll reads otherwise than the recovered file from column " << first_off / 3 % width << ", row "
        << first_off / 3 / width << ": " << (*at_once)[first_off] << " against " << (*recovered_pixels)[first_off];
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, ScanWriterUnfinishedEnd, ::testing::ValuesIn(unfinished_ends),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ostrel::pipeline
