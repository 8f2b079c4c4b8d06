// The frame patch-fill job: how spots gather into groups, where their
// patches lie and what they hold, a group that cannot be read, the grey
// render of black-and-white film, its thread's priority, and each patch
// against the job's steps done one by one with the per-pixel render.
#include "gui/heal/frame_patchfill_job.h"

#include "../../legacy/render_tables.h"
#include "defects/heal_spots.h"
#include "defects/inpaint.h"
#include "defects/mask_geometry.h"
#include "heal_roll.h"
#include "legacy/pixel_render_reference.h"
#include "pipeline/scan_file/scan_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::HealRoll;
using testing::open_heal_roll;

// The last two fields stay zero because the box tests depend on centre and radius alone, and the
// disc check paints at a centre with a radius.
defects::HealSpot at(float x, float y, float r = 10.0f) { return {x, y, r, 0.0f, 0.0f}; }

// The boxes are half-open, so two grown boxes that share only an edge have no cell in common. A
// box grows by 71 cells on each side: the spot at x 262 has the box [252, 272), which grows to
// start at 252 - 71 = 181, exactly where the box of the spot at 100 ends.
TEST(PatchSpotGroups, GrownBoxesThatOverlapShareAGroupAndTouchingOnesDoNot) {
  struct Case {
    std::string name;
    std::vector<defects::HealSpot> spots;
    std::vector<std::vector<size_t>> groups;
  };
  // A spot of radius 10 at x 100 has the box [90, 110) and the grown box
  // [19, 181); one at x 262 grows from 181, one at 261 from 180.
  const std::vector<Case> cases = {
      {"touching left and right edges", {at(100, 1000), at(262, 1000)}, {{0}, {1}}},
      {"one column of overlap", {at(100, 1000), at(261, 1000)}, {{0, 1}}},
      {"touching top and bottom edges", {at(100, 1000), at(100, 1162)}, {{0}, {1}}},
      {"one row of overlap", {at(100, 1000), at(100, 1161)}, {{0, 1}}},
      {"far apart on x but level", {at(100, 1000), at(1500, 1000), at(101, 1001)}, {{0, 2}, {1}}},
      {"off the frame or without a centre", {at(5000, 1000), at(100, 1000), at(NAN, 1000), at(120, 1000)}, {{1, 3}}},
  };
  for (const Case& c : cases) {
    // The members are indices into the list passed in, not into a filtered one. In the last case
    // spots 0 and 2 are dropped and the group still reads {1, 3}. The comparison also fixes the
    // order of the groups and of the members within each.
    const auto groups = group_patch_spots(c.spots, 2048, 3840);
    std::vector<std::vector<size_t>> members;
    for (const SpotGroup& g : groups) members.push_back(g.members);
    EXPECT_EQ(members, c.groups) << c.name;
  }
}

TEST(PatchSpotGroups, AChainIsOneGroupWhateverTheOrder) {
  // The first and third overlap only through the second.
  const std::array<defects::HealSpot, 3> chain = {at(100, 1000), at(261, 1000), at(422, 1000)};
  // next_permutation reaches the six orders only when it starts from the sorted one.
  std::array<size_t, 3> order = {0, 1, 2};
  do {
    std::vector<defects::HealSpot> spots;
    for (const size_t i : order) spots.push_back(chain[i]);
    const auto groups = group_patch_spots(spots, 2048, 3840);
    ASSERT_EQ(groups.size(), 1u) << order[0] << order[1] << order[2];
    // The indices refer to the permuted list, so the expected members are 0, 1, 2 in every order,
    // although they name different spots each time.
    EXPECT_EQ(groups[0].members, (std::vector<size_t>{0, 1, 2}));
    // The outer box is the union of the grown boxes: it starts at 90 - 71 = 19 and ends at 432 +
    // 71 = 503. The inner box is the union of the boxes before growing.
    EXPECT_EQ(groups[0].outer, (CellBox{19, 919, 503, 1081}));
    EXPECT_EQ(groups[0].inner, (CellBox{90, 990, 432, 1010}));
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PatchSpotGroups, SpotBoxesCoverAtLeastTheNearestCellsAndStayOnTheFrame) {
  struct Case {
    std::string name;
    defects::HealSpot spot;
    CellBox box;
    CellBox grown;
  };
  // With the least radius of 0.71, a centre at 10.5 spans 9.79 to 11.21, which rounds outward to
  // [9, 12). Growing gives 12 + 71 = 83 on the right, while the left side would fall below zero
  // and is clipped to 0.
  const std::vector<Case> cases = {
      {"a NaN radius counts as 0.71", at(10.5f, 20.5f, NAN), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"a radius of 0", at(10.5f, 20.5f, 0.0f), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"a negative radius", at(10.5f, 20.5f, -4.0f), {9, 19, 12, 22}, {0, 0, 83, 93}},
      {"at the frame's left edge", at(3.0f, 500.0f), {0, 490, 13, 510}, {0, 419, 84, 581}},
      {"at the frame's right and bottom edges",
       at(2045.0f, 3835.0f),
       {2035, 3825, 2048, 3840},
       {1964, 3754, 2048, 3840}},
      {"beyond the frame's width", at(2100.0f, 500.0f), {2048, 490, 2048, 510}, {}},
  };
  for (const Case& c : cases) {
    const CellBox box = spot_box(c.spot, 2048, 3840);
    EXPECT_EQ(box, c.box) << c.name;
    // An empty box is not grown here, so the blank grown box of the last case is never compared.
    if (!box.empty()) {
      EXPECT_EQ(grown_box(box, 2048, 3840), c.grown) << c.name;
    }
  }
}

// Puts the given spots, in roll coordinates, into the first frame's job. The two key values are
// arbitrary marks: tests look for them in the result to see that the job hands its key back.
PatchFillJob patch_job(const HealRoll& r, std::vector<Spot> spots) {
  PatchFillJob job = testing::first_frame_patch_job(r);
  job.spots = std::move(spots);
  job.key.spots_hash = 99;
  job.key.frame = 1;
  return job;
}

TEST(FramePatchFillJob, APatchLiesAtTheFrameWindowPlusItsInnerBoxAndHoldsTheDiscs) {
  const HealRoll r = open_heal_roll();
  ASSERT_EQ(r.center_x, 1280.0f);  // the frame window starts at column 256
  // Two spots of one group: frame columns 744.5 and 844.5, boxes [734, 755)
  // and [834, 855), rows [990, 1011).
  PatchFillJob job =
      patch_job(r, {Spot{1000.5f, 1000.5f, 10.0f, 60.0f, 0.0f}, Spot{1100.5f, 1000.5f, 10.0f, 60.0f, 0.0f}});
  // The patch keeps its place on the roll whatever the orientation. Only the picture turns, so
  // code 1 swaps its width and height while the four edges stay as they are.
  for (const uint8_t code : {0, 1}) {
    job.orientation = code;
    const PatchFillResult result = frame_patchfill_images(job);
    EXPECT_EQ(result.key, job.key);
    ASSERT_EQ(result.patches.size(), 1u);
    const HealPatch& patch = result.patches[0];
    EXPECT_EQ(patch.x0, 256.0f + 734.0f);
    EXPECT_EQ(patch.x1, 256.0f + 855.0f);
    EXPECT_EQ(patch.y0, 990.0f);
    EXPECT_EQ(patch.y1, 1011.0f);
    // The size of the inner box: 855 - 734 = 121 columns and 1011 - 990 = 21 rows.
    const size_t iw = 121, ih = 21;
    EXPECT_EQ(patch.image.width, static_cast<int>(code == 1 ? ih : iw));
    EXPECT_EQ(patch.image.height, static_cast<int>(code == 1 ? iw : ih));
    // The discs below are painted unturned, so they can be compared cell by cell with the picture
    // of code 0 only.
    if (code != 0) continue;
    std::vector<uint8_t> discs(iw * ih, 0);
    // Centres are relative to the inner box: 744.5 - 734 = 10.5 and 844.5 - 734 = 110.5, with row
    // 1000.5 - 990 = 10.5. Both discs go into one buffer because the two spots share one patch.
    defects::paint_spot_disc(discs, iw, ih, at(10.5f, 10.5f));
    defects::paint_spot_disc(discs, iw, ih, at(110.5f, 10.5f));
    for (size_t i = 0; i < discs.size(); ++i) ASSERT_EQ(patch.image.pixels[i * 4 + 3], discs[i]) << "cell " << i;
  }
}

TEST(FramePatchFillJob, WithoutSpotsThereAreNoPatches) {
  const HealRoll r = open_heal_roll();
  const PatchFillJob job = patch_job(r, {});
  const PatchFillResult result = frame_patchfill_images(job);
  EXPECT_TRUE(result.patches.empty());
  EXPECT_EQ(result.key, job.key);
}

TEST(FramePatchFillJob, AGroupThatCannotBeReadLeavesTheOthers) {
  // Spots over tile column 1 and tile column 3 of the first frame.
  const std::vector<Spot> spots = {Spot{600.0f, 1000.0f, 10.0f, 0.0f, 0.0f}, Spot{2000.0f, 1000.0f, 10.0f, 0.0f, 0.0f}};
  {
    // The control run: with every tile readable both spots give a patch, so the single patch
    // further down is due to the failed read alone.
    const HealRoll r = open_heal_roll();
    EXPECT_EQ(frame_patchfill_images(patch_job(r, spots)).patches.size(), 2u);
  }
  // Opened anew so that the broken offset goes into a layout the control run does not use.
  const HealRoll r = open_heal_roll();
  // An offset no file position can take: the read of that tile fails.
  r.scan.layout->slot(0, 1, 1)->offset.store(uint64_t{1} << 63);
  const PatchFillResult result = frame_patchfill_images(patch_job(r, spots));
  ASSERT_EQ(result.patches.size(), 1u);
  // The patch that is left belongs to the second spot: its box starts at 2000 - 10 = 1990 in roll
  // columns. The failed group is left out without an empty entry in its place.
  EXPECT_EQ(result.patches[0].x0, 1990.0f);
}

TEST(FramePatchFillJob, BlackAndWhiteFilmUnderInversionRendersGrey) {
  const HealRoll r = open_heal_roll();
  struct Case {
    uint8_t process;
    bool invert;
    bool grey;
  };
  // Grey needs both inversion and process 1 or 3. Process 3 without inversion, and processes 2 and
  // 0 with it, must keep their colour.
  for (const Case& c :
       {Case{1, true, true}, Case{3, true, true}, Case{3, false, false}, Case{2, true, false}, Case{0, true, false}}) {
    PatchFillJob job = patch_job(r, {Spot{r.center_x, 1900.0f, 60.0f, 200.0f, 0.0f}});
    job.preview_params.process = c.process;
    job.preview_params.invert = c.invert;
    const PatchFillResult result = frame_patchfill_images(job);
    ASSERT_EQ(result.patches.size(), 1u);
    // Only pixels inside the disc are judged. The second flag guards against a patch with no
    // opaque pixel, which would otherwise pass as grey without a single comparison.
    bool grey = true, any = false;
    const auto& px = result.patches[0].image.pixels;
    for (size_t i = 0; i < px.size(); i += 4) {
      if (px[i + 3] == 0) continue;
      any = true;
      grey = grey && px[i] == px[i + 1] && px[i + 1] == px[i + 2];
    }
    EXPECT_TRUE(any);
    // For the colour cases this asks for at least one opaque pixel whose channels differ.
    EXPECT_EQ(grey, c.grey) << "process " << int{c.process} << ", invert " << c.invert;
  }
}

TEST(FramePatchFillJob, TheJobSendsItsResultAndAsksForARepaintAtNiceTen) {
  const HealRoll r = open_heal_roll();
  PatchFillJob job = patch_job(r, {Spot{r.center_x, 1900.0f, 10.0f, 0.0f, 0.0f}});
  auto [tx, rx] = chan::unbounded<PatchFillResult>();
  job.result = std::move(tx);
  testing::JobWatch watch;
  job.repaint = watch.repaint();
  // The job gets a thread of its own and is moved into it, so the test can reach it only through
  // the channel and the watch. As the thread is detached, the wait on the watch takes the place of
  // a join.
  std::thread(frame_patchfill_job_thread, std::move(job)).detach();
  EXPECT_EQ(watch.done.get(), 10);
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key.spots_hash, 99u);
  EXPECT_EQ(got->patches.size(), 1u);
}

// One channel of the per-pixel render as the job's byte: × 255, clamped,
// truncated toward zero, NaN 0.
uint8_t truncated_byte(float v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, lands here
  // together with zero and negative values.
  if (!(v > 0.0f)) return 0;
  const float scaled = v * 255.0f;
  // The upper clamp comes before the cast because converting a float beyond the byte's range is
  // undefined. A value of 0.5 gives 127.5 and so 127, not 128.
  return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

// The job's patches worked out step by step, each rectangle rendered pixel
// by pixel through legacy_render_pixel: what the job's shared renderer must
// reproduce byte for byte.
std::vector<HealPatch> patches_step_by_step(const PatchFillJob& job) {
  // The start is clipped to column 0 before rounding. For the first frame, 1280 - 1024 = 256.
  const auto x0f = static_cast<int64_t>(std::round(std::max(0.0f, job.center_x - job.frame_width * 0.5f)));
  const int64_t x1f = std::min(static_cast<int64_t>(std::round(job.center_x + job.frame_width * 0.5f)),
                               static_cast<int64_t>(job.scan_width));
  const int64_t w = std::max<int64_t>(x1f - x0f, 0);
  const int64_t h = job.scan.layout->height();
  const legacy::PreviewParams& p = job.preview_params;
  // The same condition that the grey test checks from the outside.
  const bool mono = p.invert && (p.process == 1 || p.process == 3);
  std::vector<defects::HealSpot> spots;
  // Spots come in roll columns and are grouped in window columns, so only x is shifted; the window
  // covers the full height.
  for (const Spot& s : job.spots) spots.push_back({s.x - static_cast<float>(x0f), s.y, s.r, s.dx, s.dy});
  std::vector<HealPatch> out;
  // Grouping is taken from group_patch_spots itself, so this reference checks what happens within
  // a group, and the tests above check the grouping.
  for (const SpotGroup& g : group_patch_spots(spots, w, h)) {
    const auto ow = static_cast<size_t>(g.outer.right - g.outer.left);
    const auto oh = static_cast<size_t>(g.outer.bottom - g.outer.top);
    // The scan is addressed in roll columns, so the window's start is added back. The whole outer
    // box is read, because healing needs the picture around the spots and not just the inner box.
    auto read = pipeline::read_scan_rect_rgb16(job.scan, 0, static_cast<uint32_t>(x0f + g.outer.left),
                                               static_cast<uint32_t>(g.outer.top), static_cast<uint32_t>(ow),
                                               static_cast<uint32_t>(oh));
    // An ASSERT cannot be used in a function that returns a value, so a failed read is recorded
    // here and its group skipped.
    EXPECT_TRUE(read.ok());
    if (!read.ok()) continue;
    const std::vector<uint16_t>& px = read.value();
    defects::PictureBytes image(ow * oh * 3);
    for (size_t i = 0; i < ow * oh; ++i) {
      const legacy::Rgb c = legacy::legacy_render_pixel(p, px[i * 3] / 65535.0f, px[i * 3 + 1] / 65535.0f,
                                                        px[i * 3 + 2] / 65535.0f, mono);
      for (size_t k = 0; k < 3; ++k) image[i * 3 + k] = truncated_byte(c[k]);
    }
    if (job.defect_mask) {
      // The test's masks span exactly the frame window.
      const PatchDefectMask& m = *job.defect_mask;
      // The mask covers the whole window on its own coarser grid. This brings it to window
      // resolution and cuts out the outer box, giving one mask cell per pixel of the image.
      const std::vector<uint8_t> on_rect = defects::crop_resample_mask_max(
          m.cells, m.width, m.height, static_cast<size_t>(w), static_cast<size_t>(h),
          {static_cast<size_t>(g.outer.left), static_cast<size_t>(g.outer.top), ow, oh});
      // Inpainting comes before the spots are healed, so the patch fill works on a picture already
      // free of masked defects. When nothing is returned the image stays as rendered.
      if (auto inpainted = defects::inpaint_defects(image, ow, oh, on_rect)) image = std::move(*inpainted);
    }
    std::vector<defects::HealSpot> members;
    // Moves the spots once more, from window to outer-box coordinates, to match the image. The
    // radius and the last two fields do not depend on the origin and are copied.
    for (const size_t i : g.members)
      members.push_back({spots[i].x - static_cast<float>(g.outer.left), spots[i].y - static_cast<float>(g.outer.top),
                         spots[i].r, spots[i].dx, spots[i].dy});
    defects::heal_spots_by_patchfill(image, ow, oh, members);
    std::vector<uint8_t> discs(ow * oh, 0);
    for (const defects::HealSpot& s : members) defects::paint_spot_disc(discs, ow, oh, s);
    const auto iw = static_cast<size_t>(g.inner.right - g.inner.left);
    const auto ih = static_cast<size_t>(g.inner.bottom - g.inner.top);
    std::vector<uint8_t> rgba(iw * ih * 4, 0);
    for (size_t r = 0; r < ih; ++r)
      for (size_t c = 0; c < iw; ++c) {
        // Skips the margin between the outer and inner boxes. Away from the frame's edges that is
        // 71 rows and 71 columns; at an edge the margin is clipped and can be 0, so it is taken
        // from the boxes and not assumed.
        const size_t from = (static_cast<size_t>(g.inner.top - g.outer.top) + r) * ow +
                            static_cast<size_t>(g.inner.left - g.outer.left) + c;
        // Clear pixels keep the picture's colour, for the scaled drawing.
        for (size_t k = 0; k < 3; ++k) rgba[(r * iw + c) * 4 + k] = image[from * 3 + k];
        rgba[(r * iw + c) * 4 + 3] = discs[from] == 0 ? 0 : 255;
      }
    // Turning comes last, since the steps before it index by unturned rows and columns. The edges
    // stored with the patch remain unturned roll coordinates.
    defects::OrientedBuffer turned = defects::orient_rgba8_image(rgba, iw, ih, job.orientation);
    out.push_back({static_cast<float>(x0f + g.inner.left), static_cast<float>(g.inner.top),
                   static_cast<float>(x0f + g.inner.right), static_cast<float>(g.inner.bottom),
                   RgbaImage{static_cast<int>(turned.width), static_cast<int>(turned.height), std::move(turned.data)}});
  }
  return out;
}

TEST(FramePatchFillJob, PatchesMatchTheStepsDoneOneByOne) {
  const HealRoll r = open_heal_roll();
  // The three channels get different values, so that a mixed-up channel order would change the
  // bytes. The other film kinds are copies that differ only in process and, for the slide,
  // inversion.
  legacy::PreviewParams negative;
  negative.black = {0.02f, 0.03f, 0.05f};
  negative.white = {0.9f, 0.8f, 0.7f};
  negative.gamma = {1.0f, 1.1f, 0.9f};
  negative.coupling = 0.3f;
  negative.correction = {1, -2, 0.5f};
  negative.contrast = 1.2f;
  legacy::PreviewParams bw = negative;
  bw.process = 1;
  legacy::PreviewParams bw_reversal = negative;
  bw_reversal.process = 3;
  legacy::PreviewParams slide = negative;
  slide.process = 2;
  slide.invert = false;
  const float roll_end = static_cast<float>(r.roll.width);
  struct Case {
    std::string name;
    legacy::PreviewParams params;
    float center_x;
    std::vector<Spot> spots;
    uint8_t orientation;
    bool defects;
  };
  // Spots in two groups around the first frame, one reaching its left edge.
  const std::vector<Spot> two_groups = {Spot{300.0f, 700.0f, 12.0f, 40.0f, 0.0f},
                                        Spot{1500.5f, 2000.5f, 6.0f, -30.0f, 20.0f},
                                        Spot{1560.0f, 2040.0f, 0.0f, 0.0f, 30.0f}};
  // The two clipped windows: a centre at 600 would start at 600 - 1024 = -424, so the window is
  // columns 0 to 1624. A centre 400 columns before the roll's end would reach 624 columns past it,
  // so 1424 columns remain.
  const std::vector<Case> cases = {
      {"colour negative, levels", negative, r.center_x, two_groups, 0, false},
      {"colour negative, healed defects, a quarter turn", negative, r.center_x, two_groups, 1, true},
      {"black-and-white negative, grey", bw, r.center_x, two_groups, 0, false},
      {"black-and-white reversal, grey", bw_reversal, r.center_x, two_groups, 0, true},
      {"slide without inversion, mirrored", slide, r.center_x, two_groups, 4, false},
      {"Legacy frame", legacy::testing::legacy_frame(), r.center_x, two_groups, 0, true},
      {"frame window before the roll's start", negative, 600.0f, {Spot{4.0f, 100.0f, 9.0f, 30.0f, 0.0f}}, 0, true},
      {"frame window past the roll's end",
       legacy::testing::legacy_frame(),
       roll_end - 400.0f,
       {Spot{roll_end - 5.0f, 3835.0f, 9.0f, -30.0f, -30.0f}, Spot{roll_end - 300.0f, 20.0f, 3.0f, 0.0f, 25.0f}},
       2,
       false},
  };
  for (const Case& c : cases) {
    PatchFillJob job = patch_job(r, c.spots);
    job.preview_params = c.params;
    job.center_x = c.center_x;
    job.orientation = c.orientation;
    if (c.defects) {
      // Small blobs over the frame window, one cell in 40 of the window's
      // half-resolution grid, so that inpainting runs inside every group.
      const auto x0f = std::round(std::max(0.0f, c.center_x - r.frame_width * 0.5f));
      const auto x1f = std::min(std::round(c.center_x + r.frame_width * 0.5f), roll_end);
      PatchDefectMask m;
      // Two window columns per mask cell: 1024 cells for a full window of 2048 columns, 812 for
      // the one clipped to 1624. The height of 1920 likewise halves the frame's 3840 rows.
      m.width = static_cast<uint64_t>(x1f - x0f) / 2;
      m.height = 1920;
      m.first_column = x0f;
      m.end_column = x1f;
      m.cells.assign(m.width * m.height, 0);
      // The step runs on across row ends, so the marks shift from row to row instead of forming
      // columns: with 1024 cells a row, the second row's first mark is cell 1040, at column 16.
      for (size_t i = 0; i < m.cells.size(); i += 40) m.cells[i] = 255;
      job.defect_mask = std::move(m);
    }
    const std::vector<HealPatch> expected = patches_step_by_step(job);
    const PatchFillResult got = frame_patchfill_images(job);
    ASSERT_EQ(got.patches.size(), expected.size()) << c.name;
    // Without this, a case whose spots were all dropped would pass with nothing compared.
    ASSERT_FALSE(expected.empty()) << c.name;
    for (size_t i = 0; i < expected.size(); ++i) {
      const HealPatch& e = expected[i];
      const HealPatch& g = got.patches[i];
      EXPECT_EQ(std::tie(g.x0, g.y0, g.x1, g.y1), std::tie(e.x0, e.y0, e.x1, e.y1)) << c.name << ", patch " << i;
      EXPECT_EQ(g.image.width, e.image.width) << c.name << ", patch " << i;
      EXPECT_EQ(g.image.height, e.image.height) << c.name << ", patch " << i;
      // Compared as a truth value so that a mismatch does not print the pixel bytes.
      EXPECT_TRUE(g.image.pixels == e.image.pixels) << c.name << ", patch " << i;
    }
  }
}

}  // namespace
}  // namespace ostrel::gui
