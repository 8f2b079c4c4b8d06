#include "pipeline/scan_file/scan_trim.h"

#include "scan_test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::fresh_dir;
using testing::u64_at;

// A finalised roll 1000 px high of 6 strips: 2 tile rows x 6 columns at
// level 0, 3 columns at level 1, 2 at level 2 and one at each of levels 3
// to 13: 28 tiles.
constexpr uint32_t ROLL_H = 1000;
constexpr uint64_t ALL_TILES = 28;

fs::path written_roll(const std::string& name) {
  const fs::path path = fresh_dir(name) / "image.tiff";
  testing::write_pattern_roll(path, ROLL_H, 6);
  return path;
}

TEST(TrimSpans, MergeSortsJoinsAndDrops) {
  struct Case {
    std::vector<ColumnSpan> in, out;
  } cases[] = {
      {{{0, 100}, {100, 200}}, {{0, 200}}}, {{{0, 100}, {101, 200}}, {{0, 100}, {101, 200}}},   {{{50, 50}}, {}},
      {{{300, 400}, {0, 350}}, {{0, 400}}}, {{{10, 20}, {0, 5}, {12, 15}}, {{0, 5}, {10, 20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_column_spans(c.in), c.out) << ::testing::PrintToString(c.in.size());
}

// Every tile of the opened file: (level, column, row) -> its 1,572,864 bytes.
std::map<std::tuple<uint32_t, uint64_t, uint64_t>, std::string> tiles_of(const fs::path& path) {
  std::map<std::tuple<uint32_t, uint64_t, uint64_t>, std::string> out;
  auto scan = open_scan_file(path);
  EXPECT_TRUE(scan.ok());
  if (!scan.ok()) return out;
  const std::string bytes = file_bytes(path);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const LevelLayout& l = scan->layout->levels[j];
    for (uint64_t x = 0; x < l.column_capacity; ++x)
      for (uint64_t y = 0; y < l.tile_rows; ++y)
        if (const uint64_t off = scan->layout->tile_offset(j, x, y)) out[{j, x, y}] = bytes.substr(off, TILE_BYTES);
  }
  return out;
}

TEST(ScanTrim, KeepsOnlyTheTileColumnsASpanTouches) {
  struct Case {
    ColumnSpan span;
    std::vector<uint64_t> kept_level0_columns;  // and the one level-j column over it, j >= 1
  } cases[] = {
      {{0, 512}, {0}},
      {{512, 1024}, {1}},      // ends at a tile boundary: column 2 is not kept
      {{1500, 1600}, {2, 3}},  // straddles the boundary at 1536
  };
  for (const Case& c : cases) {
    const fs::path path = written_roll("trim_span");
    const auto before = tiles_of(path);
    ASSERT_EQ(before.size(), ALL_TILES);
    TrimProgress progress{0};
    int repaints = 0;
    const auto result = trim_scan_file(path, {c.span}, progress, [&] { ++repaints; });
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Two tile rows of each kept level-0 column, and one tile at each of the
    // 13 levels above.
    const uint64_t kept = 2 * c.kept_level0_columns.size() + 13;
    EXPECT_EQ(result->kept, kept) << c.span.start;
    EXPECT_EQ(result->dropped, ALL_TILES - kept);
    const uint64_t data_start = scan_file_layout(ROLL_H)->data_start;
    EXPECT_EQ(fs::file_size(path), data_start + kept * TILE_BYTES);
    EXPECT_EQ(result->size_after, fs::file_size(path));
    EXPECT_EQ(progress.load(), 1000u);
    EXPECT_GE(repaints, 2);
    EXPECT_FALSE(fs::exists(path.string() + ".trim"));

    const auto after = tiles_of(path);
    EXPECT_EQ(after.size(), kept);
    for (const auto& [key, bytes] : after) {
      const auto [level, column, row] = key;
      const uint64_t g = uint64_t{512} << level;
      EXPECT_TRUE(c.span.start < (column + 1) * g && column * g < c.span.end) << level << " " << column;
      EXPECT_TRUE(bytes == before.at(key)) << level << " " << column << " " << row;  // moved whole
    }
    // Dropped tiles have both index entries 0.
    const std::string head = file_bytes(path);
    const auto layout = scan_file_layout(ROLL_H);
    for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
      const uint64_t w = u64_at(head, layout->levels[j].image_width_pos) / 512;
      for (uint64_t y = 0; y < layout->levels[j].tile_rows; ++y)
        for (uint64_t x = 0; x < w; ++x) {
          const uint64_t e = y * w + x;
          const bool kept_here = after.count({j, x, y}) > 0;
          EXPECT_EQ(u64_at(head, layout->levels[j].tile_offsets_pos + 8 * e) != 0, kept_here);
          EXPECT_EQ(u64_at(head, layout->levels[j].byte_counts_pos + 8 * e), kept_here ? TILE_BYTES : 0u);
        }
    }
  }
}

TEST(ScanTrim, ASecondRewriteOfAFileBeingRewrittenIsRefusedAndLeavesTheFirstWhole) {
  // The second rewrite comes while the first is half written: a trim and the
  // film end's cut, the two that can meet on a roll whose folder refused a
  // cut at the scan's end and was then trimmed.
  const fs::path path = written_roll("trim_twice");
  const auto before = tiles_of(path);
  ASSERT_EQ(before.size(), ALL_TILES);
  TrimProgress progress{0};
  std::optional<Result<TrimResult>> second_trim;
  std::optional<Result<std::optional<TrimResult>>> second_cut;
  const auto first = trim_scan_file(path, {{0, 512}}, progress, [&] {
    if (second_trim) return;
    TrimProgress other{0};
    second_trim = trim_scan_file(path, {{1500, 1600}}, other, {});
    second_cut = end_scan_file_at(path, 700);
  });
  ASSERT_TRUE(first.ok()) << first.error().chain();
  ASSERT_TRUE(second_trim && second_cut);
  ASSERT_FALSE(second_trim->ok());
  EXPECT_EQ(second_trim->error().message, "another change to this scan is still being written; the scan is unchanged");
  ASSERT_FALSE(second_cut->ok());
  // The file is the first trim's alone: column 0's two tiles and one tile of
  // each level above, each the scan's own.
  const auto after = tiles_of(path);
  EXPECT_EQ(after.size(), 2u + 13u);
  for (const auto& [key, bytes] : after) {
    const auto [level, column, row] = key;
    EXPECT_EQ(column, 0u) << level;
    EXPECT_TRUE(bytes == before.at(key)) << level << " " << column << " " << row;
  }
  EXPECT_EQ(fs::file_size(path), scan_file_layout(ROLL_H)->data_start + after.size() * TILE_BYTES);
  EXPECT_FALSE(fs::exists(path.string() + ".trim"));
  // Once the first is done the file takes rewrites again.
  EXPECT_TRUE(end_scan_file_at(path, 700).ok());
}

TEST(ScanTrim, TheTrimmedFileIsStillATiff) {
  const fs::path path = written_roll("trim_tiff");
  TrimProgress progress{0};
  ASSERT_TRUE(trim_scan_file(path, {{0, 700}}, progress, {}).ok());
  const auto view = testing::read_with_libtiff(path);
  ASSERT_EQ(view.levels.size(), SCAN_LEVELS) << view.complaints;
  EXPECT_EQ(view.levels[0].width, 3072u);
  EXPECT_EQ(view.levels[0].length, ROLL_H);
  EXPECT_EQ(view.tile00[5], testing::pattern_sample(1, 0, 2));  // a kept tile reads back
  // Page by page, as TIFF tools copy them: each level of one tile reads from
  // its directory entry the tile the trim moved.
  const auto trimmed = open_scan_file(path).value();
  const std::string bytes = file_bytes(path);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::vector<unsigned char> tile(static_cast<size_t>(TIFFTileSize(tif)));
  ASSERT_EQ(tile.size(), TILE_BYTES);
  for (uint32_t j = 3; j < SCAN_LEVELS; ++j) {
    SCOPED_TRACE(fmt::format("page {}", j));
    ASSERT_EQ(TIFFSetDirectory(tif, static_cast<tdir_t>(j)), 1);
    const uint64_t at = trimmed.layout->tile_offset(j, 0, 0);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(TIFFReadTile(tif, tile.data(), 0, 0, 0, 0), static_cast<tmsize_t>(TILE_BYTES))
        << testing::tiff_complaints();
    EXPECT_TRUE(std::memcmp(tile.data(), bytes.data() + at, TILE_BYTES) == 0) << "not the level's own tile";
  }
  TIFFClose(tif);
  FILE* pipe = ::popen(("tiffinfo " + path.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(::pclose(pipe), 0) << out;
  EXPECT_NE(out.find("Image Width: 3072 Image Length: 1000"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}

TEST(ScanTrim, KeepingTheWholeRollChangesNoByte) {
  const fs::path path = written_roll("trim_all");
  const std::string before = file_bytes(path);
  TrimProgress progress{0};
  const auto result = trim_scan_file(path, {{0, 3072}}, progress, {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->kept, ALL_TILES);
  EXPECT_EQ(result->dropped, 0u);
  EXPECT_EQ(result->size_before, result->size_after);
  EXPECT_TRUE(file_bytes(path) == before);
}

TEST(ScanTrim, PlanErrorsLeaveTheFileUntouched) {
  const auto layout = scan_file_layout(ROLL_H);
  const uint64_t offsets0 = layout->levels[0].tile_offsets_pos;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string error;
  } cases[] = {
      {"never_finalised", [](const fs::path& p) { ASSERT_TRUE(create_scan_file(p, ROLL_H).ok()); },
       "the scan was never finalised; nothing to trim"},
      {"cut_in_index", [](const fs::path& p) { fs::resize_file(p, 3000); }, "the scan file ends inside its index"},
      {"into_index", [&](const fs::path& p) { testing::poke_u64(p, offsets0, 100); },
       "tile index points outside the file (level 0, tile 0,0)"},
      // Row-major entry 1 x 6 + 3 is tile (3, 1).
      {"past_end", [&](const fs::path& p) { testing::poke_u64(p, offsets0 + 8 * 9, fs::file_size(p) - 100); },
       "tile index points outside the file (level 0, tile 3,1)"},
      {"too_wide", [](const fs::path& p) { testing::poke_u64(p, image_width_pos(13), 512 * 5); },
       "Level 13 of the scan file says it is 2560 px wide, more than a scan file holds at that level; the file "
       "is damaged and is not trimmed."},
  };
  for (const Case& c : cases) {
    const fs::path path = written_roll("trim_" + c.name);
    c.damage(path);
    const std::string before = file_bytes(path);
    TrimProgress progress{0};
    const auto r = trim_scan_file(path, {{0, 512}}, progress, {});
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(file_bytes(path) == before) << c.name;
    EXPECT_FALSE(fs::exists(path.string() + ".trim")) << c.name;
  }
  EXPECT_EQ(plan_scan_trim(-1, {}).error().message, "no frames to keep");  // before anything is read
}

TEST(ScanTrim, AFailedStepSaysTheScanIsUnchanged) {
  // Something that is not ours sits where the temporary file goes.
  const fs::path path = written_roll("trim_blocked");
  fs::create_directory(path.string() + ".trim");
  const std::string before = file_bytes(path);
  TrimProgress progress{0};
  const auto r = trim_scan_file(path, {{0, 512}}, progress, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the trim failed and the scan is unchanged");
  EXPECT_NE(r.error().chain().find(": File exists"), std::string::npos) << r.error().chain();
  EXPECT_TRUE(file_bytes(path) == before);
  EXPECT_TRUE(fs::is_directory(path.string() + ".trim"));
}

TEST(ScanTrim, AWriteThatFailsHalfwayRemovesTheTemporary) {
  // The file-size limit makes the copy fail after a few tiles, once the
  // temporary file exists and holds part of the trim.
  const fs::path path = written_roll("trim_write_fails");
  const std::string before = file_bytes(path);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = scan_file_layout(ROLL_H)->data_start + 3 * TILE_BYTES;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  TrimProgress progress{0};
  const auto r = trim_scan_file(path, {{0, 3072}}, progress, {});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_signal);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the trim failed and the scan is unchanged");
  EXPECT_NE(r.error().chain().find("File too large"), std::string::npos) << r.error().chain();
  EXPECT_TRUE(file_bytes(path) == before);
  EXPECT_FALSE(fs::exists(path.string() + ".trim"));
}

TEST(ScanTrim, TheJobSendsItsOneResult) {
  const fs::path path = written_roll("trim_job");
  auto [tx, rx] = chan::unbounded<Result<TrimResult>>();
  auto progress = std::make_shared<TrimProgress>(0);
  start_scan_trim({tx, path, {{0, 512}}, progress, {}}).join();
  tx = {};
  auto r = rx.recv();
  ASSERT_TRUE(r.has_value() && r->ok());
  EXPECT_EQ(r->value().kept, 15u);
  EXPECT_EQ(progress->load(), 1000u);
  EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace ostrel::pipeline
