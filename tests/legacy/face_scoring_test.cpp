// The face pass: the distance-to-score ramps with the built-in constants,
// the summed-area table, and records scored on synthetic luma (uniform,
// outside the image, the stop at the initial score).
#include "legacy/face_scoring.h"

#include "legacy/tables/k_face.h"
#include "subject_test_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::legacy {
namespace {

using testing::subject_test_tables;

TEST(FaceScoring, DistanceToScoreWithTheBuiltInRamps) {
  const KFaces k = builtin_k_faces();
  struct Case {
    int64_t distance;
    int64_t score;
  };
  // 160 - 0.012 d below 10000; -0.00167 d + 56.7 up to 22000, 20 below it.
  const std::vector<Case> cases = {{-1, 20},    {0, 100},    {4999, 100}, {5000, 100}, {9999, 40},
                                   {10000, 40}, {15000, 31}, {21999, 20}, {22000, 20}, {1000000, 20}};
  for (const Case& c : cases) EXPECT_EQ(score_from_distance(c.distance, k), c.score) << c.distance;
}

TEST(FaceScoring, ScoresAreHeldIn16Bits) {
  KFaces k = builtin_k_faces();
  k.score_full = 65536 + 7;
  EXPECT_EQ(score_from_distance(0, k), 7);
  k.score_full = 32768;
  EXPECT_EQ(score_from_distance(0, k), -32768);
}

TEST(FaceScoring, IntegralImageSumsBoxes) {
  const std::vector<int64_t> values = {1, 2, 3, 4, 5, 6};  // 3 across, 2 rows
  const std::vector<int64_t> s = integral_image(values, 3, 2);
  EXPECT_EQ(s, (std::vector<int64_t>{0, 0, 0, 0, 0, 1, 3, 6, 0, 5, 12, 21}));
  // The box x 1..2, y 0..1 by the corner formula.
  const auto at = [&](int64_t x, int64_t y) { return s[static_cast<size_t>(y * 4 + x)]; };
  EXPECT_EQ(at(3, 2) + at(1, 0) - at(3, 0) - at(1, 2), 2 + 3 + 5 + 6);
}

// A frame of w x h luma values: `inside` on the box x0..x1, y0..y1,
// `outside` elsewhere.
std::vector<int64_t> two_level_frame(int64_t w, int64_t h, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                                     int64_t inside, int64_t outside) {
  std::vector<int64_t> luma(static_cast<size_t>(w * h), outside);
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) luma[static_cast<size_t>(y * w + x)] = inside;
  return luma;
}

TEST(FaceScoring, UniformRectangleIsBusyAndOutsideKeepsItsScore) {
  const LegacyTables& tables = subject_test_tables();
  const int64_t w = 60, h = 50;
  // Spread 0.0014285714 * (1500 - 700 + 1) * 60 = 68 >= smooth_half + 1.
  const auto luma = two_level_frame(w, h, 10, 10, 39, 29, 1500, 700);
  const std::vector<SubjectRecord> in = {{10, 10, 39, 29, 10, 1}, {70, 0, 80, 5, 10, 2}, {-9, -9, -1, -1, 10, 3}};
  const auto out = score_faces(in, {.luma = luma, .w = w, .h = h, .cx = w / 2, .cy = h / 2}, tables);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (SubjectRecord{10, 10, 39, 29, 4, 1}));  // busy: all pixels in the band
  EXPECT_EQ(out[1], in[1]);
  EXPECT_EQ(out[2], in[2]);
}

TEST(FaceScoring, ScoreEqualToTheInitialOneEndsThePass) {
  LegacyTables tables = subject_test_tables();
  tables.constants.faces.score_busy = tables.constants.faces.score_initial;
  const int64_t w = 60, h = 50;
  const auto luma = two_level_frame(w, h, 0, 0, 29, 49, 1500, 700);
  const std::vector<SubjectRecord> in = {{0, 0, 9, 9, 77, 1}, {40, 0, 49, 9, 77, 2}};
  const auto out = score_faces(in, {.luma = luma, .w = w, .h = h, .cx = w / 2, .cy = h / 2}, tables);
  EXPECT_EQ(out[0].score, tables.constants.faces.score_initial);
  EXPECT_EQ(out[1].score, 77);
}

// A face drawn like the first test template, scaled to a box of side
// `side`, on its own levels.
std::vector<int64_t> drawn_face(int64_t w, int64_t h, int64_t x0, int64_t y0, int64_t side,
                                const std::vector<int64_t>& tmpl, int64_t n) {
  std::vector<int64_t> luma(static_cast<size_t>(w * h), 779);
  for (int64_t y = 0; y < side; ++y)
    for (int64_t x = 0; x < side; ++x)
      luma[static_cast<size_t>((y0 + y) * w + x0 + x)] = tmpl[static_cast<size_t>((y * n / side) * n + x * n / side)];
  return luma;
}

TEST(FaceScoring, DrawnFaceMatchesItsTemplateBetterThanAFlatOne) {
  const LegacyTables& tables = subject_test_tables();
  const int64_t w = 60, h = 60, side = 20;
  const auto face = drawn_face(w, h, 20, 20, side, tables.templates_20[0], 20);
  const std::vector<SubjectRecord> in = {{20, 20, 20 + side - 1, 20 + side - 1, 10, 1}};
  const auto scored = score_faces(in, {.luma = face, .w = w, .h = h, .cx = w / 2, .cy = h / 2}, tables);
  // Not flat or busy: a drawn face has a peak share between 9 and 83 and
  // some texture, and lands near its template: a matched score above the
  // lowest one.
  EXPECT_GT(scored[0].score, tables.constants.faces.score_min) << scored[0].score;
  EXPECT_LE(scored[0].score, tables.constants.faces.score_full) << scored[0].score;
}

}  // namespace
}  // namespace ostrel::legacy

namespace ostrel::legacy {
namespace {

TEST(FaceScoring, OtherExponentsMeasureTheDifferencesSize) {
  // With pow 1.5 the distance is the mean of the differences' sizes to that power:
  // the inverted face must not get the full score that a not-a-number distance
  // (read as 0) would give.
  LegacyTables tables = testing::subject_test_tables();
  tables.constants.faces.pow = 1.5;
  tables.constants.faces.dist_full = 1;  // any real distance above 0 scores below the full score
  const int64_t w = 60, h = 60, side = 20;
  std::vector<int64_t> luma(static_cast<size_t>(w * h), 779);
  // An inverted face: dark where the template is bright.
  for (int64_t y = 0; y < side; ++y)
    for (int64_t x = 0; x < side; ++x) {
      const int64_t t = tables.templates_20[0][static_cast<size_t>(y * 20 + x)];
      luma[static_cast<size_t>((20 + y) * w + 20 + x)] = t == 779 ? 356 : t == 356 ? 779 : t;
    }
  const std::vector<SubjectRecord> in = {{20, 20, 39, 39, 10, 1}};
  const auto scored = score_faces(in, {.luma = luma, .w = w, .h = h, .cx = w / 2, .cy = h / 2}, tables);
  EXPECT_NE(scored[0].score, tables.constants.faces.score_full);
  // It went through the matching: neither the flat nor the busy score.
  EXPECT_NE(scored[0].score, tables.constants.faces.score_flat);
  EXPECT_NE(scored[0].score, tables.constants.faces.score_busy);
}

}  // namespace
}  // namespace ostrel::legacy
