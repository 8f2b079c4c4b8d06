// The Legacy render of a tile column for the detection feed: the fast form
// against the per-pixel form over a small scan file written here.
#include "gui/processing/frame_previews_render.h"
#include "gui/frame_view/tile_viewer.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/render_tables.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using pipeline::TILE_SIZE;

// Checks that two forms of one render, a fast one and a per-pixel one, give identical bytes for a
// tile column. ColumnScan writes a scan file of seeded noise into a temporary folder, job_over
// describes a render over it, and each case of the first test edits that job before both forms
// run. A second test compares single pixels at frame boundaries with a direct call of the pixel
// function, and a third covers input that gives no image. The job takes its scan from the
// ColumnScan, so each test creates that first and keeps it alive throughout.
constexpr uint32_t roll_rows = 600;  // a whole tile row and a part of one
constexpr uint32_t roll_columns = 2;

// Two tile columns of noise over the whole 16-bit range.
struct ColumnScan {
  // The process id keeps test processes that run side by side apart. Within one process the path
  // is the same each time, so two ColumnScans must not be alive together: the first to go would
  // delete the other's file.
  fs::path dir = fs::temp_directory_path() / ("ostrel-frame-previews-" + std::to_string(::getpid()));
  pipeline::ScanFile scan;
  ColumnScan() {
    fs::create_directories(dir);
    const fs::path path = dir / "image.tiff";
    auto layout = pipeline::create_scan_file(path, roll_rows).value();
    auto state = pipeline::open_scan_writer_state(path, layout, {}).value();
    std::mt19937 rng(7);
    std::vector<uint16_t> pixels(pipeline::TILE_SAMPLES);
    for (uint32_t c = 0; c < roll_columns; ++c)
      for (uint32_t r = 0; r * TILE_SIZE < roll_rows; ++r) {
        // The cast keeps the low 16 bits of each 32-bit number, so the samples spread over 0 to
        // 65535; the fixed seed repeats them on every run.
        for (uint16_t& v : pixels) v = static_cast<uint16_t>(rng());
        EXPECT_TRUE(pipeline::write_scan_tile(state, 0, c, r, pixels).ok());
      }
    scan = pipeline::open_live_scan_file(path, layout).value();
  }
  // This body runs before the members are destroyed, so the file is removed while scan may still
  // hold it open, which POSIX permits.
  ~ColumnScan() { fs::remove_all(dir); }
};

// The three channels differ in black, white and gamma, so a render that mixed them up would give
// other bytes.
legacy::PreviewParams negative_levels() {
  legacy::PreviewParams p;
  p.black = {0.05f, 0.06f, 0.07f};
  p.white = {0.9f, 0.85f, 0.8f};
  p.gamma = {1.1f, 1.0f, 0.9f};
  return p;
}

legacy::PreviewParams slide_levels() {
  legacy::PreviewParams p = negative_levels();
  p.process = 2;
  p.crossover = {0.1f, 0.0f, -0.1f};
  return p;
}

// The Legacy frame of the render tests, which exercises every step.
legacy::PreviewParams legacy_look() { return legacy::testing::legacy_frame(); }

// The parameters alone do not make a frame monochrome: that flag travels beside them in the job,
// so users of this set both.
legacy::PreviewParams black_and_white() {
  legacy::PreviewParams p = negative_levels();
  p.process = 1;
  return p;
}

FramePreviewsJob job_over(const ColumnScan& s) {
  FramePreviewsJob job;
  job.scan = s.scan;
  job.tile_width = TILE_SIZE;
  job.strip_height = roll_rows;
  // Rounds up, which gives the same count as the writing loop in ColumnScan: a partly used last
  // row still counts as a row.
  job.tile_rows = (roll_rows + TILE_SIZE - 1) / TILE_SIZE;
  // The Legacy frame straddles the two tile columns.
  job.frames = {{negative_levels(), 40.0f, 300.0f, false},
                {legacy_look(), 300.0f, 700.0f, false},
                {black_and_white(), 700.0f, 900.0f, true}};
  // Applies where no frame lies, such as columns 0 to 39, left of the first frame.
  job.defaults = slide_levels();
  return job;
}

TEST(FramePreviewsRender, TheFastFormGivesTheBytesOfThePerPixelForm) {
  ColumnScan s;
  struct Case {
    const char* name;
    std::function<void(FramePreviewsJob&)> change;
  };
  const Case cases[] = {
      {"four kinds of frames", [](FramePreviewsJob&) {}},
      {"defaults alone", [](FramePreviewsJob& j) { j.frames.clear(); }},
      {"monochrome defaults",
       [](FramePreviewsJob& j) { j.defaults = black_and_white(), j.defaults_monochrome = true; }},
      {"a strip shorter than the file", [](FramePreviewsJob& j) { j.strip_height = 300; }},
      {"overlapping frames: the first wins",
       [](FramePreviewsJob& j) {
         // Columns 200 to 260 also lie in the frame from 40 to 300, so the order of the list
         // decides which look they get.
         j.frames.insert(j.frames.begin(), {legacy_look(), 200.0f, 260.0f, true});
       }},
  };
  for (const Case& c : cases) {
    // A fresh job for each case keeps one case's change out of the next; the scan file is only
    // read and can be shared.
    FramePreviewsJob job = job_over(s);
    c.change(job);
    for (uint32_t column = 0; column < roll_columns; ++column) {
      const auto fast = legacy_render_frame_previews(job, column);
      const auto by_pixel = legacy_render_frame_previews_by_pixel(job, column);
      ASSERT_TRUE(fast && by_pixel) << c.name;
      // Three bytes a pixel, and as many rows as the strip has, not as the tiles have: the case
      // with a height of 300 gives a shorter image.
      ASSERT_EQ(fast->size(), size_t{TILE_SIZE} * job.strip_height * 3) << c.name;
      EXPECT_TRUE(*fast == *by_pixel) << c.name << ", column " << column;
      // Two all-black images would also be equal, so this shows that something was drawn.
      EXPECT_TRUE(std::any_of(fast->begin(), fast->end(), [](uint8_t b) { return b != 0; })) << c.name;
    }
  }
}

// The bytes the render gives one tile pixel with some parameters.
std::array<uint8_t, 3> rendered(const legacy::PreviewParams& params, bool monochrome, const uint8_t* p) {
  const legacy::Rgb c = legacy::legacy_render_pixel(params, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, monochrome);
  std::array<uint8_t, 3> out{};
  // The cast cuts off the fraction, so 0.999 gives 254.7 and then 254. The clamp has to come
  // first, as converting a float outside the byte's range is undefined.
  for (size_t k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::clamp(c[k] * 255.0f, 0.0f, 255.0f));
  return out;
}

TEST(FramePreviewsRender, AColumnAtAFramesEndTakesTheNextFrame) {
  ColumnScan s;
  const FramePreviewsJob job = job_over(s);
  const auto tile = read_scan_tile(s.scan.fd->get(), *s.scan.layout, 0, 0, 0, false);
  ASSERT_TRUE(tile.ok());
  const auto image = legacy_render_frame_previews(job, 0);
  ASSERT_TRUE(image);
  // Must stay below TILE_SIZE, because only the first tile of the column was read above.
  const uint32_t row = 17;
  const auto at = [&](uint32_t x) {
    const uint8_t* o = image->data() + (size_t{row} * TILE_SIZE + x) * 3;
    return std::array<uint8_t, 3>{o[0], o[1], o[2]};
  };
  // The tile holds four bytes a pixel and the rendered image three, so the same column and row
  // need different offsets in the two.
  const auto pixel = [&](uint32_t x) { return tile.value().pixels.data() + (size_t{row} * TILE_SIZE + x) * 4; };
  struct Expect {
    uint32_t x;
    const legacy::PreviewParams params;
    bool monochrome;
  };
  // A frame includes its start and excludes its end: 299 still belongs to the frame from 40 to
  // 300, while 300 already takes the next one's look.
  const Expect expects[] = {{39, slide_levels(), false},
                            {40, negative_levels(), false},
                            {299, negative_levels(), false},
                            {300, legacy_look(), false}};
  for (const Expect& e : expects) EXPECT_EQ(at(e.x), rendered(e.params, e.monochrome, pixel(e.x))) << "column " << e.x;
  // The two sides of 300 render differently, so the check above tells them apart.
  EXPECT_NE(rendered(negative_levels(), false, pixel(300)), rendered(legacy_look(), false, pixel(300)));
}

TEST(FramePreviewsRender, ATileThatCannotBeReadGivesNoImage) {
  ColumnScan s;
  FramePreviewsJob job = job_over(s);
  const uint32_t outside = pipeline::LEVEL0_COLUMN_CAPACITY;
  EXPECT_FALSE(legacy_render_frame_previews(job, outside)) << "a column outside the file's layout";
  EXPECT_FALSE(legacy_render_frame_previews_by_pixel(job, outside));
  // A column never written reads as grey, which is an image.
  EXPECT_TRUE(legacy_render_frame_previews(job, 9));
  job.scan = {};
  EXPECT_FALSE(legacy_render_frame_previews(job, 0)) << "no scan file";
}

}  // namespace
}  // namespace ostrel::gui
