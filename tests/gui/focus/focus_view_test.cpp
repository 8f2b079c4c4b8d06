// The focus view's arithmetic and its keys: where the frame stands, zoom
// about the pointer, the level the zoom asks for, the heal size keys, the
// search for a new spot's source, the spot hash of the heal preview's key
// and the label. The flow on a real roll is in open_roll/focus_flow_test.
#include "gui/focus/focus_view.h"
#include "gui/focus/focus_geometry.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_work.h"
#include "gui/focus/heal_source.h"
#include "gui/frame_view/frame_navigation.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace ostrel::gui {
namespace {

// The expected numbers follow from a margin of 32 on each side, which leaves 936 × 736. Upright,
// the smaller of 936 / 720 = 1.3 and 736 / 480 = 1.53 wins: 720 × 1.3 = 936 and 480 × 1.3 = 624,
// with (800 - 624) / 2 = 88 above. A quarter turn swaps the sides before fitting, so the height of
// 736 becomes the limit and the width is 736 / 1.5.
TEST(FocusGeometry, FitsWithMarginsTurnsAndClampsThePan) {
  struct Case {
    const char* name;
    // Values 0 to 3 count quarter turns; 4 and 8 are mirror bits that may be combined with them.
    uint8_t code;
    float zoom;
    std::array<float, 2> pan;
    float width, height, x, y;  // expected shown size and top-left corner
    // The geometry hands back a pan that may differ from the one passed in: at zoom 2 the frame is
    // 1872 × 1248, so a pan of (2000, -2000) comes back as (936, -624), half of each side.
    std::array<float, 2> held;  // the pan as held
  };
  // A 1000 × 800 view at (0, 0); the frame is 720 along the roll, 480 across.
  const Case cases[] = {
      {"upright fits the width", 0, 1.0f, {0, 0}, 936.0f, 624.0f, 32.0f, 88.0f, {0, 0}},
      {"a quarter turn swaps the sides", 1, 1.0f, {0, 0}, 736.0f / 1.5f, 736.0f, 500.0f - 368.0f / 1.5f, 32.0f, {0, 0}},
      {"three quarter turns as one", 3, 1.0f, {0, 0}, 736.0f / 1.5f, 736.0f, 500.0f - 368.0f / 1.5f, 32.0f, {0, 0}},
      {"mirrors keep the sides", 4 | 8, 1.0f, {0, 0}, 936.0f, 624.0f, 32.0f, 88.0f, {0, 0}},
      {"the pan is held to half the shown size",
       0,
       2.0f,
       {2000, -2000},
       1872.0f,
       1248.0f,
       500.0f + 936.0f - 936.0f,
       400.0f - 624.0f - 624.0f,
       {936.0f, -624.0f}},
      {"a pan inside is kept",
       0,
       2.0f,
       {100, 50},
       1872.0f,
       1248.0f,
       500.0f + 100.0f - 936.0f,
       400.0f + 50.0f - 624.0f,
       {100.0f, 50.0f}},
  };
  for (const Case& c : cases) {
    const FocusGeometry g = focus_geometry({0, 0}, {1000, 800}, 720.0f, 480.0f, c.code, c.zoom, c.pan);
    EXPECT_NEAR(g.width, c.width, 1e-3) << c.name;
    EXPECT_NEAR(g.height, c.height, 1e-3) << c.name;
    EXPECT_NEAR(g.min[0], c.x, 1e-3) << c.name;
    EXPECT_NEAR(g.min[1], c.y, 1e-3) << c.name;
    EXPECT_NEAR(g.pan[0], c.held[0], 1e-3) << c.name;
    EXPECT_NEAR(g.pan[1], c.held[1], 1e-3) << c.name;
  }
}

// The pan has to move along with the zoom, or the picture would slide away under the pointer. Here
// the pointer is (200, -100) from the centre and the pan (-20, 10), which makes the share (220,
// -110). At zoom e the pan must become about (200 - 598, -100 + 299) = (-398, 199) to give the
// same share again.
TEST(FocusGeometry, ZoomKeepsThePointUnderThePointerAndStaysInRange) {
  const std::array<float, 2> centre{500, 400};
  const std::array<float, 2> pointer{700, 300};
  float zoom = 1.0f;
  std::array<float, 2> pan{-20, 10};
  // The pointer's place on the frame, as a share of the shown width.
  const auto share = [&](float z, const std::array<float, 2>& p) {
    // Taking away the centre and the pan and dividing by the zoom undoes the placement, so two
    // results taken at different zooms can be compared.
    return std::array<float, 2>{(pointer[0] - centre[0] - p[0]) / z, (pointer[1] - centre[1] - p[1]) / z};
  };
  const std::array<float, 2> before = share(zoom, pan);
  // The zoom grows exponentially with the scroll amount: 500 takes it from 1 to e.
  zoom_focus_at(zoom, pan, 500.0f, pointer, centre);
  EXPECT_NEAR(zoom, std::exp(1.0f), 1e-4);
  const std::array<float, 2> after = share(zoom, pan);
  EXPECT_NEAR(after[0], before[0], 1e-3);
  EXPECT_NEAR(after[1], before[1], 1e-3);

  // Extreme scroll amounts check the limits of 0.1 and 24 from both ends. The second call starts
  // at 24 and has no pointer, which the function must accept; the pan it leaves is not checked.
  zoom_focus_at(zoom, pan, 1e6f, pointer, centre);
  EXPECT_FLOAT_EQ(zoom, 24.0f);
  zoom_focus_at(zoom, pan, -1e6f, std::nullopt, centre);
  EXPECT_FLOAT_EQ(zoom, 0.1f);
}

TEST(FocusGeometry, LevelFollowsScanPixelsPerScreenPixel) {
  struct Case {
    float source, shown, ppp;
    uint64_t level, requested;
  };
  const Case cases[] = {
      {5760, 936, 1, 2, 2},  // 6.2 scan pixels a screen pixel
      {5760, 936, 2, 1, 1},  // 3.1 on a doubled screen
      {5760, 100, 1, 4, 4},  // 57.6 would be 5: held at 4
      {720, 720, 1, 0, 1},   // one to one: full resolution, asked at 1
      {480, 936, 1, 0, 1},   // shown larger than scanned
      {std::nanf(""), 936, 1, 0, 1},
  };
  for (const Case& c : cases) {
    // The level is the whole part of log2(source / (shown × ppp)), held to 0 to 4. For 5760 over
    // 936 the ratio is 6.2 and its log2 is 2.6, so level 2; rounding to the nearest would pick 3
    // and show fewer scan pixels than the screen has. Ratios below 1 and NaN end at 0.
    const uint64_t level = focus_level(c.source, c.shown, c.ppp);
    EXPECT_EQ(level, c.level) << c.source << " over " << c.shown;
    // The requested level is the same one, except that 0 is raised to 1.
    EXPECT_EQ(focus_request_level(level), c.requested) << c.source << " over " << c.shown;
  }
}

TEST(FocusGeometry, ShownPointsMapBackThroughTurnAndMirror) {
  // A point near the shown top-left corner lies, for a quarter turn, near
  // the unturned frame's bottom-left corner.
  const std::array<float, 2> uv = shown_to_frame(1, {0.1f, 0.2f});
  // A quarter turn maps (x, y) to (y, 1 - x), so (0.1, 0.2) gives (0.2, 0.9). Mirror bit 4 below
  // turns only x into 1 - x.
  EXPECT_NEAR(uv[0], 0.2f, 1e-6);
  EXPECT_NEAR(uv[1], 0.9f, 1e-6);
  const std::array<float, 2> mirrored = shown_to_frame(4, {0.1f, 0.2f});
  EXPECT_NEAR(mirrored[0], 0.9f, 1e-6);
  EXPECT_NEAR(mirrored[1], 0.2f, 1e-6);
  // The arguments after the point are the frame's centre along the roll, its length and its width.
  // The frame begins at 1000 - 360 = 640, and a quarter of 720 further on is 820; across the roll,
  // half of 480 is 240.
  const std::array<float, 2> at = frame_to_scan({0.25f, 0.5f}, 1000.0f, 720.0f, 480.0f);
  EXPECT_FLOAT_EQ(at[0], 1000.0f - 360.0f + 180.0f);
  EXPECT_FLOAT_EQ(at[1], 240.0f);
  // This frame hangs over the start of the scan: 100 - 360 + 72 = -188, which is held to 0.
  const std::array<float, 2> edge = frame_to_scan({0.1f, 0.0f}, 100.0f, 720.0f, 480.0f);
  EXPECT_FLOAT_EQ(edge[0], 0.0f) << "never left of the scan";
}

TEST(FocusGeometry, TheLaterOfTwoOverlappingSpotsIsUnderThePointer) {
  const std::vector<ShownSpot> shown = {{{100, 100}, 20}, {{110, 100}, 20}, {{300, 300}, 2}};
  // The pointer is 5 points from both centres and well inside both radii of 20, so distance can't
  // decide and the place in the list does. For the small spot, 5 points away is within the least
  // reach of 6 although its radius is 2, while 8 points away is a miss.
  EXPECT_EQ(spot_under_pointer(shown, {105, 100}), 1u);
  EXPECT_EQ(spot_under_pointer(shown, {305, 300}), 2u) << "a small spot is hit within 6 points";
  EXPECT_FALSE(spot_under_pointer(shown, {308, 300}).has_value());
}

TEST(HealSize, BracketKeysStepByAFifteenthWithinFourAndTwoHundred) {
  // The flags stand for the left and the right bracket key. Together they cancel out instead of
  // one winning.
  EXPECT_FLOAT_EQ(step_heal_size(24.0f, true, true), 24.0f) << "both keys in one update";
  EXPECT_FLOAT_EQ(step_heal_size(24.0f, false, false), 24.0f);
  float up = 24.0f;
  // A press multiplies by 1.15: fifteen of them give about 195.3, and the sixteenth would give
  // 224.6 and is held to 200.
  for (int i = 0; i < 15; ++i) up = step_heal_size(up, false, true);
  EXPECT_LT(up, 200.0f) << "fifteen presses stay below the cap";
  EXPECT_FLOAT_EQ(step_heal_size(up, false, true), 200.0f);
  float down = 24.0f;
  // Going down divides by 1.15 and so undoes a step up. Twelve presses give about 4.49; the
  // thirteenth would give 3.90 and is held to 4. Multiplying by 0.85 instead would reach the floor
  // within the twelve and fail the check.
  for (int i = 0; i < 12; ++i) down = step_heal_size(down, true, false);
  EXPECT_GT(down, 4.0f) << "twelve presses stay above the floor";
  EXPECT_FLOAT_EQ(step_heal_size(down, true, false), 4.0f);
}

// --- The source search ---

// A window of noise in which the film around the spot appears a second
// time, `shift` away: that copy is the one source that matches.
BrightnessWindow noise_with_copy(int64_t size, std::array<int64_t, 2> target, std::array<int64_t, 2> shift,
                                 int64_t reach) {
  BrightnessWindow w;
  w.width = w.height = size;
  w.values.resize(static_cast<size_t>(size * size));
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  for (float& v : w.values) v = uniform(random);
  // The copied square is 2 × reach + 1 pixels wide. Both squares must lie inside the window, since
  // nothing here checks the indices, and they must not overlap, or the loop would read pixels it
  // has already overwritten. With reach 12 the square is 25 wide and the shift of 25 rows just
  // clears it.
  for (int64_t j = -reach; j <= reach; ++j)
    for (int64_t i = -reach; i <= reach; ++i) {
      const auto from = static_cast<size_t>((target[1] + j) * size + target[0] + i);
      const auto to = static_cast<size_t>((target[1] + shift[1] + j) * size + target[0] + shift[0] + i);
      w.values[to] = w.values[from];
    }
  return w;
}

// The candidate offset k of 16 at `factor` radii, as the search rounds it.
std::array<int64_t, 2> candidate(int k, float factor, float rho) {
  // The 16 directions are 22.5° apart and each axis is rounded on its own. The planted copy has to
  // sit exactly on such a rounded offset, or the search would never try the place where the match
  // is. For k 5, factor 3.4 and ρ 8 this gives (-10, 25).
  const double angle = k * 2.0 * std::numbers::pi / 16.0;
  return {static_cast<int64_t>(std::round(std::cos(angle) * factor * rho)),
          static_cast<int64_t>(std::round(std::sin(angle) * factor * rho))};
}

TEST(HealSource, ASpotBesideMatchingFilmTakesItsSourceFromThere) {
  // r 8 searches at full resolution: ρ 8, ring 4, reach 12.
  const std::array<int64_t, 2> shift = candidate(5, 3.4f, 8.0f);
  const BrightnessWindow w = noise_with_copy(200, {100, 100}, shift, 12);
  // 100.5 is the middle of pixel 100, where the copied square is centred. The result is an offset
  // from the spot, not a position.
  const std::array<float, 2> source = best_heal_source(w, 0, 100.5f, 100.5f, 8.0f, {});
  EXPECT_FLOAT_EQ(source[0], static_cast<float>(shift[0]));
  EXPECT_FLOAT_EQ(source[1], static_cast<float>(shift[1]));
  // (0, 0) is also the answer when no source is found, so the planted shift must differ from it
  // for the checks above to mean anything.
  EXPECT_TRUE(shift[0] != 0 || shift[1] != 0);
}

TEST(HealSource, ExistingSpotsBlockTheirFilm) {
  const std::array<int64_t, 2> shift = candidate(5, 3.4f, 8.0f);
  // The film is the same as in the test before, so only the spot in the list can change the
  // answer.
  const BrightnessWindow w = noise_with_copy(200, {100, 100}, shift, 12);
  const std::vector<Spot> spots = {
      Spot{100.5f + static_cast<float>(shift[0]), 100.5f + static_cast<float>(shift[1]), 3.0f, 0, 0, 1, true}};
  const std::array<float, 2> source = best_heal_source(w, 0, 100.5f, 100.5f, 8.0f, spots);
  // Only the pair as a whole must differ: another candidate may share one of the two coordinates.
  EXPECT_FALSE(source[0] == static_cast<float>(shift[0]) && source[1] == static_cast<float>(shift[1]))
      << "a switched-off spot still covers the copy";
}

TEST(HealSource, ALargeSpotSearchesACoarserLevelAndScalesItsOffset) {
  // r 24: level 2 (s 4), ρ 6, ring 3, reach 9.
  const HealSourceArea area = heal_source_area(2000.0f, 1000.0f, 24.0f, 0.0f, 5760.0f, 3840.0f, 7);
  ASSERT_EQ(area.level, 2u);
  // The window must hold the farthest candidate with its ring: (5.6 × 6 + 3 + 2) × 4 = 154.4 scan
  // pixels to each side. Its edges are rounded inwards to whole level pixels, from 461.4 to 462
  // and from 538.6 to 538.
  const float margin = (5.6f * 6.0f + 3.0f + 2.0f) * 4.0f;
  EXPECT_EQ(area.x0, static_cast<int64_t>(std::ceil((2000.0f - margin) / 4.0f)));
  EXPECT_EQ(area.x1, static_cast<int64_t>(std::floor((2000.0f + margin) / 4.0f)));
  const std::array<int64_t, 2> shift = candidate(3, 4.6f, 6.0f);
  // The noise in level pixels of the whole scan, with the copy in place.
  const int64_t size = 1600;
  // The target (500, 250) is the spot at (2000, 1000) divided by 4. The field of 1600 covers the
  // 1440 level pixels of a scan 5760 long.
  const BrightnessWindow field = noise_with_copy(size, {500, 250}, shift, 9);
  const HealWindowReader read = [&](uint32_t level, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height) -> Result<std::vector<uint16_t>> {
    EXPECT_EQ(level, 2u);
    std::vector<uint16_t> rgb;
    for (uint32_t row = y; row < y + height; ++row)
      for (uint32_t col = x; col < x + width; ++col) {
        // The same value goes into the three channels, and equal noise values round to equal
        // 16-bit ones, so the copy still matches exactly after the conversion.
        const auto v = static_cast<uint16_t>(field.values[size_t{row} * size + col] * 65535.0f);
        rgb.insert(rgb.end(), {v, v, v});
      }
    return rgb;
  };
  // The added 2 moves the spot to the middle of level pixel 500, as 500.5 × 4 = 2002; the second
  // coordinate likewise is 250.5 × 4 = 1002.
  HealSourceQuery q{2000.0f + 2.0f, 1000.0f + 2.0f, 24.0f, 0.0f, 5760.0f, 3840.0f, 7};
  const std::array<float, 2> source = find_heal_source(q, {}, read);
  // The search finds (11, 25) in level pixels, and the caller gets it in scan pixels: (44, 100).
  EXPECT_FLOAT_EQ(source[0], static_cast<float>(shift[0] * 4));
  EXPECT_FLOAT_EQ(source[1], static_cast<float>(shift[1] * 4));
}

TEST(HealSource, NoCandidateInsideTheWindowGivesNoOffset) {
  BrightnessWindow w;
  w.width = w.height = 30;
  // Flat film matches equally well everywhere, so nothing but the window's bounds can rule a
  // candidate out.
  w.values.assign(900, 0.5f);
  // Every candidate lies at least 2.6 × 8 pixels out: its disc leaves the window.
  const std::array<float, 2> source = best_heal_source(w, 0, 15.0f, 15.0f, 8.0f, {});
  EXPECT_FLOAT_EQ(source[0], 0.0f);
  EXPECT_FLOAT_EQ(source[1], 0.0f);
}

TEST(HealSource, AnUnreadableOrEmptyWindowGivesNoOffset) {
  int reads = 0;
  const HealWindowReader failing = [&](uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint32_t) -> Result<std::vector<uint16_t>> {
    ++reads;
    return fail("the disk went away");
  };
  const HealSourceQuery q{3000.0f, 200.0f, 12.0f, 2600.0f, 3400.0f, 480.0f, 7};
  const std::array<float, 2> source = find_heal_source(q, {}, failing);
  // A failed read is neither tried again nor passed on as an error: the caller just gets no
  // offset.
  EXPECT_EQ(reads, 1);
  EXPECT_FLOAT_EQ(source[0], 0.0f);
  EXPECT_FLOAT_EQ(source[1], 0.0f);
  // The range along the roll starts and ends at 5000, so no film is left to search.
  const HealSourceQuery outside{3000.0f, 200.0f, 12.0f, 5000.0f, 5000.0f, 480.0f, 7};
  EXPECT_EQ(find_heal_source(outside, {}, failing), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(reads, 1) << "an empty window is not read";
}

// --- The heal preview's key ---

TEST(SpotHash, IsWordWiseFnvOverTheActiveSpotsOfTheFrame) {
  testing::EditRoll edit(2);
  RollSession& roll = edit.roll;
  roll.frame_length_px = 900.0f;
  const Spot a{400.0f, 100.0f, 10.0f, 30.0f, -4.0f, 1, false};
  const Spot b{700.0f, 200.0f, 12.0f, 0.0f, 25.0f, 2, false};
  const Spot elsewhere{1500.0f, 200.0f, 12.0f, 0.0f, 0.0f, 3, false};
  // The spot outside the frame stands between the two inside it, so the hash must skip it and go
  // on, keeping the list's order.
  roll.session.heal_spots = {a, elsewhere, b};
  // FNV-1a with each 32-bit float word XORed in whole, then one multiply.
  const auto by_hand = [](std::initializer_list<Spot> spots) {
    uint64_t h = 14695981039346656037ull;
    // Only place, radius and source offset are hashed. The off flag counts by leaving the spot
    // out, as the second key below shows.
    for (const Spot& s : spots)
      for (const float v : {s.x, s.y, s.r, s.dx, s.dy}) {
        h ^= std::bit_cast<uint32_t>(v);
        h *= 1099511628211ull;
      }
    return h;
  };
  const HealJobKey both = focus_heal_key_for(roll, 1, 2);
  EXPECT_EQ(both.spots_hash, by_hand({a, b}));
  EXPECT_EQ(both.level, 2u);
  EXPECT_EQ(both.frame, 1u);
  roll.session.heal_spots[2].off = true;
  const HealJobKey one = focus_heal_key_for(roll, 1, 2);
  EXPECT_EQ(one.spots_hash, by_hand({a}));
  EXPECT_NE(one, both) << "switching a spot off asks for the preview again";
}

// --- The heal result, as the roll's upkeep takes it ---

FrameHealResult healed_result(const HealJobKey& key) {
  FrameHealResult result;
  result.key = key;
  result.healed = RgbaImage{4, 2, std::vector<uint8_t>(32, 200)};
  // Only the first overlay gets an image; the others stay empty. That is why the test below finds
  // a dust texture but none for scratches.
  result.overlays[0] = RgbaImage{4, 2, std::vector<uint8_t>(32, 150)};
  return result;
}

TEST(FocusHealPreview, OnlyTheResultWaitedForIsInstalled) {
  testing::EditRoll edit(2);
  RollSession& roll = edit.roll;
  auto textures = TextureRegistry::create();
  const HealJobKey waited{1, 2, {1, 1, 3, 1, 1, 1}, 0, 77};
  HealJobKey other = waited;
  // The two keys differ in the spot hash alone, as when a spot was edited while the job ran.
  other.spots_hash = 78;

  auto [tx, rx] = chan::unbounded<FrameHealResult>();
  focus_work(roll).focus_heal_job.rx = std::move(rx);
  focus_work(roll).focus_heal_job.running = waited;
  // The result is in the channel before the take, so no worker thread or waiting is involved.
  ASSERT_TRUE(tx.send(healed_result(other)));
  EXPECT_FALSE(take_focus_heal_preview(roll, *textures));
  EXPECT_FALSE(focus_work(roll).focus_heal_preview.has_value());
  EXPECT_FALSE(textures->info(roll_texture_name(roll, "focusdust_2")).has_value()) << "nothing installed";

  auto [tx2, rx2] = chan::unbounded<FrameHealResult>();
  focus_work(roll).focus_heal_job.rx = std::move(rx2);
  focus_work(roll).focus_heal_job.running = waited;
  ASSERT_TRUE(tx2.send(healed_result(waited)));
  EXPECT_TRUE(take_focus_heal_preview(roll, *textures));
  ASSERT_TRUE(focus_work(roll).focus_heal_preview.has_value());
  EXPECT_EQ(focus_work(roll).focus_heal_preview->key, waited);
  EXPECT_FALSE(focus_work(roll).focus_heal_job.running.has_value()) << "no longer waited for";
  EXPECT_TRUE(textures->info(roll_texture_name(roll, "focusdust_2")).has_value());
  EXPECT_TRUE(textures->info(roll_texture_name(roll, "focusdust_dust_2")).has_value());
  EXPECT_FALSE(textures->info(roll_texture_name(roll, "focusdust_scratches_2")).has_value());
}

TEST(FocusHealPreview, AJobThatMadeNothingLeavesTheFrameUnhealedUnderItsKey) {
  testing::EditRoll edit(2);
  RollSession& roll = edit.roll;
  auto textures = TextureRegistry::create();
  const HealJobKey key{1, 2, {1, 1, 3, 1, 1, 1}, 0, 77};
  auto [tx, rx] = chan::unbounded<FrameHealResult>();
  focus_work(roll).focus_heal_job.rx = std::move(rx);
  focus_work(roll).focus_heal_job.running = key;
  FrameHealResult nothing;
  // The result carries its key but no image, which is how a job reports that it made nothing.
  nothing.key = key;
  ASSERT_TRUE(tx.send(std::move(nothing)));
  EXPECT_TRUE(take_focus_heal_preview(roll, *textures));
  ASSERT_TRUE(focus_work(roll).focus_heal_preview.has_value()) << "kept, so that the same job is not started again";
  EXPECT_TRUE(focus_work(roll).focus_heal_preview->empty());
}

TEST(FocusHealPreview, LeavingAFrameLetsItsJobGoAndKeepsTheBuffersItGrew) {
  struct Case {
    const char* name;
    void (*leave)(RollSession&);
  };
  const Case cases[] = {{"another frame opened", [](RollSession& roll) { open_frame(roll, 2); }},
                        {"the focus work dropped", [](RollSession& roll) { drop_focus_work(roll); }}};
  for (const Case& c : cases) {
    testing::EditRoll edit(2);
    RollSession& roll = edit.roll;
    open_frame(roll, 1);
    // This reference is used again after the frame is left, so the test relies on the slot being
    // cleared in place rather than replaced.
    HealJobSlot& slot = focus_work(roll).focus_heal_job;
    {
      // The inner scope ends the loan, and the grown buffer returns to the pool before the frame
      // is left. Still on loan, it would not be among the kept ones counted below.
      HealBuffers::Lent grown = slot.buffers.lend(4096);
      grown->resize(4096);
    }
    const HealJobKey key{2, 1, {1, 1, 3, 1, 1, 1}, 0, 7};
    auto [tx, rx] = chan::unbounded<FrameHealResult>();
    slot.rx = std::move(rx);
    slot.running = key;
    slot.failed = key;
    slot.failure = "The heal of frame 1 failed.";
    c.leave(roll);
    // Sending fails once the receiver is gone, so this shows that leaving dropped the slot's
    // receiver.
    EXPECT_FALSE(tx.send(healed_result(key))) << c.name << ": the frame's job is still listened to";
    EXPECT_FALSE(slot.running) << c.name;
    EXPECT_FALSE(slot.failed) << c.name;
    EXPECT_FALSE(slot.failure) << c.name;
    ASSERT_EQ(slot.buffers.kept(), 1u) << c.name << ": the grown buffer was dropped";
    HealBuffers::Lent next = slot.buffers.lend(4096);
    EXPECT_GE(next->capacity(), 4096u) << c.name << ": the next heal starts from a new buffer";
  }
}

// --- The frame processor's full-size render ---

frame_processor::FrameRenderResult render_of(uint32_t frame, float centre, uint64_t level) {
  frame_processor::FrameRenderResult result;
  result.frame = frame;
  result.centre = centre;
  result.level = level;
  result.plain = true;
  result.image = {std::vector<uint8_t>(6 * 4 * 4, 90), 6, 4};
  return result;
}

TEST(FocusRender, IsShownOnlyForThePendingRequestOfTheOpenFrame) {
  testing::EditRoll edit(2);
  RollSession& roll = edit.roll;
  auto textures = TextureRegistry::create();
  const float centre = roll.frames[0].center_x;
  roll.opened_frame = 1;

  // This render has the right frame and centre but level 2 where level 1 is pending. The request
  // stays, since its own render may still arrive.
  auto other_level = render_of(1, centre, 2);
  focus_work(roll).pending_focus_render = FocusRenderKey{1, 1, 0};
  take_focus_render(roll, *textures, other_level);
  EXPECT_FALSE(focus_work(roll).opened_frame_image.has_value()) << "not the level asked for";
  EXPECT_TRUE(focus_work(roll).pending_focus_render.has_value());

  // Here frame and level match and only the centre is 40 pixels off. This was the answer to the
  // request, so the request is cleared, unlike in the case above.
  auto moved = render_of(1, centre + 40.0f, 1);
  take_focus_render(roll, *textures, moved);
  EXPECT_FALSE(focus_work(roll).opened_frame_image.has_value()) << "rendered where the frame no longer stands";
  EXPECT_FALSE(focus_work(roll).pending_focus_render.has_value()) << "so that it is asked for again";

  focus_work(roll).pending_focus_render = FocusRenderKey{1, 1, 0};
  auto right = render_of(1, centre, 1);
  take_focus_render(roll, *textures, right);
  ASSERT_TRUE(focus_work(roll).opened_frame_image.has_value());
  EXPECT_EQ(focus_work(roll).opened_frame_image->key, (FocusRenderKey{1, 1, 0}));
  EXPECT_EQ(focus_work(roll).opened_frame_image->texture.name(), roll_texture_name(roll, "focus_1_1_0"));
  EXPECT_FALSE(focus_work(roll).pending_focus_render.has_value());

  roll.opened_frame = 2;
  focus_work(roll).opened_frame_image.reset();
  // The pending key matches this render in frame and level, and the centre is right too, so only
  // the open frame, now 2, can be the reason to refuse it.
  focus_work(roll).pending_focus_render = FocusRenderKey{1, 2, 0};
  auto closed = render_of(1, centre, 2);
  take_focus_render(roll, *textures, closed);
  EXPECT_FALSE(focus_work(roll).opened_frame_image.has_value()) << "frame 1 is no longer open";
}

// --- In the window's update ---

class FocusViewWindow : public testing::RollWindow {
 protected:
  FocusViewWindow()
      : RollWindow(3, [](RollSession& r) {
          // Numbers that are not positions: the label counts the list.
          for (size_t i = 0; i < r.frames.size(); ++i) r.frames[i].number = static_cast<uint32_t>(5 + 2 * i);
          r.frame_length_px = 900.0f;
          r.opened_frame = 9;
        }) {}

  // The key is down for one update and up for the next. Without the second update, a following
  // call would find the key still held and not count as a new press.
  void press(int key) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    ui_.frame();
    io.KeysDown[key] = false;
    ui_.frame();
  }
};

TEST_F(FocusViewWindow, TheLabelCountsTheFrameList) {
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Frame 3: scroll to zoom · ← → frames · Esc to collapse").has_value());
  roll().heal_mode = true;
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Frame 3 heal: click a defect · click a heal to remove it · [ ] size · Esc to exit"));
  const auto fit = ui_.widgets().find(focus_fit_id);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(fit->tooltip, fit_tooltip);
}

TEST_F(FocusViewWindow, BracketsSizeTheHealCircleInHealModeOnly) {
  ImGuiIO& io = ImGui::GetIO();
  press(GLFW_KEY_RIGHT_BRACKET);
  EXPECT_FLOAT_EQ(roll().heal_size, 24.0f) << "outside heal mode";
  roll().heal_mode = true;
  press(GLFW_KEY_RIGHT_BRACKET);
  EXPECT_FLOAT_EQ(roll().heal_size, 24.0f * 1.15f);
  // Both keys must go down within the same update, which press() can't do with its single key.
  io.KeysDown[GLFW_KEY_LEFT_BRACKET] = true;
  io.KeysDown[GLFW_KEY_RIGHT_BRACKET] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_LEFT_BRACKET] = false;
  io.KeysDown[GLFW_KEY_RIGHT_BRACKET] = false;
  ui_.frame();
  EXPECT_FLOAT_EQ(roll().heal_size, 24.0f * 1.15f) << "both in one update";
  // The size is one step above 24 here, so the fifteenth of these presses reaches the cap and the
  // rest must leave it at 200.
  for (int i = 0; i < 20; ++i) press(GLFW_KEY_RIGHT_BRACKET);
  EXPECT_FLOAT_EQ(roll().heal_size, 200.0f);
  roll().neutral_pick = true;
  // The left bracket is the telling key: at the cap, the right one would leave 200 unchanged even
  // if the tools still listened.
  press(GLFW_KEY_LEFT_BRACKET);
  EXPECT_FLOAT_EQ(roll().heal_size, 200.0f) << "the neutral pick holds the heal tools";
}

TEST_F(FocusViewWindow, FFitsAndEscLeavesHealModeFirst) {
  roll().focus_zoom = 3.0f;
  roll().focus_pan = {40.0f, -10.0f};
  press(GLFW_KEY_F);
  EXPECT_FLOAT_EQ(roll().focus_zoom, 1.0f);
  EXPECT_FLOAT_EQ(roll().focus_pan[0], 0.0f);
  EXPECT_FLOAT_EQ(roll().focus_pan[1], 0.0f);
  // Heal mode and an open frame both answer to Esc. The first press may end only heal mode and
  // must keep frame 9 open; the second closes the frame.
  roll().heal_mode = true;
  focus_work(roll()).pending_focus_render = FocusRenderKey{9, 1, 0};
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(roll().heal_mode);
  EXPECT_EQ(roll().opened_frame, 9u);
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(roll().opened_frame.has_value());
  EXPECT_FALSE(focus_work(roll()).pending_focus_render.has_value()) << "closing drops the pending render";
}

// The neutral pick is the Processing tab's: on the Export tab, with the
// frame open there, N arms nothing, not even for the frame it is pressed in.
TEST_F(FocusViewWindow, NTogglesTheNeutralPick) {
  roll().selected = {9};  // as opening the frame left it: N, like the other correction keys, wants one
  press(GLFW_KEY_N);
  EXPECT_TRUE(roll().neutral_pick);
  press(GLFW_KEY_N);
  EXPECT_FALSE(roll().neutral_pick);
  state().main_tab = MainTab::Export;
  // The key is set by hand so that the check falls in the very update that sees it go down;
  // press() would run the release as well before anything could be checked.
  ImGui::GetIO().KeysDown[GLFW_KEY_N] = true;
  ui_.frame();
  EXPECT_FALSE(roll().neutral_pick) << "not on the Export tab";
  ImGui::GetIO().KeysDown[GLFW_KEY_N] = false;
  ui_.frame();
  EXPECT_FALSE(roll().neutral_pick);
}

}  // namespace
}  // namespace ostrel::gui
