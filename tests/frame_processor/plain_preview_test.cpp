// The plain preview read band by band from the tiles against its readable
// form: the frame's 16-bit columns read whole, then turned into RGBA.
#include "frame_processor/plain_preview.h"

#include "frame_processor/frame_render.h"
#include "frame_scan.h"
#include "pipeline/scan_file/scan_readers.h"
#include "support/pool_warm_up.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::frame_processor {
namespace {

namespace fs = std::filesystem;

struct PreviewCase {
  uint32_t level;
  float centre;
  float width;
  uint32_t roll_width;
};

// Compares both forms for one case and both kinds of plain preview; returns
// the readable form's 16-bit columns for further checks.
pipeline::Rgb16Image expect_same_preview(const pipeline::ScanFile& scan, const PreviewCase& c) {
  auto columns = pipeline::read_frame_columns_rgb16(scan, c.roll_width, c.level, c.centre, c.width);
  EXPECT_TRUE(columns.ok());
  if (!columns.ok()) return {};
  for (const bool gamma : {false, true}) {
    auto fast = read_plain_preview(scan, c.roll_width, c.level, c.centre, c.width, gamma);
    EXPECT_TRUE(fast.ok()) << fast.error().message;
    if (!fast.ok()) continue;
    EXPECT_EQ(fast.value().width, columns.value().width);
    EXPECT_EQ(fast.value().height, columns.value().height);
    EXPECT_EQ(fast.value().pixels, plain_rgba(columns.value().pixels, gamma))
        << "level " << c.level << ", centre " << c.centre << ", width " << c.width << ", gamma " << gamma;
  }
  return std::move(columns).value();
}

TEST(PlainPreview, ReadFromTheTilesEqualsTheColumnsThenRgba) {
  ostrel::testing::warm_shared_pool_on_this_thread();
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "frame_processor" / "PlainPreviewFromTiles";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path path = folder / "image.tiff";
  const pipeline::ScanFile scan = testing::write_frame_scan(path);

  const PreviewCase cases[] = {
      {0, 1024, 2048, 2048},  // the whole roll: four tile columns, a short last band of rows
      {0, 700, 900, 2048},    // starts and ends inside tiles
      {1, 100, 600, 2048},    // reaches past the roll's left edge
      {0, 2700, 1400, 3000},  // runs into columns whose tiles were never written: black
      {3, 1024, 2048, 2048},  // a level of one tile
      {2, 1500, 10, 2048},    // a few columns
      {0, 4000, 500, 2048},   // wholly past the roll: no pixels
  };
  for (const PreviewCase& c : cases) expect_same_preview(scan, c);

  // A file that ends inside the last tile written (level 5's, 64 x 6
  // pixels): from the middle of its third row on, the pixels are black.
  const uint64_t offset = scan.layout->tile_offset(5, 0, 0);
  ASSERT_NE(offset, 0u);
  ASSERT_EQ(fs::file_size(path), offset + pipeline::TILE_BYTES);
  fs::resize_file(path, offset + 2 * pipeline::TILE_SIZE * 6 + 100);
  const pipeline::Rgb16Image cut = expect_same_preview(scan, {5, 1024, 2048, 2048});
  ASSERT_EQ(cut.height, 6u);
  EXPECT_NE(cut.pixels[(1 * cut.width + 5) * 3 + 2], 0);
  EXPECT_EQ(cut.pixels[(3 * cut.width + 5) * 3 + 2], 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ostrel::frame_processor
