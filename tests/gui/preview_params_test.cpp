// The render parameters of a frame of the open roll: when it takes the
// Legacy look, where its Legacy decisions are found, and the levels half.
#include "gui/roll/preview_params.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::gui {
namespace {

// Builds small rolls in memory and checks the render parameters worked out for one frame. A frame
// takes the Legacy look when its method, its film, the invert switch and a matching decision all
// allow it; otherwise it is drawn from its levels. Decisions carry no frame number: they are
// matched by x0 against the frame's left edge, scaled by 0.038125 and rounded. The values of g
// differ between decisions so that the resulting gk tells which one was picked.
FrameDecisions decisions_at(uint64_t x0, int32_t g) {
  FrameDecisions f;
  f.x0 = x0;
  f.slope = {1024, 1024, 1024};
  f.g = g;
  return f;
}

// A roll on which frame 7 (x_start 10,000, so x = round(381.25) = 381)
// takes the Legacy look.
RollSession legacy_roll() {
  RollSession roll;
  // The spans hold start, end and number last. Frame 3 starts at 2,000, which scales to 76.25 and
  // so matches the decision at 76.
  roll.frames = {pipeline::FrameSpan{0, 2000, 7000, 3}, pipeline::FrameSpan{0, 10000, 15000, 7}};
  roll.roll_method = ColourMethod::legacy;
  roll.invert = true;
  RollDecisions d;
  d.hd_enabled = true;
  d.frames = {decisions_at(76, 900), decisions_at(381, 1000)};
  roll.session.legacy = d;
  return roll;
}

void with_film(RollSession& roll, FilmProcess process) {
  // Starts from a fresh snapshot, so a process set earlier leaves nothing behind.
  roll.session.film = FilmSnapshot{};
  roll.session.film->process = process;
}

// Each case changes one thing on a roll that qualifies, so a wrong result points at a single
// condition. The x0 cases fix the reach: 377 and 385 are 4 away from 381 and match, 376 and 386
// are 5 away and do not.
TEST(PreviewParams, WhenAFrameTakesTheLegacyLook) {
  struct Case {
    const char* what;
    std::function<void(RollSession&)> change;
    uint8_t kind;  // hd_on: 1 Legacy with the hd curve, 2 levels
  };
  const Case cases[] = {
      {"the roll as it is", [](RollSession&) {}, 1},
      {"c41 film", [](RollSession& r) { with_film(r, FilmProcess::c41); }, 1},
      {"bw film", [](RollSession& r) { with_film(r, FilmProcess::bw); }, 2},
      {"e6 film", [](RollSession& r) { with_film(r, FilmProcess::e6); }, 2},
      {"bw-reversal film", [](RollSession& r) { with_film(r, FilmProcess::bw_reversal); }, 2},
      {"invert off", [](RollSession& r) { r.invert = false; }, 2},
      {"the frame on levels", [](RollSession& r) { r.frame_methods[7] = ColourMethod::levels; }, 2},
      {"the roll on levels, the frame on Legacy",
       [](RollSession& r) {
         // The frame's own method goes before the roll's, here in the opposite direction to the
         // case above.
         r.roll_method = ColourMethod::levels;
         r.frame_methods[7] = ColourMethod::legacy;
       },
       1},
      {"no analysis", [](RollSession& r) { r.session.legacy.reset(); }, 2},
      {"no frames", [](RollSession& r) { r.frames.clear(); }, 2},
      {"x0 4 to the left", [](RollSession& r) { r.session.legacy->frames[1].x0 = 377; }, 1},
      {"x0 4 to the right", [](RollSession& r) { r.session.legacy->frames[1].x0 = 385; }, 1},
      {"x0 5 to the left", [](RollSession& r) { r.session.legacy->frames[1].x0 = 376; }, 2},
      {"x0 5 to the right", [](RollSession& r) { r.session.legacy->frames[1].x0 = 386; }, 2},
  };
  for (const Case& c : cases) {
    // A new roll for each case, because the change is made in place.
    RollSession roll = legacy_roll();
    c.change(roll);
    const legacy::PreviewParams p = frame_preview_params(roll, 7);
    EXPECT_EQ(p.legacy.hd_on, c.kind) << c.what;
    legacy::PreviewParams direct;
    // The false argument refuses the Legacy look, so even the cases that qualify must come out
    // without it.
    legacy_preview_params_for_frame(direct, roll, false, 7, Correction{});
    EXPECT_EQ(direct.legacy.hd_on, legacy::hd_no_legacy) << c.what << ": the Legacy look refused";
  }
  EXPECT_EQ(frame_preview_params(legacy_roll(), 99).legacy.hd_on, legacy::hd_no_legacy) << "a frame not in the list";
}

TEST(PreviewParams, TheFirstDecisionWithinReachWins) {
  RollSession roll = legacy_roll();
  // 378 is 3 away and 381 is exact, yet the first is taken: order in the list decides, not the
  // smaller distance.
  roll.session.legacy->frames = {decisions_at(378, 111), decisions_at(381, 222)};
  EXPECT_EQ(frame_preview_params(roll, 7).legacy.gk, 111.0f);
  // The frame's left edge finds it, not its centre.
  roll.session.legacy->frames = {decisions_at(477, 111)};  // round(12,500 * 0.038125)
  // 477 is where the frame's centre falls, 96 away from its left edge at 381 and so far out of
  // reach.
  EXPECT_EQ(frame_preview_params(roll, 7).legacy.hd_on, legacy::hd_no_legacy);
}

TEST(PreviewParams, LevelsHalfAndConversionOff) {
  RollSession roll = legacy_roll();
  with_film(roll, FilmProcess::e6);
  // Black, gamma, white, crossover.
  roll.frame_levels[7] = legacy::FrameLevels{
      {{{10.2f, 1.2f, 204, 0.3f}, {25.5f, 0.9f, 229.5f, 0.1f}, {0, 1.1f, 255, -0.2f}, {51, 2, 127.5f, 0.5f}}}};
  roll.frame_corrections[7] = Correction{1, 2, 3, 4, 1.5f};
  const legacy::PreviewParams p = frame_preview_params(roll, 7);
  // Black and white are stored on a scale of 0 to 255 and handed over as fractions: 10.2 / 255 =
  // 0.04 and 204 / 255 = 0.8. Gamma is passed on unscaled.
  EXPECT_FLOAT_EQ(p.master_black, 0.04f);
  EXPECT_FLOAT_EQ(p.master_white, 0.8f);
  EXPECT_EQ(p.master_gamma, 1.2f);
  // The first of the four groups is the master, so channel 0 here is the second group: 25.5 / 255
  // = 0.1.
  EXPECT_FLOAT_EQ(p.black[0], 0.1f);
  EXPECT_FLOAT_EQ(p.white[0], 0.9f);
  EXPECT_FLOAT_EQ(p.white[2], 0.5f);
  EXPECT_EQ(p.gamma, (legacy::Rgb{0.9f, 1.1f, 2.0f}));
  EXPECT_EQ(p.crossover, (legacy::Rgb{0.1f, -0.2f, 0.5f})) << "the master group's crossover is not carried";
  EXPECT_EQ(p.coupling, 0.0f);
  EXPECT_EQ(p.correction, (legacy::Rgb{1, 2, 3}));
  EXPECT_EQ(p.correction_offset, 4.0f);
  EXPECT_EQ(p.contrast, 1.5f);
  EXPECT_EQ(p.process, 2);
  EXPECT_TRUE(p.invert);

  // A frame without entries: neutral levels and correction.
  legacy::PreviewParams neutral;
  // The process comes from the roll's film, not from the frame, so it is the one field that
  // differs from the defaults.
  neutral.process = 2;
  EXPECT_TRUE(frame_preview_params(roll, 3) == neutral);

  // With the film gone and the method on Legacy, frame 7 would qualify again, so the switched-off
  // conversion alone decides. Its levels and correction are still stored, yet neutral values come
  // out.
  roll.conversion_off.insert(7);
  roll.session.film.reset();
  roll.roll_method = ColourMethod::legacy;
  const legacy::PreviewParams off = frame_preview_params(roll, 7);
  EXPECT_EQ(off.legacy.hd_on, legacy::hd_no_legacy) << "even on a Legacy roll";
  EXPECT_FALSE(off.invert) << "whatever the roll's switch says";
  EXPECT_EQ(off.master_white, 1.0f);
  EXPECT_EQ(off.black, (legacy::Rgb{0, 0, 0}));
  EXPECT_EQ(off.contrast, 1.0f);
  EXPECT_EQ(off.correction, (legacy::Rgb{0, 0, 0}));
}

// The fields are filled with values the roll would not give, such as invert off on an inverting
// roll, so any overwriting would show.
TEST(PreviewParams, TheLegacyBuilderLeavesTheLevelsHalfAlone) {
  RollSession roll = legacy_roll();
  legacy::PreviewParams p;
  p.master_gamma = 3;
  p.black = {0.1f, 0.2f, 0.3f};
  p.invert = false;
  p.process = 3;
  legacy_preview_params_for_frame(p, roll, true, 7, Correction{0, 0, 0, 0, 2});
  EXPECT_EQ(p.legacy.hd_on, 1);
  // The decision's g is multiplied by the correction's contrast: 1000 * 2 = 2000.
  EXPECT_EQ(p.legacy.gk, 2000.0f);
  EXPECT_EQ(p.master_gamma, 3.0f);
  EXPECT_EQ(p.black, (legacy::Rgb{0.1f, 0.2f, 0.3f}));
  EXPECT_FALSE(p.invert);
  EXPECT_EQ(p.process, 3);
}

}  // namespace
}  // namespace ostrel::gui
