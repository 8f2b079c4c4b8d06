#include "pipeline/scan_file/scan_writer.h"

#include "pipeline/scan_file/scan_file_recovery.h"
#include "pipeline/scan_file/scan_readers.h"
#include "pipeline/scan_file/scan_writer_halve.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

namespace ostrel::pipeline {
namespace {

using namespace testing;

TEST(ScanWriter, SamplesBecomeTruncatedSixteenBitValues) {
  const std::pair<float, uint16_t> cases[] = {
      {1.0f, 65535},
      {0.99999f, 65534},
      {-0.2f, 0},
      {1.7f, 65535},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.0f, 0},
      {0.5f, 32767},
      {std::numeric_limits<float>::infinity(), 65535},
  };
  for (auto [v, expected] : cases) EXPECT_EQ(float_to_sample(v), expected) << v;
}

// The file is synced after every few whole strips, not only when the scan
// ends: each sync comes once a strip's tiles and their entries are written,
// and a sync the drive refuses fails that strip with the system's sentence.
TEST(ScanWriter, SyncsTheFileEveryFewStripsWhileTheRollIsWritten) {
  const auto path = fresh_dir("periodic_sync") / "image.tiff";
  auto state = open_scan_writer_state(path, create_scan_file(path, 1000).value(), {}).value();
  std::string writes;
  bool refuse = false;
  state.fault = [&](ScanWrite w) {
    writes += w == ScanWrite::sync ? 's' : w == ScanWrite::tile ? 't' : w == ScanWrite::entry ? 'e' : '?';
    return w == ScanWrite::sync && refuse ? EIO : 0;
  };
  const uint32_t strips = 3 * STRIPS_PER_SYNC - 1;
  size_t syncs = 0;
  for (uint32_t i = 0; i < strips; ++i) {
    SCOPED_TRACE(fmt::format("strip {}", i + 1));
    writes.clear();
    ASSERT_TRUE(write_strip_tiles(state, pattern_strip(i, 1000)).ok());
    syncs += static_cast<size_t>(std::count(writes.begin(), writes.end(), 's'));
    EXPECT_EQ(syncs, (i + 1) / STRIPS_PER_SYNC);
    // A sync ends the strip's writes: nothing of it is left unsynced.
    if ((i + 1) % STRIPS_PER_SYNC == 0) {
      EXPECT_EQ(writes.back(), 's') << writes;
    }
  }
  refuse = true;
  const auto failed = write_strip_tiles(state, pattern_strip(strips, 1000));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message.find("Input/output error"), std::string::npos) << failed.error().message;
}

// Three strips of a 1000-row roll: the finalised layout, every level, and the
// pixels as libtiff reads them.
TEST(ScanWriter, ThreeStripsMakeAFinalisedFileThatLibtiffReads) {
  const auto path = fresh_dir("three_strips") / "image.tiff";
  write_pattern_roll(path, 1000, 3);
  const auto layout = scan_file_layout(1000);
  const std::string b = file_bytes(path);

  uint64_t tiles = 0;
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    const uint64_t columns = (3 + (1u << j) - 1) >> j;  // ceil(3 / 2^j)
    tiles += columns * layout->levels[j].tile_rows;
    SCOPED_TRACE(j);
    EXPECT_EQ(u64_at(b, image_width_pos(j)), 512 * columns);
    EXPECT_EQ(u64_at(b, tile_offsets_count_pos(j)), columns * layout->levels[j].tile_rows);
  }
  EXPECT_EQ(u64_at(b, image_width_pos(0)), 1536u);
  EXPECT_EQ(b.size(), layout->data_start + tiles * TILE_BYTES);

  // Row-major after finalisation: entry y * 3 + x names tile (x, y).
  auto file = open_scan_file(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  const auto& l0 = layout->levels[0];
  for (uint64_t y = 0; y < 2; ++y)
    for (uint64_t x = 0; x < 3; ++x) {
      const uint64_t offset = u64_at(b, l0.tile_offsets_pos + 8 * (y * 3 + x));
      EXPECT_EQ(offset, file->layout->tile_offset(0, x, y));
      EXPECT_GE(offset, layout->data_start);
    }
  // The only level-13 tile is also stored inline, as TIFF readers expect of one value.
  EXPECT_EQ(u64_at(b, tile_offsets_value_pos(13)), file->layout->tile_offset(13, 0, 0));
  EXPECT_EQ(u64_at(b, tile_byte_counts_value_pos(13)), TILE_BYTES);

  const TiffView view = read_with_libtiff(path);
  EXPECT_EQ(view.complaints, "");
  ASSERT_EQ(view.levels.size(), SCAN_LEVELS);
  for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(view.levels[j].length, layout->levels[j].height);
    EXPECT_TRUE(view.levels[j].all_tiles_read);
  }
  ASSERT_EQ(view.tile00.size(), TILE_SAMPLES);
  for (uint64_t y = 0; y < 512; y += 37)
    for (uint64_t x = 0; x < 512; x += 29)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(view.tile00[(y * 512 + x) * 3 + c], pattern_sample(x, y, c));
}

// What a TIFF reader takes from the first directory of a BigTIFF file's
// bytes: the image and tile sizes and the tile offsets, read here field by
// field from the header and the directory entries, apart from the scan
// file's own layout and readers.
struct TiffTiles {
  uint64_t width = 0, length = 0, tile_width = 0, tile_length = 0;
  std::vector<uint64_t> offsets;
};

TiffTiles first_directory_tiles(const std::string& b) {
  TiffTiles t;
  EXPECT_EQ(b.substr(0, 4), std::string("II\x2b\0", 4)) << "a little-endian BigTIFF file";
  EXPECT_EQ(u16_at(b, 4), 8u) << "offsets of 8 bytes";
  const uint64_t directory = u64_at(b, 8);
  const uint64_t entries = u64_at(b, directory);
  EXPECT_LT(entries, 100u);
  for (uint64_t i = 0; i < entries && i < 100; ++i) {
    const uint64_t at = directory + 8 + 20 * i;
    const uint16_t tag = u16_at(b, at), type = u16_at(b, at + 2);
    const uint64_t count = u64_at(b, at + 4);
    // SHORT, LONG or LONG8 values; inline when they fit in the entry's 8 bytes.
    const uint64_t size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
    if (size == 0 || count > 1000) continue;
    const uint64_t values = count * size <= 8 ? at + 12 : u64_at(b, at + 12);
    const auto value = [&](uint64_t k) {
      const uint64_t v = u64_at(b, values + k * size);
      return size == 8 ? v : size == 4 ? v & 0xffffffffu : v & 0xffffu;
    };
    switch (tag) {
      case 256: t.width = value(0); break;
      case 257: t.length = value(0); break;
      case 322: t.tile_width = value(0); break;
      case 323: t.tile_length = value(0); break;
      case 324:
        for (uint64_t k = 0; k < count; ++k) t.offsets.push_back(value(k));
        break;
      default: break;
    }
  }
  return t;
}

// The finished file lists its tiles in TIFF's order, left to right along a
// row of tiles and the rows from the top: checked on the written bytes, by
// the pixels each listed offset points at.
TEST(ScanWriter, TheWrittenTileOffsetsRunAlongRowsOfTiles) {
  const auto path = fresh_dir("tile_order") / "image.tiff";
  write_pattern_roll(path, 1000, 3);  // level 0: three tiles across, two down
  const std::string b = file_bytes(path);
  const TiffTiles t = first_directory_tiles(b);
  ASSERT_EQ(t.width, 1536u);
  ASSERT_EQ(t.length, 1000u);
  ASSERT_EQ(t.tile_width, 512u);
  ASSERT_EQ(t.tile_length, 512u);
  const uint64_t across = 3, down = 2;
  ASSERT_EQ(t.offsets.size(), across * down);
  for (uint64_t y = 0; y < down; ++y)
    for (uint64_t x = 0; x < across; ++x) {
      SCOPED_TRACE(fmt::format("tile {} of row {}", x, y));
      const uint64_t offset = t.offsets[y * across + x];
      ASSERT_LE(offset + TILE_BYTES, b.size());
      for (uint64_t py = 0; py < 488; py += 61)
        for (uint64_t px = 0; px < 512; px += 73)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(u16_at(b, offset + 2 * ((py * 512 + px) * 3 + static_cast<uint64_t>(c))),
                      pattern_sample(512 * x + px, 512 * y + py, c))
                << "pixel " << px << "," << py << " channel " << c;
    }
}

// Tiles below the roll, pixels below a level's height and the missing right
// half of an odd column of parents are 0 at every level.
TEST(ScanWriter, PaddingBelowTheRollAndRightOfItsEndIsBlack) {
  const auto path = fresh_dir("padding") / "image.tiff";
  {
    auto layout = create_scan_file(path, 1000).value();
    auto state = open_scan_writer_state(path, layout, {}).value();
    cv::Mat white(1000, 512, CV_32FC3, cv::Scalar::all(1.0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_strip_tiles(state, white).ok());
    ASSERT_TRUE(finish_scan_file(state).ok());
  }
  auto file = open_scan_file(path).value();
  struct Case {
    uint32_t level, x, y, w, h;
    bool black;
  } cases[] = {
      {0, 0, 900, 1536, 100, false},                               // the last rows of the roll
      {0, 0, 1000, 1536, 24, true},                                // below it, inside the second tile row
      {1, 0, 496, 768, 4, false},                                  // level 1 is 500 rows high
      {1, 0, 500, 768, 12, true},    {1, 768, 0, 256, 500, true},  // right half of the second level-1 parent
      {2, 0, 250, 512, 6, true},                                   // level 2 is 250 rows high
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("level {} at {},{}", c.level, c.x, c.y));
    auto px = read_scan_rect_rgb16(file, c.level, c.x, c.y, c.w, c.h);
    ASSERT_TRUE(px.ok());
    const auto [lo, hi] = std::minmax_element(px->begin(), px->end());
    if (c.black) {
      EXPECT_EQ(*hi, 0);
    } else {
      EXPECT_GT(*lo, 60000);
    }
  }
}

// Every level of a finished roll, its tiles read back from the file's bytes
// through the finalised index: the pixels right of the roll's written end
// (level j's pixel X covers level-0 columns 2^j X onward) are 0, while the
// last pixel column before it still holds the roll. Odd and even strip
// counts put the end in different places of the tiles at each level.
TEST(ScanWriter, EveryLevelIsBlackRightOfTheWrittenEnd) {
  constexpr uint32_t HEIGHT = 1000;
  const auto layout = scan_file_layout(HEIGHT);
  for (uint32_t strips : {3u, 5u, 6u}) {
    SCOPED_TRACE(fmt::format("{} strips", strips));
    const auto path = fresh_dir("written_end") / "image.tiff";
    write_pattern_roll(path, HEIGHT, strips);
    const std::string b = file_bytes(path);
    for (uint32_t j = 0; j < SCAN_LEVELS; ++j) {
      SCOPED_TRACE(fmt::format("level {}", j));
      const LevelLayout& level = layout->levels[j];
      const uint64_t columns = u64_at(b, image_width_pos(j)) / 512;
      const uint64_t end = (uint64_t{512} * strips + (uint64_t{1} << j) - 1) >> j;  // first pixel past the end
      ASSERT_EQ(columns, (end + 511) / 512);
      const uint64_t x = columns - 1, first_past = end - 512 * x;
      for (uint64_t y = 0; y < level.tile_rows; ++y) {
        const uint64_t offset = u64_at(b, level.tile_offsets_pos + 8 * (y * columns + x));
        ASSERT_GE(offset, layout->data_start);
        ASSERT_LE(offset + TILE_BYTES, b.size());
        auto sample = [&](uint64_t r, uint64_t col, int c) {
          return u16_at(b, offset + 2 * ((r * 512 + col) * 3 + c));
        };
        uint16_t past = 0;
        uint64_t last_written = 0;
        for (uint64_t r = 0; r < 512; ++r) {
          for (uint64_t col = first_past; col < 512; ++col)
            for (int c = 0; c < 3; ++c) past = std::max(past, sample(r, col, c));
          for (int c = 0; c < 3; ++c) last_written += sample(r, first_past - 1, c);
        }
        EXPECT_EQ(past, 0u) << "tile row " << y;
        if (y == 0) {
          EXPECT_GT(last_written, 0u) << "the roll's last pixel column is black";
        }
      }
    }
  }
}

// Rolls whose level heights are 1024 m + 1 leave a half tile with no parent
// row; the pyramid must stay inside the next level.
TEST(ScanWriter, HeightsOneRowPastTwoTilesKeepEveryLevelReadable) {
  for (uint32_t height : {1025u, 2049u, 400u, 1u}) {
    SCOPED_TRACE(height);
    const auto path = fresh_dir("odd_heights") / "image.tiff";
    write_pattern_roll(path, height, 2);
    const TiffView view = read_with_libtiff(path);
    EXPECT_EQ(view.complaints, "");
    ASSERT_EQ(view.levels.size(), SCAN_LEVELS);
    for (const auto& l : view.levels) EXPECT_TRUE(l.all_tiles_read);
  }
}

TEST(ScanWriter, GreyStripsGiveEqualChannels) {
  const auto path = fresh_dir("grey") / "image.tiff";
  auto layout = create_scan_file(path, 600).value();
  auto state = open_scan_writer_state(path, layout, {}).value();
  cv::Mat grey(600, 512, CV_32FC1);
  cv::randu(grey, 0.0, 1.0);
  ASSERT_TRUE(write_strip_tiles(state, grey).ok());
  ASSERT_TRUE(finish_scan_file(state).ok());
  auto px = read_scan_rect_rgb16(open_scan_file(path).value(), 0, 0, 0, 512, 600).value();
  for (size_t i = 0; i < px.size(); i += 3) {
    ASSERT_EQ(px[i], px[i + 1]);
    ASSERT_EQ(px[i], px[i + 2]);
    ASSERT_EQ(px[i], float_to_sample(grey.at<float>(static_cast<int>(i / 3 / 512), static_cast<int>(i / 3 % 512))));
  }
}

TEST(ScanWriter, RefusesStripsOfTheWrongShape) {
  const auto path = fresh_dir("refuse") / "image.tiff";
  auto layout = create_scan_file(path, 600).value();
  auto state = open_scan_writer_state(path, layout, {}).value();
  const std::pair<cv::Mat, std::string> cases[] = {
      {cv::Mat(600, 500, CV_32FC3), "frame width 500 ≠ TILE_SIZE 512"},
      {cv::Mat(601, 512, CV_32FC3), "frame height 601 ≠ expected 600"},
      {cv::Mat(600, 512, CV_32FC4), "a frame must be CV_32FC3 or CV_32FC1, not type 29"},
      {cv::Mat(600, 512, CV_16UC3), "a frame must be CV_32FC3 or CV_32FC1, not type 18"},
  };
  for (const auto& [strip, message] : cases) {
    auto r = write_strip_tiles(state, strip);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, message);
  }
  EXPECT_EQ(state.base_tiles, 0u);
  // A roll longer than the index holds stops at its last column.
  state.strip_counter = 8192;
  auto beyond = write_strip_tiles(state, cv::Mat(600, 512, CV_32FC3, cv::Scalar::all(0.5)));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().message,
            "the roll is longer than a scan file holds (4194304 px); the strips after it are not kept");
  EXPECT_EQ(state.append_pos, layout->data_start);
}

TEST(ScanWriterThread, NoStripLeavesTheFileAsCreatedAndAWrongFirstStripWritesNothing) {
  const auto path = fresh_dir("thread_nothing") / "image.tiff";
  auto layout = create_scan_file(path, 700).value();
  const std::string created = file_bytes(path);
  {
    auto writer = start_scan_writer(path, layout).value();
    EXPECT_TRUE(writer.finish().ok());
  }
  EXPECT_EQ(file_bytes(path), created);
  auto writer = start_scan_writer(path, layout).value();
  writer.send(cv::Mat(800, 512, CV_32FC3, cv::Scalar::all(0.5)));
  auto r = writer.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the first strip is 800 px high and the roll was begun 700 px high");
  EXPECT_EQ(file_bytes(path), created);
}

// A reader that shares the writer's layout sees each tile as soon as it is
// stored, long before the file is finalised.
TEST(ScanWriterThread, LiveReaderSeesTilesWhileTheRollIsWritten) {
  const auto path = fresh_dir("live") / "image.tiff";
  auto layout = create_scan_file(path, 1000).value();
  std::atomic<uint32_t> frontier{0}, top_frontier{0};
  auto writer = start_scan_writer(path, layout, [&](uint32_t level, uint32_t, uint32_t, uint32_t f) {
                  (level == 0 ? frontier : top_frontier) = f;
                }).value();
  auto live = open_live_scan_file(path, writer.layout());
  ASSERT_TRUE(live.ok()) << live.error().message;
  writer.send(pattern_strip(0, 1000));
  writer.send(pattern_strip(1, 1000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (layout->tile_offset(0, 1, 1) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(layout->tile_offset(0, 1, 1), 0u);
  // A strip is told of with its last tile: what the file would keep now.
  EXPECT_EQ(frontier.load(), 1024u);
  EXPECT_EQ(u64_at(file_bytes(path), image_width_pos(0)), 0u);  // not finalised yet
  auto px = read_scan_rect_rgb16(*live, 0, 500, 990, 100, 10);
  ASSERT_TRUE(px.ok());
  for (uint64_t y = 0; y < 10; ++y)
    for (uint64_t x = 0; x < 100; ++x) ASSERT_EQ((*px)[(y * 100 + x) * 3 + 1], pattern_sample(500 + x, 990 + y, 1));
  EXPECT_TRUE(writer.finish().ok());
  EXPECT_EQ(frontier.load(), 1024u);
  EXPECT_EQ(top_frontier.load(), 1024u);  // and the end-of-stream flush tells of the same
}

// A bad strip in the middle of a roll ends the writer with its error, and
// the strips before it stay readable in a finalised file.
TEST(ScanWriterThread, AFailureKeepsTheWrittenStripsAndReachesTheCaller) {
  const auto path = fresh_dir("bad_strip") / "image.tiff";
  auto layout = create_scan_file(path, 1000).value();
  auto writer = start_scan_writer(path, layout).value();
  writer.send(pattern_strip(0, 1000));
  writer.send(pattern_strip(1, 1000));
  writer.send(cv::Mat(1000, 500, CV_32FC3, cv::Scalar::all(0.5)));
  auto r = writer.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "frame width 500 ≠ TILE_SIZE 512");
  auto file = open_scan_file(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  auto band = read_frame_columns_rgb16(*file, 1024, 0, 512, 1024);
  ASSERT_TRUE(band.ok());
  EXPECT_EQ(band->width, 1024u);
  EXPECT_EQ(band->pixels[(999 * 1024 + 1023) * 3], pattern_sample(1023, 999, 0));
  EXPECT_TRUE(read_with_libtiff(path).levels.size() == SCAN_LEVELS);
}

// A disk that refuses further bytes (here a file-size limit in a child
// process): the error reaches the caller. The reduced levels of the two whole
// strips do not fit, so the file stays cleanly unfinalised (never a final
// file with missing levels), and once there is room again the recovery makes
// it the file a scan of those two strips writes.
TEST(ScanWriterThread, AWriteErrorKeepsTheWrittenStripsAndReachesTheCaller) {
  const auto path = fresh_dir("write_error") / "image.tiff";
  const auto reference = fresh_dir("write_error_reference") / "image.tiff";
  write_pattern_roll(reference, 1000, 2);
  auto layout = create_scan_file(path, 1000).value();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Strip 0 writes 2 tiles, strip 1 two more and their level-1 parent.
    const rlimit limit{layout->data_start + 5 * TILE_BYTES, layout->data_start + 5 * TILE_BYTES};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto writer = start_scan_writer(path, layout);
    if (!writer.ok()) _exit(3);
    for (uint32_t i = 0; i < 3; ++i) writer->send(pattern_strip(i, 1000));
    auto r = writer->finish();
    _exit(r.ok() ? 1 : r.error().message.find("File too large") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "1: reported as success, 2: another error";
  const std::string left = file_bytes(path);
  EXPECT_EQ(u64_at(left, image_width_pos(0)), 0u) << "a final file without its reduced levels";
  EXPECT_EQ(u16_at(left, 6), 0u) << "left in the middle of its finalisation";

  auto recovered = recover_unfinalised_scan(path);
  ASSERT_TRUE(recovered.ok()) << recovered.error().message;
  EXPECT_EQ(recovered->width_px, 1024u);
  auto file = open_scan_file(path);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(u64_at(file_bytes(path), image_width_pos(0)), 1024u);
  auto px = read_scan_rect_rgb16(*file, 0, 1000, 900, 24, 100).value();
  EXPECT_EQ(px[(99 * 24 + 23) * 3 + 2], pattern_sample(1023, 999, 2));
  EXPECT_TRUE(file_bytes(path) == file_bytes(reference)) << "the recovered file differs from a scan of its strips";
}

// The tiffinfo tool lists a sample file without a warning.
TEST(ScanWriter, SampleFileForTiffTools) {
  const auto dir = std::filesystem::path(OSTREL_TEST_OUT) / "scan_file";
  std::filesystem::create_directories(dir);
  const auto path = dir / "sample.tiff";
  write_pattern_roll(path, 1000, 3);
  FILE* p = popen(fmt::format("tiffinfo '{}' 2>&1; echo \"exit=$?\"", path.string()).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  if (out.find("not found") != std::string::npos) GTEST_SKIP() << "tiffinfo is not installed";
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  EXPECT_NE(out.find("Image Width: 1536 Image Length: 1000"), std::string::npos) << out;
  EXPECT_NE(out.find("Tile Width: 512 Tile Length: 512"), std::string::npos) << out;
}

}  // namespace
}  // namespace ostrel::pipeline
