// The frame heal job on a generated roll with synthetic masks: its overlays,
// its repaired pixels, their turn, its failures, the masks at the roll's
// ends, the grey render of black-and-white film and its thread's priority.
#include "gui/heal/frame_heal_job.h"

#include "defects/heal_spots.h"
#include "defects/mask_geometry.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/heal/heal_images.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"
#include "heal_roll.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HealRoll;
using testing::open_heal_roll;

// A mask over level-0 columns [first, end) at half resolution: one cell
// for 2 × 2 level-0 pixels, so 2 × 2 cells for one pixel of level 2.
struct HalfMask {
  // Size in cells, not pixels: a frame window of 2,048 level-0 columns and 3,840 rows gives 1,024
  // × 1,920 cells. These two must stay declared before `cells`, whose initializer multiplies them,
  // since members are initialized in the order they are declared.
  uint64_t width = 0;
  uint64_t height = 0;
  double first = 0.0;
  double end = 0.0;
  // Row by row, 0 for clear and 255 for set; `covers` takes any value but 0 as set.
  std::vector<uint8_t> cells;
  // The first column may be negative when a frame's window starts before the scan. The rows always
  // start at the scan's row 0, so they need no such offset.
  HalfMask(double first_column, double end_column, uint64_t rows)
      : width(static_cast<uint64_t>((end_column - first_column) / 2)),
        height(rows / 2),
        first(first_column),
        end(end_column),
        cells(width * height, 0) {}
  // Takes cell coordinates, half the level-0 distance from the mask's corner. `c` must be below
  // `width`: `at` checks only the flat index, so a larger column would land in a later row.
  // Returns the mask so that calls can be chained.
  HalfMask& set(uint64_t c, uint64_t r) {
    cells.at(r * width + c) = 255;
    return *this;
  }
  // `kind` picks only the colour here; the caller must also put the mask into slot `kind` of
  // `defect_masks`. The colour goes in without its alpha, which the tests expect to come back as
  // 150. `heal` decides whether the kind is repaired as well as shown.
  DefectOverlayMask overlay(size_t kind, bool heal) const {
    return {cells, width, height,
            first, end,   {overlay_colours[kind][0], overlay_colours[kind][1], overlay_colours[kind][2]},
            heal};
  }
  // Whether level-2 pixel (x, y) of an image whose first level-0 column is
  // `origin` covers a set cell.
  bool covers(uint64_t origin, uint64_t x, uint64_t y) const {
    // A level-2 pixel spans 4 level-0 pixels each way, hence cells 2y and 2y + 1 down and two
    // cells across.
    for (uint64_t r = 2 * y; r < 2 * y + 2; ++r)
      for (uint64_t c = 2 * x; c < 2 * x + 2; ++c) {
        // Columns go through level-0 roll coordinates because the image and the mask may start at
        // different columns. With both starting at `first`, pixel 50 gives first + 200 and first +
        // 202, which are cells 100 and 101.
        const double column =
            static_cast<double>(origin) + 4.0 * static_cast<double>(x) + 2.0 * static_cast<double>(c - 2 * x);
        const auto k = static_cast<int64_t>((column - first) / 2.0);
        // The sign is tested before the cast to unsigned, so a column left of the mask counts as
        // uncovered instead of wrapping to a huge index.
        if (k >= 0 && static_cast<uint64_t>(k) < width && r < height && cells[r * width + k] != 0) return true;
      }
    return false;
  }
};

// The key is a fixed value that stays the same whatever masks, spots or orientation a test sets
// afterwards, so the tests can check that the job hands it back untouched. Its last number, 77, is
// the `spots_hash` the thread test looks for.
FrameHealJob heal_job(const HealRoll& r, uint64_t level) {
  FrameHealJob job = testing::first_frame_heal_job(r, level);
  job.key = HealJobKey{level, 1, {1, 0, 1, 1, 1, 1}, 0, 77};
  return job;
}

// No bounds check: x and y must lie inside the image as it is stored, that is, after any turn.
std::array<uint8_t, 4> pixel(const RgbaImage& image, size_t x, size_t y) {
  const size_t i = (y * static_cast<size_t>(image.width) + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

TEST(FrameHealJob, OverlaysMarkTheirCellsAndHealedCoversHealedKindsAndSpots) {
  const HealRoll r = open_heal_roll();
  FrameHealJob job = heal_job(r, 2);
  const double first = r.center_x - r.frame_width / 2;
  const double end = r.center_x + r.frame_width / 2;
  HalfMask dust(first, end, 3840);
  // Both cells fall in the one level-2 pixel (50, 100), which is looked up by itself at the end of
  // the test.
  dust.set(100, 200).set(101, 201);
  for (uint64_t c = 500; c < 503; ++c)
    for (uint64_t row = 900; row < 903; ++row) dust.set(c, row);
  HalfMask scratches(first, end, 3840);
  // Cell column 700 over rows 100 to 1,499 becomes pixel column 350 over rows 50 to 749, which is
  // 700 pixels.
  for (uint64_t row = 100; row < 1500; ++row) scratches.set(700, row);
  HalfMask infrared(first, end, 3840);
  infrared.set(301, 51);
  job.defect_masks = {dust.overlay(0, false), scratches.overlay(1, true), infrared.overlay(2, true)};
  // A spot in level-0 roll pixels: (300.5, 700.5), radius 3 at level 2.
  job.spots = {Spot{static_cast<float>(first) + 1202.0f, 2802.0f, 12.0f, 40.0f, 0.0f}};

  const FrameHealResult result = frame_heal_images(job);
  EXPECT_EQ(result.key, job.key);
  const size_t w = 512, h = 960;
  // The window lies wholly inside the scan here, so the image starts at the window's own first
  // column.
  const auto origin = static_cast<uint64_t>(first);
  const std::array<const HalfMask*, 3> masks = {&dust, &scratches, &infrared};
  for (size_t kind = 0; kind < 3; ++kind) {
    ASSERT_TRUE(result.overlays[kind]) << kind;
    const RgbaImage& overlay = *result.overlays[kind];
    ASSERT_EQ(overlay.width, static_cast<int>(w));
    ASSERT_EQ(overlay.height, static_cast<int>(h));
    const std::array<uint8_t, 4> marked = overlay_colours[kind];
    EXPECT_EQ(marked[3], 150);
    size_t set = 0;
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x) {
        const bool covered = masks[kind]->covers(origin, x, y);
        set += covered ? 1 : 0;
        // Unlike a clear pixel of the healed picture, a clear overlay pixel is zero in all four
        // bytes.
        const std::array<uint8_t, 4> expected = covered ? marked : std::array<uint8_t, 4>{};
        ASSERT_EQ(pixel(overlay, x, y), expected) << kind << " at " << x << ", " << y;
      }
    EXPECT_GT(set, 0u);
  }

  ASSERT_TRUE(result.healed);
  ASSERT_EQ(result.healed->width, static_cast<int>(w));
  std::vector<uint8_t> disc(w * h, 0);
  // The spot above divided by 4, its x counted from the window: 1202 / 4 = 300.5, 2802 / 4 =
  // 700.5, radius 12 / 4 = 3 and offset 40 / 4 = 10.
  defects::paint_spot_disc(disc, w, h, {300.5f, 700.5f, 3.0f, 10.0f, 0.0f});
  size_t opaque = 0;
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      // Dust is left out because its mask was handed over with healing off.
      const bool repaired = scratches.covers(origin, x, y) || infrared.covers(origin, x, y) || disc[y * w + x] != 0;
      const auto p = pixel(*result.healed, x, y);
      // A clear pixel keeps the picture's colour, so that the scaled
      // drawing blends no black into the repaired pixels beside it.
      ASSERT_EQ(p[3], repaired ? 255 : 0) << x << ", " << y;
      opaque += repaired ? 1 : 0;
    }
  // The scratch alone makes 700 pixels, so the count passes only if the infrared cell or the
  // spot's disc adds to it.
  EXPECT_GT(opaque, 700u);
  EXPECT_EQ(pixel(*result.healed, 50, 100)[3], 0) << "a dust cell, its healing off";
  EXPECT_EQ(pixel(*result.overlays[0], 50, 100)[3], 150);
}

TEST(FrameHealJob, HealedIsMadeOnlyFromARepair) {
  const HealRoll r = open_heal_roll();
  const double first = r.center_x - r.frame_width / 2;
  const double end = r.center_x + r.frame_width / 2;
  HalfMask empty(first, end, 3840);
  HalfMask dust(first, end, 3840);
  dust.set(10, 10);
  // At level 2 this is centre (100, 250) with radius 0, the smallest spot there can be.
  const Spot spot{static_cast<float>(first) + 400.0f, 1000.0f, 0.0f, 0.0f, 0.0f};
  struct Case {
    std::string name;
    std::array<std::optional<DefectOverlayMask>, 3> masks;
    std::vector<Spot> spots;
    bool healed;
  };
  // An overlay depends only on a mask being given, even one that marks nothing; a healed picture
  // needs a set cell of a healed kind, or a spot.
  const std::vector<Case> cases = {
      {"a healed kind whose mask marks nothing", {std::nullopt, empty.overlay(1, true), std::nullopt}, {}, false},
      {"a kind with its healing off", {dust.overlay(0, false), std::nullopt, std::nullopt}, {}, false},
      {"spots alone", {}, {spot}, true},
  };
  for (const Case& c : cases) {
    FrameHealJob job = heal_job(r, 2);
    job.defect_masks = c.masks;
    job.spots = c.spots;
    const FrameHealResult result = frame_heal_images(job);
    EXPECT_EQ(result.healed.has_value(), c.healed) << c.name;
    for (size_t kind = 0; kind < 3; ++kind)
      EXPECT_EQ(result.overlays[kind].has_value(), c.masks[kind].has_value()) << c.name;
    // The second half of the condition keeps a failed expectation above from going on to read an
    // empty optional.
    if (!c.healed || !result.healed) continue;
    // A spot of radius 0 still covers the cells within 0.71 of its centre.
    std::vector<uint8_t> disc(512 * 960, 0);
    defects::paint_spot_disc(disc, 512, 960, {100.0f, 250.0f, 0.0f, 0.0f, 0.0f});
    size_t opaque = 0;
    for (size_t i = 0; i < disc.size(); ++i) {
      // Compares alpha with the disc's own bytes, so the opaque pixels must be exactly the disc's
      // cells, at full 255.
      ASSERT_EQ(result.healed->pixels[i * 4 + 3], disc[i]) << c.name << " at cell " << i;
      opaque += disc[i] != 0 ? 1 : 0;
    }
    // The centre (100, 250) is the corner where columns 99 and 100 meet rows 249 and 250; the
    // middles of those four cells are each about 0.707 away.
    EXPECT_EQ(opaque, 4u) << c.name;
  }
}

// The job makes its masks beside the render and clears its healed picture
// beside the repair; its pictures must be the bytes of the steps one after
// the other: the render, the healed kinds' cells set, the inpainting, the
// spots' patch fill and discs, and the repaired pixels cut out by the mask.
TEST(FrameHealJob, ItsPicturesAreThoseOfItsStepsInTurn) {
  const HealRoll r = open_heal_roll();
  const double first = r.center_x - r.frame_width / 2;
  const double end = r.center_x + r.frame_width / 2;
  HalfMask dust(first, end, 3840);
  for (uint64_t c = 200; c < 230; ++c)
    for (uint64_t row = 300; row < 306; ++row) dust.set(c, row);
  HalfMask scratches(first, end, 3840);
  // An odd cell column: 611 falls in the right half of pixel column 305, so a mask put one cell
  // off would show in the comparison.
  for (uint64_t row = 40; row < 1800; ++row) scratches.set(611, row);
  const Spot spot{static_cast<float>(first) + 1500.0f, 2200.0f, 14.0f, 60.0f, 0.0f};
  struct Case {
    std::string name;
    std::array<std::optional<DefectOverlayMask>, 3> masks;
    std::vector<Spot> spots;
    uint8_t orientation = 0;
  };
  // The cases take the three ways to a healed picture: inpainting alone, inpainting followed by a
  // patch fill, and a patch fill straight on the render, the last one also turned.
  const std::vector<Case> cases = {
      {"healed kinds", {dust.overlay(0, true), scratches.overlay(1, true), std::nullopt}, {}, 0},
      {"a kind shown, one healed, and a spot", {dust.overlay(0, false), scratches.overlay(1, true), std::nullopt},
       {spot}, 0},
      {"spots alone, turned", {}, {spot}, 1},
  };
  for (const Case& c : cases) {
    FrameHealJob job = heal_job(r, 2);
    job.defect_masks = c.masks;
    job.spots = c.spots;
    job.orientation = c.orientation;
    job.preview_params.invert = true;  // a negative's render, not the scan's values
    const FrameHealResult result = frame_heal_images(job);

    auto read = pipeline::read_frame_columns_rgb16(r.scan, r.roll.width, 2, r.center_x, r.frame_width);
    ASSERT_TRUE(read.ok());
    const size_t w = read.value().width, h = read.value().height;
    const defects::PictureBytes rendered =
        render_heal_rgb8(read.value().pixels, job.preview_params, legacy::renders_in_grey(job.preview_params));
    // The image's first column at level 2. It is held at 0 because the scan has no columns left of
    // that, though a window may start there.
    const auto x0 = static_cast<size_t>(std::llround(std::max(first / 4.0, 0.0)));
    std::vector<uint8_t> mask(w * h, 0);
    bool healed_kind = false;
    for (size_t kind = 0; kind < 3; ++kind) {
      const std::optional<DefectOverlayMask>& m = c.masks[kind];
      ASSERT_EQ(result.overlays[kind].has_value(), m.has_value()) << c.name;
      if (!m) continue;
      const std::vector<uint8_t> on = mask_on_window({m->cells, m->width, m->height, m->first_column, m->end_column},
                                                     4.0, h, {x0, 0, w, h});
      const RgbaImage overlay =
          oriented_image(tinted_mask(on, w, h, {m->colour[0], m->colour[1], m->colour[2], 150}), c.orientation);
      EXPECT_EQ(result.overlays[kind]->pixels, overlay.pixels) << c.name << ", kind " << kind;
      // A kind that is only shown stops here, so its cells reach neither the inpainting nor the
      // cut-out.
      if (!m->heal) continue;
      for (size_t i = 0; i < on.size(); ++i)
        if (on[i] != 0) mask[i] = 255;
      healed_kind = true;
    }
    std::optional<defects::PictureBytes> repaired;
    // The mask holds only the healed kinds' cells at this point. Were the discs painted into it
    // earlier, the inpainting would fill the spots too and the patch fill would start from other
    // pixels.
    if (healed_kind) repaired = defects::inpaint_defects(rendered, w, h, mask);
    if (!c.spots.empty()) {
      if (!repaired) repaired = rendered;
      // Only the spot's x is a roll position and needs the origin taken off; y already counts from
      // row 0, and dx and dy are distances, so they are just scaled.
      const float origin = static_cast<float>(x0) * 4.0f;
      std::vector<defects::HealSpot> spots;
      for (const Spot& s : c.spots) spots.push_back({(s.x - origin) / 4, s.y / 4, s.r / 4, s.dx / 4, s.dy / 4});
      // Works on the picture as already inpainted, so a patch may be taken from repaired pixels;
      // swapping the two repairs could change the bytes.
      defects::heal_spots_by_patchfill(*repaired, w, h, spots);
      for (const defects::HealSpot& s : spots) defects::paint_spot_disc(mask, w, h, s);
    }
    ASSERT_TRUE(repaired) << c.name;
    ASSERT_TRUE(result.healed) << c.name;
    // The cut comes before the turn, since the mask is upright like the picture.
    const RgbaImage expected = oriented_image(masked_picture(*repaired, mask, w, h, {0, 0, w, h}), c.orientation);
    EXPECT_EQ(result.healed->width, expected.width) << c.name;
    EXPECT_EQ(result.healed->pixels, expected.pixels) << c.name;
  }
}

TEST(FrameHealJob, AQuarterTurnGivesImagesHWideAndWHigh) {
  const HealRoll r = open_heal_roll();
  const double first = r.center_x - r.frame_width / 2;
  HalfMask scratches(first, r.center_x + r.frame_width / 2, 3840);
  for (uint64_t row = 10; row < 40; ++row) scratches.set(30, row);
  FrameHealJob job = heal_job(r, 2);
  job.defect_masks = {std::nullopt, scratches.overlay(1, true), std::nullopt};
  job.spots = {Spot{static_cast<float>(first) + 800.0f, 1600.0f, 16.0f, 0.0f, 0.0f}};
  const FrameHealResult upright = frame_heal_images(job);
  // Only the orientation changes between runs, so any other difference from the upright images
  // would be a fault of the turn.
  for (const uint8_t code : {1, 3, 5}) {
    job.orientation = code;
    const FrameHealResult turned = frame_heal_images(job);
    for (const auto& [image, before] :
         {std::pair{turned.overlays[1], upright.overlays[1]}, std::pair{turned.healed, upright.healed}}) {
      ASSERT_TRUE(image && before);
      EXPECT_EQ(image->width, 960);
      EXPECT_EQ(image->height, 512);
      // 512 and 960 are the sizes before the turn. Matching a turned copy of the upright result
      // shows that the repair itself does not depend on the orientation.
      const defects::OrientedBuffer expected = defects::orient_rgba8_image(before->pixels, 512, 960, code);
      EXPECT_EQ(image->pixels, expected.data) << "code " << int{code};
    }
  }
}

TEST(FrameHealJob, AFailedReadOrAnEmptyWindowGivesOnlyTheKey) {
  const HealRoll r = open_heal_roll();
  const double first = r.center_x - r.frame_width / 2;
  HalfMask dust(first, r.center_x + r.frame_width / 2, 3840);
  dust.set(5, 5);
  struct Case {
    std::string name;
    bool break_file;
    float center_x;
  };
  // The second window starts 3,000 - 1,024 = 1,976 columns past the scan's end, so no column of it
  // can be read.
  for (const Case& c : {Case{"unreadable scan file", true, r.center_x},
                        Case{"a window past the scan's end", false, static_cast<float>(r.roll.width) + 3000.0f}}) {
    FrameHealJob job = heal_job(r, 2);
    job.center_x = c.center_x;
    // A mask to heal and a spot are both given, so that missing images come from the failed read
    // and not from a lack of work.
    job.defect_masks = {dust.overlay(0, true), std::nullopt, std::nullopt};
    job.spots = {Spot{r.center_x, 1000.0f, 10.0f, 0.0f, 0.0f}};
    if (c.break_file) {
      // Reading a folder fails where the tiles should come from.
      const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0);
      job.scan.fd = std::make_shared<const UniqueFd>(folder);
    }
    const FrameHealResult result = frame_heal_images(job);
    EXPECT_EQ(result.key, job.key) << c.name;
    EXPECT_FALSE(result.healed) << c.name;
    for (const auto& overlay : result.overlays) EXPECT_FALSE(overlay) << c.name;
  }
}

TEST(FrameHealJob, AFrameAtEitherEndOfTheRollGetsItsMaskInPlace) {
  const HealRoll r = open_heal_roll();
  const float width = r.frame_width;
  const auto roll_width = static_cast<float>(r.roll.width);
  struct Case {
    std::string name;
    float center_x;
    uint64_t image_width;  // level 2
    uint64_t origin;       // level-0 column of the image's first column
  };
  // Both windows reach 1,624 columns into the scan (406 columns of level
  // 2) and 424 columns beyond it.
  ASSERT_EQ(r.roll.width % 4, 0u);
  // The window is 2,048 columns wide: 600 - 1,024 = -424 on the left and 600 + 1,024 = 1,624 on
  // the right, and 1,624 / 4 = 406. The last frame mirrors this at the other end.
  const std::vector<Case> cases = {
      {"the first frame, its window from column -424", 600.0f, 406, 0},
      {"the last frame, its window past the scan", roll_width - 600.0f, 406, r.roll.width - 1624},
  };
  for (const Case& c : cases) {
    FrameHealJob job = heal_job(r, 2);
    job.center_x = c.center_x;
    // The mask spans the whole window, beyond the scan on one side; one
    // stripe of cells at level-0 column 1,000 or 4,000.
    const double first = c.center_x - width / 2;
    HalfMask stripe(first, c.center_x + width / 2, 3840);
    const double column = c.origin == 0 ? 1000.0 : 4000.0;
    // In the first frame this is cell (1,000 + 424) / 2 = 712. All 1,920 rows are set, so any
    // image row can be checked.
    for (uint64_t row = 0; row < 1920; ++row) stripe.set(static_cast<uint64_t>((column - first) / 2), row);
    job.defect_masks = {stripe.overlay(0, false), std::nullopt, std::nullopt};
    // A spot 100 columns into the scan or 100 columns before its end.
    const float spot_x = c.origin == 0 ? 100.0f : roll_width - 100.0f;
    job.spots = {Spot{spot_x, 2000.0f, 8.0f, 0.0f, 0.0f}};
    const FrameHealResult result = frame_heal_images(job);
    ASSERT_TRUE(result.overlays[0]) << c.name;
    ASSERT_EQ(static_cast<uint64_t>(result.overlays[0]->width), c.image_width) << c.name;
    // Counted from the image's first column, not the mask's: 1,000 / 4 = 250 in the first frame. A
    // mask laid from the image's left edge without regard to the 424 missing columns would mark
    // column 356.
    const auto marked_column = static_cast<size_t>((column - static_cast<double>(c.origin)) / 4.0);
    for (size_t x = 0; x < c.image_width; ++x)
      EXPECT_EQ(pixel(*result.overlays[0], x, 480)[3], x == marked_column ? 150 : 0) << c.name << " column " << x;
    ASSERT_TRUE(result.healed) << c.name;
    // Column 25 in the first frame, and (1,624 - 100) / 4 = 381 in the last.
    const auto spot_column = static_cast<size_t>((spot_x - static_cast<float>(c.origin)) / 4.0f);
    EXPECT_EQ(pixel(*result.healed, spot_column, 500)[3], 255) << c.name;
    // The radius is 8 / 4 = 2 pixels, so four columns on is outside the disc.
    EXPECT_EQ(pixel(*result.healed, spot_column + 4, 500)[3], 0) << c.name;
  }
}

// Whether every opaque pixel of the image is grey; and whether any is opaque.
std::pair<bool, bool> opaque_grey(const RgbaImage& image) {
  // An image with nothing opaque comes back as grey, so the caller must check the second value as
  // well.
  bool grey = true, any = false;
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // Clear pixels still carry the picture's colour and are no part of the repair, so they are
    // passed over.
    if (image.pixels[i + 3] == 0) continue;
    any = true;
    grey = grey && image.pixels[i] == image.pixels[i + 1] && image.pixels[i + 1] == image.pixels[i + 2];
  }
  return {grey, any};
}

TEST(FrameHealJob, BlackAndWhiteFilmUnderInversionRendersGrey) {
  const HealRoll r = open_heal_roll();
  struct Case {
    uint8_t process;
    bool invert;
    bool grey;
  };
  // Grey needs both the inversion and process 1 or 3: process 3 without inversion keeps its
  // colours, as do 0 and 2 with it.
  for (const Case& c :
       {Case{1, true, true}, Case{3, true, true}, Case{3, false, false}, Case{2, true, false}, Case{0, true, false}}) {
    FrameHealJob job = heal_job(r, 2);
    job.preview_params.process = c.process;
    job.preview_params.invert = c.invert;
    // A disc of radius 60 / 4 = 15 pixels gives plenty of opaque pixels to judge the colour by.
    job.spots = {Spot{r.center_x, 1900.0f, 60.0f, 200.0f, 0.0f}};
    const FrameHealResult result = frame_heal_images(job);
    ASSERT_TRUE(result.healed);
    const auto [grey, any] = opaque_grey(*result.healed);
    EXPECT_TRUE(any);
    EXPECT_EQ(grey, c.grey) << "process " << int{c.process} << ", invert " << c.invert;
  }
}

TEST(FrameHealJob, TheJobSendsItsResultAndAsksForARepaintAtNiceTen) {
  const HealRoll r = open_heal_roll();
  FrameHealJob job = heal_job(r, 2);
  job.spots = {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}};
  auto [tx, rx] = chan::unbounded<FrameHealResult>();
  job.result = std::move(tx);
  testing::JobWatch watch;
  job.repaint = watch.repaint();
  // The thread is detached, so the test learns of its end through the watch and the channel, not
  // by joining it.
  std::thread(frame_heal_job_thread, std::move(job)).detach();
  EXPECT_EQ(watch.done.get(), 10);
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key.spots_hash, 77u);
  EXPECT_TRUE(got->healed);
}

}  // namespace
}  // namespace ostrel::gui
