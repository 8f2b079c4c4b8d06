// The converted render read band by band from the tiles against its
// readable form (the frame's columns read whole, then measured, rendered and
// turned), byte for byte: on a roll three tile rows tall whose frames start
// and end inside tiles, whose cells are of several sides (sorted and counted,
// odd and even counts), whose bands cross tile rows, with a tile column
// never written, in every orientation, in colour and in grey, and on a file
// that ends inside a tile. A request is turned once, whether or not the
// upright-turn guess needs the unturned picture first.
#include "frame_processor/converted_render.h"

#include "frame_processor/frame_render.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "support/pool_warm_up.h"
#include "support/tiny_orientation_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace ostrel::frame_processor {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t roll_width = 2560;
constexpr uint32_t roll_height = 1100;  // three tile rows at level 0, the last short
constexpr uint32_t levels = 3;
constexpr uint32_t unwritten_column = 4;  // level 0's columns 2048 .. 2559 stay black

// Noise over all 16 bits, except in every third run of 64 rows, where the
// values keep to a narrow range and a cell's values are often all equal.
uint16_t sample(uint32_t level, uint32_t x, uint32_t y, uint32_t c) {
  uint32_t v = (x * 2654435761u) ^ (y * 2246822519u) ^ (c * 3266489917u) ^ (level * 668265263u);
  v ^= v >> 15;
  v *= 2246822519u;
  v ^= v >> 13;
  if ((y / 64) % 3 == 0) return static_cast<uint16_t>(20000 + (v % 3) * (x / 40 % 2));
  return static_cast<uint16_t>(v);
}

pipeline::ScanFile write_roll(const fs::path& path) {
  auto layout = pipeline::create_scan_file(path, roll_height);
  EXPECT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(path, layout.value(), {});
  EXPECT_TRUE(state.ok());
  std::vector<uint16_t> tile(pipeline::TILE_SAMPLES);
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t columns = ((roll_width >> level) + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    const uint32_t rows = ((roll_height >> level) + pipeline::TILE_SIZE - 1) / pipeline::TILE_SIZE;
    for (uint32_t column = 0; column < columns; ++column) {
      if (level == 0 && column == unwritten_column) continue;
      for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t ty = 0; ty < pipeline::TILE_SIZE; ++ty)
          for (uint32_t tx = 0; tx < pipeline::TILE_SIZE; ++tx)
            for (uint32_t c = 0; c < 3; ++c)
              tile[(size_t{ty} * pipeline::TILE_SIZE + tx) * 3 + c] =
                  sample(level, column * pipeline::TILE_SIZE + tx, row * pipeline::TILE_SIZE + ty, c);
        auto written = pipeline::write_scan_tile(state.value(), level, column, row, tile);
        EXPECT_TRUE(written.ok()) << written.error().message;
      }
    }
  }
  auto opened = pipeline::open_live_scan_file(path, layout.value());
  EXPECT_TRUE(opened.ok());
  pipeline::ScanFile scan = opened.value();
  scan.loaded_levels = levels;
  return scan;
}

// `variant` moves the black point a little: each render with a new one
// finds no tables that an earlier render made, and the fast form (which
// goes first) renders a small picture with only the entries it uses, the
// steps with the whole tables.
legacy::PreviewParams colour_negative(uint32_t variant = 0) {
  legacy::PreviewParams p;
  p.black = {0.02f + 1e-5f * static_cast<float>(variant), 0.03f, 0.05f};
  p.white = {0.9f, 0.8f, 0.7f};
  p.crossover = {0.1f, -0.1f, 0.0f};
  return p;
}

legacy::PreviewParams grey_negative(uint32_t variant = 0) {
  legacy::PreviewParams p = colour_negative(variant);
  p.invert = true;
  p.process = 1;  // black-and-white film: rendered in grey
  return p;
}

struct RenderCase {
  const char* what;
  uint32_t level;
  float centre, width;
  uint32_t roll_width;
  std::vector<uint8_t> orientations;
};

const std::vector<uint8_t> every_orientation = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const std::vector<uint8_t> some_orientations = {0, 1, 6, 7, 0xf3};

// Both forms for one case, orientation and parameters; returns the fast
// form's cell grid for further checks.
legacy::CellGrid expect_same_render(const pipeline::ScanFile& scan, const RenderCase& c, uint8_t orientation,
                                    const legacy::PreviewParams& params) {
  auto fast = read_converted_render(scan, c.roll_width, c.level, c.centre, c.width, params, orientation);
  auto steps = converted_render_in_steps(scan, c.roll_width, c.level, c.centre, c.width, params, orientation);
  EXPECT_TRUE(fast.ok() && steps.ok());
  if (!fast.ok() || !steps.ok()) return {};
  const auto where = ::testing::Message()
                     << c.what << ", orientation " << int{orientation} << ", grey " << params.invert;
  EXPECT_EQ(fast.value().image.width, steps.value().image.width) << where;
  EXPECT_EQ(fast.value().image.height, steps.value().image.height) << where;
  EXPECT_TRUE(fast.value().image.pixels == steps.value().image.pixels) << where;
  EXPECT_EQ(fast.value().cell_grid, steps.value().cell_grid) << where;
  EXPECT_EQ(fast.value().histograms, steps.value().histograms) << where;
  return std::move(fast).value().cell_grid;
}

class ConvertedRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ostrel::testing::warm_shared_pool_on_this_thread();
    folder =
        fs::path(OSTREL_TEST_OUT) / "frame_processor" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    scan = write_roll(folder / "image.tiff");
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
  pipeline::ScanFile scan;
};

std::vector<RenderCase> render_cases() {
  return {
      // side 8 (64 values a cell), bands of 16 rows
      {"the whole roll", 0, 1280, 2560, 2560, some_orientations},
      // side 6 (36 values): starts at column 50; bands of 18 rows cross tile rows
      {"inside tiles", 0, 1000, 1900, 2560, some_orientations},
      // side 5 (25 values, odd); bands of 20 rows
      {"odd cells", 0, 900, 1500, 2560, some_orientations},
      // runs into the tile column never written, and ends at the roll's width
      {"into black", 0, 2300, 1000, 2400, some_orientations},
      // 1000 x 550, side 3 (9 values, sorted outright); like "inside tiles"
      // it starts inside a tile (column 150) and its bands of 18 rows cross
      // tile rows and columns, at a quarter of the pixels: every
      // orientation is turned here
      {"level 1", 1, 1300, 2000, 2560, every_orientation},
      // 640 x 275, side 2
      {"level 2", 2, 1280, 2560, 2560, some_orientations},
      // ten columns, side 4: two cells a row
      {"a few columns", 0, 1000, 10, 2560, some_orientations},
      {"past the roll", 0, 4000, 500, 2560, some_orientations},
      // Pictures of fewer pixels than a channel has values, read whole
      // before they are rendered: 50 x 550 across two tile columns, and
      // 50 x 1100 running into the black one.
      {"a small picture across tile columns", 1, 1024, 100, 2560, every_orientation},
      {"a small picture into black", 0, 2048, 50, 2560, some_orientations},
  };
}

TEST_F(ConvertedRender, ReadFromTheTilesEqualsTheStepsOverWholeFrames) {
  const std::vector<RenderCase> cases = render_cases();
  uint32_t variant = 1;
  std::vector<legacy::CellGrid> unturned;  // each case's grid in orientation 0
  for (const RenderCase& c : cases) {
    for (const uint8_t orientation : c.orientations) {
      legacy::CellGrid grid = expect_same_render(scan, c, orientation, colour_negative(variant++));
      if (orientation == 0) unturned.push_back(std::move(grid));
    }
    expect_same_render(scan, c, 1, grey_negative(variant++));
  }
  // The cases measure what they say: counted cells of several sides.
  ASSERT_GE(unturned.size(), 3u);
  EXPECT_EQ(unturned[0].columns, 2560u / 8);
  EXPECT_EQ(unturned[1].columns, 1900u / 6);
  EXPECT_EQ(unturned[2].rows, 1100u / 5);
}

// A file that ends in the middle of a tile row of the last tile written
// (level 2's second): from there on the pixels are black in both forms.
TEST_F(ConvertedRender, AFileEndingInsideATileReadsBlackPastItsEnd) {
  const uint64_t offset = scan.layout->tile_offset(2, 1, 0);
  ASSERT_NE(offset, 0u);
  ASSERT_EQ(fs::file_size(folder / "image.tiff"), offset + pipeline::TILE_BYTES);
  fs::resize_file(folder / "image.tiff", offset + 100 * pipeline::TILE_SIZE * 6 + 1000);
  for (const uint8_t orientation : {0, 3}) {
    expect_same_render(scan, {"cut", 2, 1280, 2560, 2560, {}}, orientation, colour_negative());
  }
  // Row 150 of the frame's right half is past the end: black, rendered.
  auto steps = converted_render_in_steps(scan, 2560, 2, 1280, 2560, colour_negative(), 0);
  auto fast = read_converted_render(scan, 2560, 2, 1280, 2560, colour_negative(), 0);
  ASSERT_TRUE(steps.ok() && fast.ok());
  const auto pixel = [&](uint32_t x, uint32_t y) { return &fast.value().image.pixels[(size_t{y} * 640 + x) * 4]; };
  EXPECT_EQ(std::vector<uint8_t>(pixel(600, 150), pixel(600, 150) + 4),
            std::vector<uint8_t>(pixel(630, 200), pixel(630, 200) + 4));
  EXPECT_NE(std::vector<uint8_t>(pixel(600, 10), pixel(600, 10) + 4),
            std::vector<uint8_t>(pixel(600, 150), pixel(600, 150) + 4));
}

// A request's picture is its steps form's in the orientation asked for: the
// guess sees the frame unturned and the picture is turned after it, else
// the picture is turned as it is written; either way exactly once.
TEST_F(ConvertedRender, ARequestIsTurnedOnceWithOrWithoutTheGuess) {
  DetectorSlot detector(
      [] { return defects::new_orientation_detector_from(ostrel::testing::tiny_orientation_model()); });
  for (const bool detect : {false, true}) {
    for (const uint8_t orientation : {1, 6, 11}) {
      FrameRenderRequest r;
      r.level = 1;
      r.centre = 1000;
      r.width = 1900;
      r.params = colour_negative();
      r.orientation = orientation;
      r.detect = detect;
      auto result = render_frame_request(r, scan, roll_width, detector);
      ASSERT_TRUE(result.ok()) << result.error().message;
      auto steps = converted_render_in_steps(scan, roll_width, 1, r.centre, r.width, r.params, orientation);
      ASSERT_TRUE(steps.ok());
      const auto where = ::testing::Message() << "detect " << detect << ", orientation " << int{orientation};
      EXPECT_EQ(result.value().orientation.has_value(), detect) << where;
      EXPECT_EQ(result.value().image.width, steps.value().image.width) << where;
      EXPECT_EQ(result.value().image.height, steps.value().image.height) << where;
      EXPECT_TRUE(result.value().image.pixels == steps.value().image.pixels) << where;
      EXPECT_EQ(result.value().cell_grid, steps.value().cell_grid) << where;
    }
  }
}

// A frame measured for its first levels alone has the cell grid and
// histograms of its render and no picture, directly and as a request, which
// neither guesses the turn nor turns.
TEST_F(ConvertedRender, TheLevelsInputsAloneAreTheRendersMeasures) {
  for (const RenderCase& c : render_cases()) {
    auto measured = read_levels_inputs(scan, c.roll_width, c.level, c.centre, c.width);
    auto steps = converted_render_in_steps(scan, c.roll_width, c.level, c.centre, c.width, colour_negative(), 0);
    ASSERT_TRUE(measured.ok() && steps.ok()) << c.what;
    EXPECT_EQ(measured.value().cell_grid, steps.value().cell_grid) << c.what;
    EXPECT_EQ(measured.value().histograms, steps.value().histograms) << c.what;
    EXPECT_TRUE(measured.value().image.pixels.empty()) << c.what;
    EXPECT_EQ(measured.value().image.width, 0u) << c.what;
  }
  DetectorSlot detector(
      [] { return defects::new_orientation_detector_from(ostrel::testing::tiny_orientation_model()); });
  FrameRenderRequest r;
  r.level = 1;
  r.centre = 1000;
  r.width = 1900;
  r.params = colour_negative();
  r.orientation = 1;
  r.detect = true;
  r.levels_inputs_only = true;
  auto result = render_frame_request(r, scan, roll_width, detector);
  ASSERT_TRUE(result.ok()) << result.error().message;
  auto steps = converted_render_in_steps(scan, roll_width, 1, r.centre, r.width, r.params, 0);
  ASSERT_TRUE(steps.ok());
  EXPECT_TRUE(result.value().levels_inputs_only);
  EXPECT_TRUE(result.value().image.pixels.empty());
  EXPECT_FALSE(result.value().orientation.has_value());
  ASSERT_TRUE(result.value().cell_grid.has_value());
  EXPECT_EQ(*result.value().cell_grid, steps.value().cell_grid);
  EXPECT_EQ(result.value().histograms, steps.value().histograms);
}

// A request that gives a film base brings its cell grid solved against it,
// the solve the roll would otherwise make on taking the result; one
// without, or a plain preview, brings none.
TEST_F(ConvertedRender, ARequestWithAFilmBaseBringsItsGridSolved) {
  DetectorSlot detector;
  const legacy::Triple base{210.0f, 160.0f, 120.0f};
  auto steps = converted_render_in_steps(scan, roll_width, 1, 1000, 1900, colour_negative(), 0);
  ASSERT_TRUE(steps.ok());
  const std::optional<legacy::FrameAutoLevels> truth = legacy::solve_frame_autolevels(steps.value().cell_grid, base);
  ASSERT_TRUE(truth.has_value()) << "the fixture's frame must solve";
  struct Case {
    const char* what;
    bool levels_inputs_only;
    bool plain;
    bool with_base;
  };
  const Case cases[] = {
      {"levels inputs with a base", true, false, true},
      {"picture with a base", false, false, true},
      {"picture without a base", false, false, false},
      {"plain preview with a base", false, true, true},
  };
  for (const Case& c : cases) {
    FrameRenderRequest r;
    r.level = 1;
    r.centre = 1000;
    r.width = 1900;
    r.params = colour_negative();
    r.levels_inputs_only = c.levels_inputs_only;
    r.plain = c.plain;
    if (c.with_base) r.solve_base = base;
    auto result = render_frame_request(r, scan, roll_width, detector);
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
    const std::optional<legacy::SolvedFrameAutoLevels>& solved = result.value().autolevels;
    if (!c.with_base || c.plain) {
      EXPECT_FALSE(solved.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(solved.has_value()) << c.what;
    EXPECT_EQ(solved->base, base) << c.what;
    ASSERT_TRUE(solved->solution.has_value()) << c.what;
    EXPECT_EQ(solved->solution->black, truth->black) << c.what;
    EXPECT_EQ(solved->solution->crossover, truth->crossover) << c.what;
    EXPECT_EQ(solved->solution->confidence, truth->confidence) << c.what;
    EXPECT_EQ(solved->solution->anchor, truth->anchor) << c.what;
    EXPECT_EQ(solved->solution->range, truth->range) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::frame_processor
