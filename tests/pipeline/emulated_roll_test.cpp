// The emulated scanner's default roll scanned through the strip pipeline,
// then looked at by frame detection and by the infrared dust map: both must
// find on the scan what the emulated film is known to hold.
#include "emulated_roll_scan.h"
#include "pipeline/roll/frame_detection.h"
#include "records/binary_records.h"
#include "scan_test_support.h"
#include "scanners/usb/emu/film_render.h"
#include "support/film_edge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel::pipeline {
namespace {

using testing::RollScan;
using testing::shared_default_roll_scan;

class EmulatedRoll : public ::testing::Test {
 protected:
  void SetUp() override {
    roll = shared_default_roll_scan();
    ASSERT_EQ(roll.failure, "") << "the roll was not scanned";
    auto opened = open_scan_file(roll.folder / "image.tiff");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    scan = std::move(opened).value();
    edge = ostrel::testing::film_edge_in_scan(scan);
    ASSERT_GT(edge, 0.0) << "no film edge in the scan";
  }

  RollScan roll;
  ScanFile scan;
  double edge = 0;  // scan column of roll column 0
};

TEST_F(EmulatedRoll, FrameDetectionFindsTheSixFramesWhereTheFilmHasThem) {
  FrameDetectJob job;
  job.scan = scan;
  job.frontier = static_cast<uint32_t>(roll.strips * TILE_SIZE);
  job.frame_length = static_cast<float>(usb::emu::film_frame_columns);
  job.gaps = GapKind::clear;
  auto found = detect_frames(job);
  ASSERT_TRUE(found.ok()) << found.error().message;
  const usb::emu::FilmSpec film;
  ASSERT_EQ(found->frames.size(), film.frames) << "scan of " << roll.strips << " strips, film edge at " << edge;
  std::string table;
  for (uint32_t i = 0; i < film.frames; ++i) {
    const double centre = ostrel::testing::emulated_frame_centre(edge, i, film);
    const FrameSpan& f = found->frames[i];
    table += fmt::format("frame {}: centre {:.1f} found {:.1f} ({:+.1f}), window {}..{}\n", i, centre, f.center_x,
                         f.center_x - centre, f.x_start, f.x_end);
    // The film's edge is found to within a fraction of a column, the
    // frame's to the column.
    EXPECT_NEAR(f.center_x, centre, 1.0) << "frame " << i;
    // The window is the frame's length around its centre, each end on the
    // nearest column.
    EXPECT_NEAR(static_cast<double>(f.x_end - f.x_start), usb::emu::film_frame_columns, 1.0) << "frame " << i;
  }
  ::testing::Test::RecordProperty("frames", table);
  std::printf("%s", table.c_str());
}

// A speck of dust on the emulated film: its centre in roll columns and rows.
struct Speck {
  double column = 0, row = 0;
  uint32_t pixels = 0;
};

// The specks as the film's own infrared transmission shows them: pixels
// passing less than a fifth of the light (dust passes 5 % of the base, the
// scratch 30 %), grouped by nearness.
std::vector<Speck> film_dust() {
  const usb::emu::FilmSpec film;
  usb::emu::FilmRenderer renderer;
  std::vector<Speck> specks;
  const int64_t columns = usb::emu::roll_columns(film);
  for (int64_t c = 0; c < columns; ++c) {
    // The renderer keeps a column from its last row to its first.
    const uint16_t* ir = renderer.column(&film, 1, c, 3);
    for (int r = 0; r < 3840; ++r) {
      if (ir[3839 - r] >= 65535 / 5) continue;
      auto near = std::find_if(specks.begin(), specks.end(), [&](const Speck& s) {
        return std::abs(s.column / s.pixels - static_cast<double>(c)) < 12 && std::abs(s.row / s.pixels - r) < 12;
      });
      if (near == specks.end()) near = specks.insert(specks.end(), Speck{});
      near->column += static_cast<double>(c);
      near->row += r;
      ++near->pixels;
    }
  }
  for (Speck& s : specks) {
    s.column /= s.pixels;
    s.row /= s.pixels;
  }
  return specks;
}

TEST_F(EmulatedRoll, TheFilmsDustSpecksShowInTheInfraredDustMap) {
  const usb::emu::FilmSpec film;
  const std::vector<Speck> specks = film_dust();
  // Twelve per frame and four in the leader, some of them touching.
  ASSERT_GE(specks.size(), size_t{film.frames * film.dust_per_frame + 4} - 8);

  const auto map = records::read_heatmap_window(roll.folder / "heatmap_ir.raw", 0, roll.strips * TILE_SIZE,
                                                {static_cast<uint32_t>(roll.strips * TILE_SIZE), testing::ROLL_HEIGHT},
                                                INFRARED_LOG);
  ASSERT_TRUE(map.has_value());
  const uint32_t cols = map->columns, rows = map->header.map_height;
  ASSERT_GT(cols, 0u);
  // The sensor is turned by 0.15° against the film, so each capture sees the
  // film 0.68 rows higher than the one 260 columns before it; the stitcher
  // lines each capture up with the one before in whole rows (0 or 1), so the
  // scan's rows drift upwards along the roll by between 0.68 and 1 row a
  // step. Specks that drift off the scan's top or bottom are not looked for.
  constexpr double step = 260, least_drift = 0.68, most_drift = 1.0;
  constexpr int column_slack = 8;
  size_t shown = 0, off_the_scan = 0;
  std::vector<std::string> missing;
  for (const Speck& s : specks) {
    const double low = s.row - most_drift * s.column / step - 16;
    const double high = s.row - least_drift * s.column / step + 16;
    if (low < 0 || high >= testing::ROLL_HEIGHT) {
      ++off_the_scan;
      continue;
    }
    const int cx = static_cast<int>((edge + s.column) / 2);
    uint8_t best = 0;
    for (int y = static_cast<int>(low / 2); y <= std::min<int>(rows - 1, static_cast<int>(high / 2)); ++y)
      for (int c = std::max(0, cx - column_slack / 2); c < std::min<int>(cols, cx + column_slack / 2 + 1); ++c)
        best = std::max(best, map->cells[static_cast<size_t>(y) * cols + c]);
    if (best >= DUST_THRESHOLDS[0]) {
      ++shown;
    } else {
      missing.push_back(fmt::format("({:.0f}, {:.0f}) {} px: {}", s.column, s.row, s.pixels, best));
    }
  }
  std::printf("%zu of %zu specks show in the dust map; %zu drifted off the scan\n", shown, specks.size(), off_the_scan);
  EXPECT_LE(off_the_scan, 4u);
  EXPECT_EQ(shown, specks.size() - off_the_scan) << ::testing::PrintToString(missing);

  // And clean film stays clean: only a small share of the cells is flagged.
  size_t flagged = 0;
  for (uint8_t v : map->cells) flagged += v >= DUST_THRESHOLDS[0];
  EXPECT_LT(static_cast<double>(flagged) / static_cast<double>(map->cells.size()), 0.005);
}

// When captures come in faster than they are processed (the shared scan
// holds its writer back until this happens), the pipeline pauses its stream
// rather than let them pile up, and no film is lost across the pauses (the
// frames above lie where they should); every capture taken adds its step to
// the roll.
TEST_F(EmulatedRoll, TheStreamWaitsForThePipelineWithoutLosingFilm) {
  EXPECT_GE(roll.paused, 1u);
  const uint64_t covered = 512 + (roll.captures - 1) * 260;
  EXPECT_LE(roll.strips * TILE_SIZE, covered + 511);
  // A capture stitched before the stitcher has measured any overlap is
  // placed at the model's 312 columns and gives up 60.
  EXPECT_GE(roll.strips * TILE_SIZE, covered - 2 * 60);
}

}  // namespace
}  // namespace ostrel::pipeline
