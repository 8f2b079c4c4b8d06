#include "pipeline/scan_file/scan_readers.h"

#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace ostrel::pipeline {
namespace {

using testing::fresh_dir;

// A 6,000-row roll whose tiles say where they are: R = the level column,
// G = the level row, B = level + 1. Level 0 has four tile columns but tile
// (1, 1) was never written; level 1 has two columns and level 2 one.
class ScanReaders : public ::testing::Test {
 protected:
  static constexpr uint32_t H = 6000;

  // Each test runs in a process of its own, so each writes its own file.
  void SetUp() override {
    path_ = fresh_dir(std::string("readers_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
            "image.tiff";
    auto layout = create_scan_file(path_, H).value();
    auto state = open_scan_writer_state(path_, layout, {}).value();
    const uint32_t columns[] = {4, 2, 1};
    std::vector<uint16_t> tile(TILE_SAMPLES);
    for (uint32_t level = 0; level < 3; ++level) {
      for (uint32_t x = 0; x < columns[level]; ++x) {
        for (uint32_t y = 0; y < layout->levels[level].tile_rows; ++y) {
          if (level == 0 && x == 1 && y == 1) continue;
          for (uint32_t r = 0; r < 512; ++r)
            for (uint32_t c = 0; c < 512; ++c) {
              uint16_t* p = tile.data() + (size_t{r} * 512 + c) * 3;
              p[0] = static_cast<uint16_t>(x * 512 + c);
              p[1] = static_cast<uint16_t>(y * 512 + r);
              p[2] = static_cast<uint16_t>(level + 1);
            }
          ASSERT_TRUE(write_scan_tile(state, level, x, y, tile).ok());
        }
      }
    }
    ASSERT_TRUE(finish_scan_file(state).ok());
    auto f = open_scan_file(path_);
    ASSERT_TRUE(f.ok()) << f.error().message;
    file_ = std::move(*f);
  }

  // Checks that every pixel of an image whose pixel (0, 0) is level pixel
  // (x0, y0) shows its own coordinates, or black inside a missing tile.
  static void expect_coordinates(std::span<const uint16_t> px, uint32_t width, uint32_t height, uint32_t level,
                                 uint32_t x0, uint32_t y0) {
    ASSERT_EQ(px.size(), size_t{width} * height * 3);
    const uint32_t level_height = H >> level, level_width = 2048 >> level;
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c) {
        const uint32_t x = x0 + c, y = y0 + r;
        const bool missing = (level == 0 && x / 512 == 1 && y / 512 == 1) || y >= level_height || x >= level_width;
        const uint16_t* p = px.data() + (size_t{r} * width + c) * 3;
        if (missing) {
          ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << x << "," << y;
        } else {
          ASSERT_EQ(p[0], x) << x << "," << y;
          ASSERT_EQ(p[1], y) << x << "," << y;
          ASSERT_EQ(p[2], level + 1) << x << "," << y;
        }
      }
  }

  std::filesystem::path path_;
  ScanFile file_;
};

TEST_F(ScanReaders, FrameColumnsAcrossTilesAndLevels) {
  struct Case {
    uint32_t roll_width, level;
    float centre, width;
    uint32_t x0, width_out, height_out;
  } cases[] = {
      {2048, 0, 1000.0f, 700.0f, 650, 700, 6000},   // tile columns 1 and 2, with the missing tile
      {2048, 1, 1000.0f, 700.0f, 325, 350, 3000},   // the same band one level up
      {2048, 0, 100.0f, 700.0f, 0, 450, 6000},      // starts left of the roll
      {2048, 0, 1900.0f, 700.0f, 1550, 498, 6000},  // runs past its end
      {2048, 2, 1000.0f, 2000.0f, 0, 500, 1500},    // level 2: three tile rows, the last partly used
      {2048, 0, 5000.0f, 100.0f, 0, 0, 6000},       // wholly beyond the roll
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("level {} centre {} width {}", c.level, c.centre, c.width));
    auto img = read_frame_columns_rgb16(file_, c.roll_width, c.level, c.centre, c.width);
    ASSERT_TRUE(img.ok()) << img.error().message;
    EXPECT_EQ(img->width, c.width_out);
    EXPECT_EQ(img->height, c.height_out);
    expect_coordinates(img->pixels, img->width, img->height, c.level, c.x0, 0);
  }
}

// A frame read band by band gives the rows of the frame read whole: bands
// within a tile row, across tile rows and across the missing tile, one
// past the level's last row, and none at all, which says the width alone.
TEST_F(ScanReaders, FrameRowsAreTheRowsOfTheWholeFrame) {
  struct Case {
    uint32_t level;
    float centre, width;
    uint32_t first, rows, rows_out;
  } cases[] = {
      {0, 1000.0f, 700.0f, 10, 37, 37},      // within the first tile row
      {0, 1000.0f, 700.0f, 490, 60, 60},     // across tile rows 0 and 1, the missing tile among them
      {0, 1900.0f, 700.0f, 5990, 37, 10},    // past the level's last row, and past the roll's end
      {2, 1000.0f, 2000.0f, 500, 700, 700},  // level 2, across two tile rows
      {0, 1000.0f, 700.0f, 7000, 5, 0},      // below the frame
      {0, 1000.0f, 700.0f, 100, 0, 0},       // no rows: the width alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("level {} rows {} + {}", c.level, c.first, c.rows));
    auto whole = read_frame_columns_rgb16(file_, 2048, c.level, c.centre, c.width);
    auto band = read_frame_rows_rgb16(file_, 2048, c.level, c.centre, c.width, c.first, c.rows);
    ASSERT_TRUE(whole.ok() && band.ok());
    EXPECT_EQ(band->width, whole->width);
    ASSERT_EQ(band->height, c.rows_out);
    const size_t row = size_t{whole->width} * 3;
    ASSERT_EQ(band->pixels.size(), row * c.rows_out);
    EXPECT_TRUE(std::equal(band->pixels.begin(), band->pixels.end(), whole->pixels.begin() + c.first * row))
        << "the band's rows are not the frame's";
  }
}

TEST_F(ScanReaders, RectanglesAcrossTileBordersAndPastTheRoll) {
  struct Case {
    uint32_t level, x, y, width, height;
  } cases[] = {
      {0, 400, 400, 300, 300},    // four tiles, one of them missing
      {0, 1500, 5800, 100, 400},  // reaches below the roll
      {0, 1900, 0, 400, 10},      // past the written columns
      {1, 500, 2900, 30, 200},   {2, 0, 1020, 600, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("level {} at {},{}", c.level, c.x, c.y));
    auto px = read_scan_rect_rgb16(file_, c.level, c.x, c.y, c.width, c.height);
    ASSERT_TRUE(px.ok()) << px.error().message;
    expect_coordinates(*px, c.width, c.height, c.level, c.x, c.y);
  }
  // Levels outside the pyramid, and columns past the index, read black.
  for (auto [level, x] : {std::pair{14u, 0u}, std::pair{0u, 8192u * 512}, std::pair{13u, 600u}}) {
    auto px = read_scan_rect_rgb16(file_, level, x, 0, 8, 8);
    ASSERT_TRUE(px.ok());
    EXPECT_EQ(*std::max_element(px->begin(), px->end()), 0) << level << " " << x;
  }
}

TEST_F(ScanReaders, AFailedReadFailsTheWholeCall) {
  ScanFile broken = file_;
  broken.fd = std::make_shared<const UniqueFd>(::open(path_.parent_path().c_str(), O_RDONLY | O_CLOEXEC));
  auto rect = read_scan_rect_rgb16(broken, 0, 0, 0, 10, 10);
  ASSERT_FALSE(rect.ok());
  EXPECT_EQ(rect.error().message, fmt::format("Could not read {}: Is a directory (os error 21)", path_.string()));
  const auto columns = read_frame_columns_rgb16(broken, 2048, 0, 256, 10);
  ASSERT_FALSE(columns.ok());
  EXPECT_EQ(columns.error().message, rect.error().message);
}

}  // namespace
}  // namespace ostrel::pipeline
