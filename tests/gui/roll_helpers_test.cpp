// The shared roll and view helpers: previews from whole tile columns, the
// scan time in a folder's name, leading numbers and heal spots on a turned
// frame.
#include "gui/roll/roll_helpers.h"

#include "test_roll.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::UniformTile;

// Each tile's colour tells its column and row; without gamma a tile reads
// as the high bytes.
testing::Rgb16 tile_colour(uint32_t column, uint32_t row) {
  // Column 1, row 0 has the high bytes 30, 100 and 48, and column 3, row 1 has 70, 150 and 48, so
  // a pixel names its tile. Columns up to 12 and rows up to 3 fit in 16 bits (both reach 250);
  // beyond that the cast wraps and colours could repeat.
  return {static_cast<uint16_t>((10 + column * 20) << 8), static_cast<uint16_t>((100 + row * 50) << 8), 0x3000};
}

// Lists level-0 tiles for whole columns. The default of two rows fills the 1,024-pixel height of
// the test files with 512-pixel tiles; a test adds single tiles itself when it wants a column left
// incomplete.
std::vector<UniformTile> columns(std::initializer_list<uint32_t> cs, uint32_t rows = 2) {
  std::vector<UniformTile> tiles;
  for (uint32_t c : cs) {
    for (uint32_t r = 0; r < rows; ++r) tiles.push_back({0, c, r, tile_colour(c, r)});
  }
  return tiles;
}

// Reads one pixel of a tightly packed image, three bytes each, row after row. Nothing checks the
// bounds, so a caller must know the preview's size first, which is why the test asserts the pixel
// count before it samples.
std::array<uint8_t, 3> at(const RgbImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 3];
  return {p[0], p[1], p[2]};
}

std::array<uint8_t, 3> expected(uint32_t column, uint32_t row) {
  const auto c = tile_colour(column, row);
  return {static_cast<uint8_t>(c[0] >> 8), static_cast<uint8_t>(c[1] >> 8), static_cast<uint8_t>(c[2] >> 8)};
}

const std::filesystem::path out = std::filesystem::path(OSTREL_TEST_OUT) / "roll_helpers";

TEST(RollPreview, TakesWholeColumnsFromTheFirstOne) {
  std::filesystem::create_directories(out);
  // Columns 1 to 3 complete, column 4 has only its first row.
  std::vector<UniformTile> tiles = columns({1, 2, 3});
  tiles.push_back({0, 4, 0, tile_colour(4, 0)});
  const pipeline::ScanFile file = testing::write_uniform_tiles(out / "three_columns.tiff", 1024, tiles);
  const int fd = file.fd->get();

  // Pixel 700 lies 188 pixels into column 1 (700 − 512), so the preview starts inside a tile and
  // not on a tile boundary.
  auto preview = roll_preview_from_tiles(fd, *file.layout, 0, 700, 2000);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 1348u);  // min(2000, 3 × 512 − 188)
  EXPECT_EQ(preview->height, 1024u);
  ASSERT_EQ(preview->pixels.size(), 1348u * 1024u * 3u);
  // Pixel 188 of column 1 comes first: column 2 begins 324 pixels in.
  EXPECT_EQ(at(*preview, 0, 0), expected(1, 0));
  EXPECT_EQ(at(*preview, 323, 0), expected(1, 0));
  // The samples sit on both sides of each seam: 1,024 − 700 = 324 is where column 2 begins, 324 +
  // 512 = 836 where column 3 does, and rows 511 and 512 straddle the two tile rows.
  EXPECT_EQ(at(*preview, 324, 0), expected(2, 0));
  EXPECT_EQ(at(*preview, 835, 511), expected(2, 0));
  EXPECT_EQ(at(*preview, 836, 512), expected(3, 1));
  EXPECT_EQ(at(*preview, 1347, 1023), expected(3, 1));

  // A narrower request ends inside the columns.
  auto narrow = roll_preview_from_tiles(fd, *file.layout, 0, 700, 100);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(narrow->width, 100u);

  // The walk ends at column 4's missing tile, and never starts there.
  EXPECT_FALSE(roll_preview_from_tiles(fd, *file.layout, 0, 2048, 512));
  EXPECT_FALSE(roll_preview_from_tiles(fd, *file.layout, 0, 0, 2000)) << "column 0 was never written";
  // A width of nothing and a level equal to the number of levels give no preview, though column 1
  // itself is complete.
  EXPECT_FALSE(roll_preview_from_tiles(fd, *file.layout, 0, 512, 0));
  EXPECT_FALSE(roll_preview_from_tiles(fd, *file.layout, pipeline::SCAN_LEVELS, 512, 512));
}

TEST(RollPreview, AFirstColumnWithAnUnwrittenTileGivesNothing) {
  std::filesystem::create_directories(out);
  std::vector<UniformTile> tiles = columns({2, 3});
  tiles.push_back({0, 1, 0, tile_colour(1, 0)});  // column 1 lacks row 1
  const pipeline::ScanFile file = testing::write_uniform_tiles(out / "gap_first.tiff", 1024, tiles);
  // The start at 700 falls in column 1, whose second row is missing. The complete columns 2 and 3
  // do not stand in for it; a start at 1,024 reaches them and gives 2 × 512 = 1,024 columns, short
  // of the 2,000 asked for.
  EXPECT_FALSE(roll_preview_from_tiles(file.fd->get(), *file.layout, 0, 700, 2000));
  auto from_two = roll_preview_from_tiles(file.fd->get(), *file.layout, 0, 1024, 2000);
  ASSERT_TRUE(from_two);
  EXPECT_EQ(from_two->width, 1024u);
}

TEST(FolderNames, TheScanTimeIsCutFromTheName) {
  // The cut goes by byte position: a hyphen at bytes 8 and 15, counted from 0, and the date and
  // time between them. A name that does not fit comes back unchanged, so a caller gets the
  // folder's name in place of a time.
  const struct {
    std::string name;
    std::string want;
  } cases[] = {
      {"20260504-214903-0a1b2c3d", "2026-05-04T21:49:03Z"},
      {"20260504-214903-", "2026-05-04T21:49:03Z"},
      {"abcdefgh-ijklmn-", "abcd-ef-ghTij:kl:mnZ"},  // digits are not checked
      {"20260504-214903", "20260504-214903"},        // 15 bytes
      {"20260504_214903-0a1b2c3d", "20260504_214903-0a1b2c3d"},
      {"20260504-2149030a1b2c3d", "20260504-2149030a1b2c3d"},
      {"2026\xC3\xA9"
       "504-2149-suffix",
       "2026\xC3\xA9"
       "504-2149-suffix"},                                           // misplaced hyphen
      {"202605\xC3\xA9-21490\xC3-x", "202605\xC3\xA9-21490\xC3-x"},  // a split é stays whole
      {"20260504-21490\xC3\xA9-x", "20260504-21490\xC3\xA9-x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_datetime_from_folder_name(c.name), c.want) << c.name;
}

TEST(LeadingNumber, DigitsAtTheStartOnly) {
  // The limit is that of 16 bits, 65,535, and it applies to the value, not to the number of
  // digits: leading zeros may run long. Space before the digits is skipped and text after them
  // ignored, but a sign is refused.
  const struct {
    const char* text;
    std::optional<uint16_t> want;
  } cases[] = {
      {"  400 ISO", 400},
      {"0042", 42},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"ISO 400", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t12\n", 12},
      {"000000000000065535x", 65535},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_leading_number(c.text), c.want) << '"' << c.text << '"';
}

TEST(HealSpots, PlacedOnTheTurnedAndMirroredFrame) {
  // A frame 1,000 columns long centred at 5,000 (left edge 4,500), 600 high,
  // shown 400 × 240.
  const float centre = 5000, length = 1000, height = 600, w = 400, h = 240;
  // The spot at 4,750, 60 is u = 250 / 1,000 = 0.25 and v = 60 / 600 = 0.1. A quarter turn puts it
  // at x = (1 − 0.1) × 400 = 360 and y = 0.25 × 240 = 60, its radius now scaled by 400 / 600,
  // since the frame's height runs along the shown width. The offset turns with it: 60 down becomes
  // 40 to the left.
  const struct {
    const char* what;
    Spot spot;
    uint8_t code;
    float x, y, r, dx, dy;
  } cases[] = {
      {"centre, code 0", {5000, 300, 10, 0, 0}, 0, 200, 120, 4, 0, 0},
      {"u 0.25 mirrored left-right", {4750, 300, 10, 100, 0}, 4, 300, 120, 4, -40, 0},
      {"a quarter turn", {4750, 60, 10, 0, 60}, 1, 0.9f * w, 0.25f * h, 10 * w / height, -0.1f * w, 0},
      {"a half turn", {4750, 60, 10, 0, 0}, 2, 0.75f * w, 0.9f * h, 4, 0, 0},
      {"three quarters", {4750, 60, 10, 0, 0}, 3, 0.1f * w, 0.75f * h, 10 * w / height, 0, 0},
      {"mirrored top-bottom", {4750, 60, 10, 0, 0}, 8, 0.25f * w, 0.9f * h, 4, 0, 0},
  };
  for (const auto& c : cases) {
    const OrientedSpot s = frame_rect_to_oriented_uv(c.spot, c.code, centre, length, height, w, h);
    EXPECT_NEAR(s.x, c.x, 1e-3) << c.what;
    EXPECT_NEAR(s.y, c.y, 1e-3) << c.what;
    EXPECT_NEAR(s.r, c.r, 1e-3) << c.what;
    EXPECT_NEAR(s.dx, c.dx, 1e-3) << c.what;
    EXPECT_NEAR(s.dy, c.dy, 1e-3) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::gui
