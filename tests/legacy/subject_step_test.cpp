// The subject step end to end on synthetic frames: dormant with the
// built-in tables, one compact rectangle from a skin square with the test
// bundle, the geometry rules, and the notes of its early ends.
#include "legacy/subject_step.h"

#include "legacy/tables/k_face.h"
#include "legacy/tables/k_subject.h"
#include "legacy/tables/loader.h"
#include "subject_frame.h"
#include "subject_test_tables.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace ostrel::legacy {
namespace {

using testing::builtin_test_tables;
using testing::grey;
using testing::skin;
using testing::skin_square;
using testing::subject_test_tables;
using testing::SubjectFrame;

TEST(SubjectStep, BuiltInTablesLeaveTheStepDormant) {
  const SubjectFrame frame(22, 22, skin_square(9, 9, 6));
  const SubjectStepResult r = run_subject_step(frame.input(), builtin_test_tables());
  EXPECT_EQ(r.info.note, "the tables carry no subject step");
  EXPECT_EQ(r.score_source, "none");
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.mask, std::vector<uint8_t>(22 * 22, 0));
  // The geometry is reported whatever follows.
  EXPECT_EQ(r.info.step, 1);
  EXPECT_EQ(r.info.thumb, (IntPair{20, 20}));
  EXPECT_EQ(r.info.origin, (IntPair{2, 2}));
  EXPECT_FALSE(r.info.candidates.has_value());
}

TEST(SubjectStep, SkinSquareGivesOneCompactRectangleScoredByTheFacePass) {
  // 22 x 22 pixels: step 1, a 20 x 20 thumbnail from pixel (2, 2). The
  // square covers cells 7..12; the 3 x 3 median takes its four corner
  // cells, leaving 32 candidates (8 % of the cells).
  const SubjectFrame frame(22, 22, skin_square(9, 9, 6));
  const SubjectStepResult r = run_subject_step(frame.input(), subject_test_tables());
  EXPECT_FALSE(r.info.note.has_value()) << *r.info.note;
  EXPECT_EQ(r.info.candidates, 32);
  EXPECT_EQ(r.info.cleaned, 32);
  // One bin of 32: mean 32, no bin above it, so no peak to reject.
  EXPECT_EQ(r.info.peaks, 0);
  EXPECT_EQ(r.info.kept_peaks, 0);
  EXPECT_EQ(r.info.threshold, 32);
  // Hue bins: one hue + 3; luma bins: (546 - 300 + 1) / 2 + 3.
  EXPECT_EQ(r.info.hist_size, (IntPair{3, 126}));
  EXPECT_EQ(r.info.tolerance, 1);
  EXPECT_EQ(r.info.pieces, 1);
  EXPECT_EQ(r.info.rectangles, 1);
  EXPECT_EQ(r.info.kept_rectangles, 1);
  // Cells 7..12 are pixels 9..14; the uniform square is busy: score 4.
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0], (SubjectRecord{9, 9, 14, 14, 4, 1}));
  EXPECT_EQ(r.score_source, "port");
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(std::count(r.mask.begin(), r.mask.end(), 1), 32);
  EXPECT_EQ(r.mask[9 * 22 + 9], 0);   // a corner the median took
  EXPECT_EQ(r.mask[9 * 22 + 10], 1);  // its neighbour along the edge
  EXPECT_EQ(r.cx, 11);
  EXPECT_EQ(r.cy, 11);
}

TEST(SubjectStep, Geometry) {
  const KSubject k = builtin_k_subject();
  struct Case {
    int64_t w, h, wide;
    SubjectGeometry g;
  };
  const std::vector<Case> cases = {
      // 198 / 3 = 66 > 55, 198 / 4 = 49: step 4.
      {300, 200, 0, {4, 74, 49, 2, 2, 200}},
      // trunc(-297 / 2) + 150 = 2, trunc(-298 / 2) + 150 = 1.
      {301, 200, 0, {4, 74, 49, 1, 2, 200}},
      // The smaller side minus 2 is 55: step 1.
      {57, 300, 0, {1, 55, 298, 1, 2, 300}},
      // A wider frame elsewhere in the roll moves the origin along the strip:
      // trunc(-98 / 2) + trunc(-49 / 2) + 75 = 2, against -49 + 0 + 50 = 1.
      {146, 101, 150, {2, 72, 49, 2, 2, 150}},
      {146, 101, 0, {2, 72, 49, 2, 1, 101}},
  };
  for (const Case& c : cases) {
    const SubjectGeometry g = subject_geometry(c.w, c.h, c.wide, k);
    EXPECT_EQ(std::tie(g.step, g.tw, g.th, g.ox, g.oy, g.wide_h),
              std::tie(c.g.step, c.g.tw, c.g.th, c.g.ox, c.g.oy, c.g.wide_h))
        << c.w << " x " << c.h << " wide " << c.wide;
  }
}

TEST(SubjectStep, ThumbnailColumnsBecomeInclusivePixelRanges) {
  const SubjectGeometry g{4, 74, 49, 2, 2, 200};
  const SubjectRecord r = image_rectangle(ThumbRect{3, 0, 3, 1, 5, true}, g, 10);
  EXPECT_EQ(r, (SubjectRecord{14, 2, 17, 9, 10, 5}));
}

TEST(SubjectStep, FewCandidatesEndWithoutSubject) {
  // 4 skin pixels in a 22 x 22 frame: the median leaves none or few, far
  // below 6 % of 400 cells.
  const SubjectFrame frame(22, 22, skin_square(10, 10, 3));
  const SubjectStepResult r = run_subject_step(frame.input(), subject_test_tables());
  ASSERT_TRUE(r.info.candidates.has_value());
  EXPECT_LT(*r.info.candidates * 100 / 400, 6);
  EXPECT_EQ(r.info.cleaned, r.info.candidates);
  EXPECT_FALSE(r.info.peaks.has_value());
  EXPECT_FALSE(r.info.note.has_value());
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.score_source, "none");
}

struct NoteCase {
  const char* note;
  int64_t w, h;
  std::function<testing::Rgb(int64_t, int64_t)> colour;
  std::function<void(KSubject&)> change;
};

TEST(SubjectStep, EarlyEndsCarryTheirNotes) {
  const std::vector<NoteCase> cases = {
      {"thumbnail outside the image", 2, 40, skin_square(0, 0, 40), [](KSubject&) {}},
      {"thumbnail outside the image", 40, 40, skin_square(0, 0, 40), [](KSubject& k) { k.origin_offset = 60; }},
      // Every cell is skin of one luma and one hue: with two bins to spare
      // the histogram has no interior.
      {"histogram peaks: empty histogram", 30, 30, [](int64_t, int64_t) { return skin; },
       [](KSubject& k) { k.hist_pad = 2; }},
      // One compact rectangle reaches a cap of one.
      {"more than the record cap", 22, 22, skin_square(9, 9, 6), [](KSubject& k) { k.rects_max = 1; }},
  };
  for (const NoteCase& c : cases) {
    LegacyTables tables = subject_test_tables();
    c.change(tables.constants.subject);
    const SubjectFrame frame(c.w, c.h, c.colour);
    const SubjectStepResult r = run_subject_step(frame.input(), tables);
    EXPECT_EQ(r.info.note, c.note);
    EXPECT_TRUE(r.records.empty()) << c.note;
    EXPECT_EQ(r.score_source, "none") << c.note;
    EXPECT_EQ(r.mask.size(), static_cast<size_t>(c.w * c.h)) << c.note;
  }
}

TEST(SubjectStep, CodesThatDoNotFitTheFrameEndWithANote) {
  const SubjectFrame frame(22, 22, skin_square(9, 9, 6));
  SubjectStepInput in = frame.input();
  in.h = 23;
  const SubjectStepResult r = run_subject_step(in, subject_test_tables());
  EXPECT_EQ(r.info.note, "the frame's codes do not match its size");
  EXPECT_TRUE(r.records.empty());
}

TEST(SubjectStep, TestBundleLoadsFromAFileWithItsSubjectStep) {
  const auto path = testing::write_test_file("subject/tables.json", testing::subject_test_bundle_text());
  auto tables = tables_from_file(path);
  ASSERT_TRUE(tables.ok()) << tables.error().message;
  EXPECT_TRUE(has_subject_step(*tables));
  EXPECT_EQ(tables->params.skin_map.size(), 64u);
  ASSERT_EQ(tables->templates_20.size(), 4u);
  EXPECT_EQ(tables->templates_20[0].size(), 400u);
  ASSERT_EQ(tables->templates_10.size(), 4u);
  EXPECT_EQ(tables->templates_10[3].size(), 100u);
}

}  // namespace
}  // namespace ostrel::legacy

namespace ostrel::legacy {
namespace {

// Peaks as (top column, top row, largest column, kept).
HistogramPeak peak(int64_t col, int64_t row, int64_t max_col, bool kept) {
  return HistogramPeak{col, row, 10, 10, max_col, kept};
}

TEST(SubjectStep, PeakRejectionRules) {
  // 102 luma bins: 100 interior rows, bright above row 75, lower half up to
  // row 50, first quarter below row 26. Hue window bins 2, 5, 10.
  const std::array<int64_t, 3> hw = {2, 5, 10};
  struct Case {
    const char* name;
    std::vector<HistogramPeak> peaks;
    std::vector<bool> rejected;
  };
  const std::vector<Case> cases = {
      {"bright skin in the window drops every darker kept peak",
       {peak(6, 80, 7, true), peak(6, 60, 6, true), peak(6, 60, 6, false)},
       {false, true, false}},
      {"a bright peak left of the window goes, a mid one in it stays",
       {peak(1, 80, 7, true), peak(6, 60, 6, true)},
       {true, false}},
      {"a bright peak right of the window goes", {peak(11, 80, 11, true)}, {true}},
      {"a bright peak reaching no further than left of the middle goes", {peak(3, 80, 4, true)}, {true}},
      {"without bright skin: lower half, right of the window, left of its middle",
       {peak(6, 50, 6, true), peak(11, 60, 11, true), peak(4, 60, 8, true), peak(5, 60, 5, true)},
       {true, true, true, false}},
      {"peaks not kept go only when low",
       {peak(8, 20, 8, false), peak(4, 40, 4, false), peak(6, 40, 6, false), peak(0, 60, 0, false),
        peak(0, 90, 0, false)},
       {true, true, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(reject_peaks(c.peaks, hw, 102), c.rejected) << c.name;
}

}  // namespace
}  // namespace ostrel::legacy

namespace ostrel::legacy {
namespace {

// Table values at the ends of their ranges that the validation lets
// through: the step must end (with or without a note) and hand back a
// well-formed result, without overflow or an index past a table.
TEST(SubjectStep, ExtremeTableValuesGiveAWellFormedResult) {
  constexpr int64_t big = std::numeric_limits<int64_t>::max();
  constexpr int64_t small = std::numeric_limits<int64_t>::min();
  const std::vector<std::function<void(KSubject&, KFaces&)>> changes = {
      [](KSubject& k, KFaces&) { k.erode_step = big; },
      [](KSubject& k, KFaces&) { k.erode_step = small; },
      [](KSubject& k, KFaces&) { k.solid_max = 0; k.erode_step = small; },
      [](KSubject& k, KFaces&) { k.crop_pad = big; },
      [](KSubject& k, KFaces&) { k.solid_max = 0; k.crop_pad = big; },
      [](KSubject& k, KFaces&) { k.origin_offset = small; },
      [](KSubject& k, KFaces&) { k.origin_offset = big; },
      [](KSubject& k, KFaces&) { k.map_origin = {big, small}; },
      [](KSubject& k, KFaces&) { k.norm = {big, 0, small}; k.norm_max = big; },
      [](KSubject& k, KFaces&) { k.hue_coef = {big, small, big}; k.hue_window = {small, 0, big}; },
      [](KSubject& k, KFaces&) { k.hist_pad = big; k.hist_origin = 1; },
      [](KSubject& k, KFaces&) { k.grad_sigma = 1e300; k.grad_unit = 0; },
      [](KSubject& k, KFaces&) { k.solid_max = 0; k.rect_square = big; k.erode_area = big; },
      [](KSubject& k, KFaces&) { k.records_max = small; },
      [](KSubject&, KFaces& f) { f.inset = 1e300; f.small_scale = std::nan(""); f.spread_scale = 1e300; },
      [](KSubject&, KFaces& f) { f.spread_min_init = small; f.smooth_half = big; f.norm_floor = big; },
      [](KSubject&, KFaces& f) { f.peak_min = small; f.texture_min = small; f.peak_max = big; f.texture_max = big; },
      [](KSubject&, KFaces& f) {
        f.peak_min = small, f.texture_min = small, f.peak_max = big, f.texture_max = big;
        f.box_round = -1e300;
        f.norm_levels = {big, small, big};
        f.pow = 0.5;
      },
  };
  const testing::SubjectFrame frame(40, 40, [](int64_t x, int64_t y) {
    // A skin square with a darker band, on grey.
    if (x >= 10 && y >= 10 && x < 30 && y < 30) return y >= 18 && y < 21 ? testing::Rgb{560, 500, 470} : skin;
    return grey;
  });
  for (size_t i = 0; i < changes.size(); ++i) {
    LegacyTables tables = subject_test_tables();
    changes[i](tables.constants.subject, tables.constants.faces);
    const SubjectStepResult r = run_subject_step(frame.input(), tables);
    EXPECT_EQ(r.mask.size(), 1600u) << "case " << i;
    EXPECT_EQ(r.count, r.records.size()) << "case " << i;
    if (!r.records.empty()) {
      EXPECT_EQ(r.score_source, "port") << "case " << i;
    }
    if (r.info.note) {
      EXPECT_TRUE(r.records.empty()) << "case " << i << ": " << *r.info.note;
    }
  }
}

}  // namespace
}  // namespace ostrel::legacy
