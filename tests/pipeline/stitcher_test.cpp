#include "pipeline/capture/stitcher.h"

#include "pipeline/scan_file/scan_file.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <memory>

namespace ostrel::pipeline {
namespace {

constexpr int ROWS = 300;
constexpr int MARGIN = 24;
constexpr int WIDTH = 512;

// A textured roll of four channels (colour and a positive infrared reading),
// ROWS + 2 MARGIN rows high: noise at several scales, like film grain over
// scene detail.
cv::Mat make_roll(int columns, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<cv::Mat> channels;
  for (int c = 0; c < 4; ++c) {
    cv::Mat sum(ROWS + 2 * MARGIN, columns, CV_32F, cv::Scalar(c == 3 ? 0.6 : 0.4));
    for (auto [scale, weight] : {std::pair{48, 0.15}, std::pair{12, 0.08}, std::pair{3, 0.04}}) {
      cv::Mat coarse((ROWS + 2 * MARGIN) / scale + 2, columns / scale + 2, CV_32F);
      rng.fill(coarse, cv::RNG::NORMAL, 0.0, weight);
      cv::Mat fine;
      cv::resize(coarse, fine, cv::Size(coarse.cols * scale, coarse.rows * scale), 0, 0, cv::INTER_CUBIC);
      sum += fine(cv::Rect(0, 0, columns, ROWS + 2 * MARGIN));
    }
    cv::max(sum, 0.05, sum);
    channels.push_back(sum);
  }
  cv::Mat roll;
  cv::merge(channels, roll);
  return roll;
}

struct Capture {
  int start;     // roll column of its column 0
  int vertical;  // roll row of its row 0, less MARGIN
};

// A capture cut from the roll, with the sensor's unread infrared marks at
// fixed capture places: a negative mark in a column no other capture sees,
// and zero marks in two columns that the neighbours see as well.
cv::Mat cut_capture(const cv::Mat& roll, Capture c) {
  cv::Mat capture = roll(cv::Rect(c.start, MARGIN + c.vertical, WIDTH, ROWS)).clone();
  for (int r = 100; r < 105; ++r) capture.at<cv::Vec4f>(r, 255)[3] = -0.3f;
  for (int r = 150; r < 250; ++r) capture.at<cv::Vec4f>(r, 100)[3] = capture.at<cv::Vec4f>(r, 100 + 260)[3] = 0.0f;
  return capture;
}

StitchItem item_of(const cv::Mat& capture) {
  auto grey = grey_detail_image(capture);
  EXPECT_TRUE(grey.ok());
  return {std::make_shared<const cv::Mat>(grey.value_or(cv::Mat())), capture};
}

struct Stitched {
  cv::Mat canvas;  // the strips side by side
  size_t strips = 0;
  std::vector<Error> errors;
  std::vector<int32_t> history;
};

// Feeds the captures in batches of `batch` (the strip pipeline places each
// capture as it comes), and flushes.
Stitched stitch_items(const std::vector<StitchItem>& items, uint32_t default_overlap = 312, size_t batch = 4) {
  StitcherState state;
  state.default_overlap = default_overlap;
  Stitched out;
  std::vector<cv::Mat> strips;
  auto take = [&](StitchOutput o) {
    for (auto& s : o.strips) strips.push_back(s);
    for (auto& e : o.errors) out.errors.push_back(e);
  };
  for (const StitchItem& item : items) {
    state.pending.push_back(item);
    if (state.pending.size() == batch) take(stitch_strips(state));
  }
  take(flush_stitcher(state));
  out.strips = strips.size();
  if (!strips.empty()) cv::hconcat(strips, out.canvas);
  out.history = state.overlap_history;
  return out;
}

Stitched stitch_all(const std::vector<cv::Mat>& captures, uint32_t default_overlap = 312) {
  std::vector<StitchItem> items;
  for (const cv::Mat& c : captures) items.push_back(item_of(c));
  return stitch_items(items, default_overlap);
}

// Compares the stitched canvas with the roll it was cut from: exactly outside
// the blend zones, within float rounding inside them, leaving out the rows
// that a vertical placement filled by mirroring.
void expect_canvas_is_roll(const Stitched& s, const cv::Mat& roll, const std::vector<Capture>& placed, int end) {
  ASSERT_FALSE(s.canvas.empty());
  ASSERT_EQ(s.canvas.cols % 512, 0);
  ASSERT_GE(s.canvas.cols, end);
  ASSERT_LT(s.canvas.cols - end, 512);
  int spread = 0;
  for (const auto& c : placed) spread = std::max(spread, std::abs(c.vertical - placed[0].vertical));
  const int v0 = placed[0].vertical;
  int exact = 0, blended = 0;
  for (int x = 0; x < s.canvas.cols; ++x) {
    bool in_blend = false;
    for (size_t k = 1; k < placed.size(); ++k)
      in_blend |= x >= placed[k].start && x < placed[k - 1].start + WIDTH;
    for (int r = spread; r < ROWS - spread; ++r) {
      const auto& got = s.canvas.at<cv::Vec4f>(r, x);
      for (int c = 0; c < 3; ++c) {
        if (x >= end) {
          ASSERT_EQ(got[c], 0.0f) << "past the roll's end at " << x;
          continue;
        }
        const float want = roll.at<cv::Vec4f>(MARGIN + v0 + r, x)[c];
        if (in_blend) {
          ASSERT_NEAR(got[c], want, 1e-6) << x << "," << r;
          ++blended;
        } else {
          ASSERT_EQ(got[c], want) << x << "," << r;
          ++exact;
        }
      }
    }
  }
  EXPECT_GT(exact, 0);
  EXPECT_GT(blended, 0);
}

TEST(Stitcher, CapturesOfTheEmulatedStepRebuildTheRoll) {
  constexpr int N = 10;
  const cv::Mat roll = make_roll(260 * (N - 1) + WIDTH, 7);
  const int vertical[N] = {0, 2, 2, -1, 3, 0, -2, 1, 1, 0};
  std::vector<Capture> placed;
  std::vector<cv::Mat> captures;
  for (int k = 0; k < N; ++k) {
    placed.push_back({260 * k, vertical[k]});
    captures.push_back(cut_capture(roll, placed.back()));
  }
  ostrel::testing::LogCapture log;
  const Stitched s = stitch_all(captures);
  EXPECT_TRUE(s.errors.empty());
  const auto accepted = log.matching("stitcher [2]: overlap=");
  ASSERT_EQ(accepted.size(), 1u) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  EXPECT_NE(accepted[0].find("(win=312 exp=312)"), std::string::npos) << accepted[0];
  ASSERT_EQ(s.history.size(), OVERLAP_HISTORY);  // nine accepted, the oldest dropped
  for (int32_t o : s.history) EXPECT_NEAR(o, 252, 1);
  EXPECT_EQ(s.strips, 6u);
  expect_canvas_is_roll(s, roll, placed, 260 * (N - 1) + WIDTH);

  // Unread infrared marks: the one only this capture saw is copied as it is;
  // where neither neighbour read a pixel it stays marked.
  for (int k = 0; k < N; ++k) {
    const int shift = vertical[0] - vertical[k];
    for (int r = 100; r < 105; ++r) EXPECT_EQ(s.canvas.at<cv::Vec4f>(r - shift, 260 * k + 255)[3], -0.3f) << k;
    if (k == 0) continue;
    for (int r = 160; r < 240; ++r)
      EXPECT_EQ(s.canvas.at<cv::Vec4f>(r, 260 * k + 100)[3], UNREAD_MARK) << k << "," << r;
  }
}

// The pipeline places each capture as it comes rather than four at a time,
// so that no corrected capture waits for the stitcher: the roll must come
// out the same, bit for bit, however the captures are batched.
TEST(Stitcher, TheRollIsTheSameWhateverTheBatch) {
  constexpr int N = 11;
  const cv::Mat roll = make_roll(260 * (N - 1) + WIDTH, 5);
  std::vector<StitchItem> items;
  for (int k = 0; k < N; ++k) items.push_back(item_of(cut_capture(roll, {260 * k, (k * 7) % 5 - 2})));
  const Stitched four = stitch_items(items, 312, 4);
  ASSERT_TRUE(four.errors.empty());
  ASSERT_FALSE(four.canvas.empty());
  for (size_t batch : {size_t{1}, size_t{3}}) {
    const Stitched other = stitch_items(items, 312, batch);
    EXPECT_TRUE(other.errors.empty()) << batch;
    ASSERT_EQ(other.canvas.size(), four.canvas.size()) << batch;
    EXPECT_EQ(cv::norm(other.canvas, four.canvas, cv::NORM_INF), 0.0) << "batches of " << batch;
    EXPECT_EQ(other.history, four.history) << batch;
  }
}

// A long roll with one misreading: the grey detail image of one capture
// shows its first 312 columns 22 rows too low, beyond the search's 20, so its
// match with the capture before reads the largest shift the search allows,
// while its match with the capture after reads none. Taken, that one reading
// would move every later capture down; a shift at the search's edge is not
// taken, and the whole roll stays in place.
TEST(Stitcher, AShiftAtTheSearchsEdgeIsNotTakenAndTheRollStaysInPlace) {
  constexpr int N = 16, BAD = 6, DROP = 22;
  const cv::Mat roll = make_roll(260 * (N - 1) + WIDTH, 13);
  std::vector<Capture> placed;
  std::vector<StitchItem> items;
  for (int k = 0; k < N; ++k) {
    placed.push_back({260 * k, 0});
    const cv::Mat capture = cut_capture(roll, placed.back());
    items.push_back(item_of(capture));
    if (k != BAD) continue;
    cv::Mat misread = cut_capture(roll, {260 * k, -DROP});
    capture.colRange(312, WIDTH).copyTo(misread.colRange(312, WIDTH));
    items.back().grey = item_of(misread).grey;
  }
  ostrel::testing::LogCapture log;
  const Stitched s = stitch_items(items);
  EXPECT_TRUE(s.errors.empty());
  const auto refused =
      log.matching(fmt::format("stitcher [{}]: dy=20px lies at the edge of the ±20px shift search, "
                               "beyond which it cannot be measured; the shift is not taken",
                               BAD + 1));
  EXPECT_EQ(refused.size(), 1u) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  expect_canvas_is_roll(s, roll, placed, 260 * (N - 1) + WIDTH);
}

// Two ways to miss a capture: the scanner lost it, or the stitcher could not
// place it. Either way the next capture is stitched across the gap and the
// roll comes out whole.
TEST(Stitcher, AMissingCaptureIsStitchedAcrossTheGap) {
  constexpr int N = 9, STEP = 180, MISSING = 6;  // the third capture of the second batch
  const cv::Mat roll = make_roll(STEP * (N - 1) + WIDTH, 11);
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "capture that cannot be placed" : "lost capture");
    std::vector<Capture> placed;
    std::vector<cv::Mat> captures;
    for (int k = 0; k < N; ++k) {
      const Capture c{STEP * k, k % 3 - 1};
      if (k != MISSING) {
        placed.push_back(c);
        captures.push_back(cut_capture(roll, c));
      } else if (fails) {
        cv::Mat three;
        cv::cvtColor(cut_capture(roll, c), three, cv::COLOR_BGRA2BGR);
        captures.push_back(three);
      }
    }
    ostrel::testing::LogCapture log;
    const Stitched s = stitch_all(captures, 332);
    const auto across = log.matching("a capture was lost before this strip (usual overlap 332px); stitched across the gap");
    ASSERT_EQ(across.size(), 1u) << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_NE(across[0].find("overlap=152px"), std::string::npos) << across[0];
    if (fails) {
      ASSERT_EQ(s.errors.size(), 1u);
      EXPECT_EQ(s.errors[0].message,
                "strips of different kinds cannot be stitched (type 21 of 300 rows onto type 29 of 300)");
    } else {
      EXPECT_TRUE(s.errors.empty());
    }
    for (int32_t o : s.history) EXPECT_EQ(o, 332);  // the gap's overlap stays out of the history
    expect_canvas_is_roll(s, roll, placed, STEP * (N - 1) + WIDTH);
  }
}

TEST(Stitcher, FlushPadsTheLastTile) {
  cv::Mat capture(40, 700, CV_32FC3);
  cv::randu(capture, 0.1, 1.0);
  StitcherState state;
  state.pending.push_back({std::make_shared<const cv::Mat>(grey_detail_image(capture).value()), capture});
  const StitchOutput out = flush_stitcher(state);
  ASSERT_TRUE(out.errors.empty());
  ASSERT_EQ(out.strips.size(), 2u);
  EXPECT_EQ(cv::norm(out.strips[0], capture.colRange(0, 512), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(out.strips[1].colRange(0, 188), capture.colRange(512, 700), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(out.strips[1].colRange(188, 512), cv::NORM_INF), 0.0);
}

TEST(Stitcher, FirstStripMustBeAFloatImage) {
  struct Case {
    cv::Mat strip;
    std::string error;
  } cases[] = {
      {cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.5)), ""},
      {cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)), "a strip must be a float image (type 0)"},
      {cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)), "a strip must be a float image (type 18)"},
  };
  for (const auto& c : cases) {
    StitcherState state;
    state.pending.push_back({std::make_shared<const cv::Mat>(c.strip.rows, c.strip.cols, CV_32F), c.strip});
    const StitchOutput out = stitch_strips(state);
    EXPECT_TRUE(out.strips.empty());
    if (c.error.empty()) {
      EXPECT_TRUE(out.errors.empty());
      ASSERT_TRUE(state.canvas.has_value());
      EXPECT_EQ(state.canvas->width, 1u);
    } else {
      ASSERT_EQ(out.errors.size(), 1u);
      EXPECT_EQ(out.errors[0].message, c.error);
      EXPECT_FALSE(state.canvas.has_value());
    }
  }
}

TEST(Stitcher, ExpectedOverlapIsTheHistorysUpperMedian) {
  const std::pair<std::vector<int32_t>, int32_t> cases[] = {
      {{}, 312}, {{10, 20, 30, 40}, 30}, {{40, 10, 30, 20}, 30}, {{5}, 5}, {{3, 1, 2}, 2},
  };
  for (const auto& [history, expected] : cases) {
    StitcherState state;
    state.overlap_history = history;
    EXPECT_EQ(expected_overlap(state), expected);
  }
}

TEST(Stitcher, InfraredBlendKeepsUnreadMarks) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float canvas, strip, weight, expected;
  } cases[] = {
      {-0.5f, 0.8f, 1.0f, 0.8f}, {-0.5f, 0.8f, 0.3f, 0.8f},  {0.7f, -0.2f, 0.0f, 0.7f},
      {0.4f, 0.6f, 0.25f, 0.4f * 0.25f + 0.6f * 0.75f},     {-0.4f, -0.2f, 0.5f, -0.3f},
      {0.0f, 0.0f, 0.5f, UNREAD_MARK},  {-0.0f, 0.0f, 1.0f, UNREAD_MARK}, {nan, -0.0f, 0.5f, UNREAD_MARK},
  };
  for (const auto& c : cases) {
    const float got = blend_infrared(c.canvas, c.strip, c.weight);
    EXPECT_EQ(got, c.expected) << c.canvas << " " << c.strip << " " << c.weight;
    EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
  }
}

// Overlaps up to 400 columns are blended over their whole width; a wider one
// over the 400 columns centred in it.
TEST(Stitcher, PasteBlendsAtMostFourHundredColumns) {
  struct Case {
    int overlap, first_blended, end_blended;
  } cases[] = {{400, 600, 1000}, {600, 500, 900}, {100, 900, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overlap);
    RollCanvas canvas{.rows = 2, .channels = 1, .type = CV_32FC1};
    ASSERT_TRUE(paste_strip(canvas, cv::Mat(2, 1000, CV_32FC1, cv::Scalar(0)), 0, 0).ok());
    ASSERT_TRUE(paste_strip(canvas, cv::Mat(2, 800, CV_32FC1, cv::Scalar(1)), c.overlap, 0).ok());
    EXPECT_EQ(canvas.width, 1800u - c.overlap);
    const float span = static_cast<float>(c.end_blended - c.first_blended);
    for (int x = 1000 - c.overlap - 2; x < 1000 + 10; ++x) {
      const float got = canvas.tiles[static_cast<size_t>(x / 512)].at<float>(1, x % 512);
      const float want = x < c.first_blended ? 0.0f
                         : x < c.end_blended ? 1.0f - (1.0f - static_cast<float>(x - c.first_blended) / span)
                                             : 1.0f;
      ASSERT_FLOAT_EQ(got, want) << x;
    }
  }
}

TEST(Stitcher, PasteMirrorsTheRowsAShiftUncovers) {
  cv::Mat strip(10, 4, CV_32FC1);
  for (int r = 0; r < 10; ++r) strip.row(r).setTo(r);
  const std::pair<int, std::vector<float>> cases[] = {
      {3, {3, 4, 5, 6, 7, 8, 9, 9, 8, 7}},
      {-3, {2, 1, 0, 0, 1, 2, 3, 4, 5, 6}},
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {40, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const auto& [shift, rows] : cases) {
    RollCanvas canvas{.rows = 10, .channels = 1, .type = CV_32FC1};
    ASSERT_TRUE(paste_strip(canvas, strip, 0, shift).ok());
    for (int r = 0; r < 10; ++r) EXPECT_EQ(canvas.tiles[0].at<float>(r, 2), rows[static_cast<size_t>(r)]) << shift;
  }
}

TEST(StitcherOverlap, MeasurementWindowsAndErrors) {
  const cv::Mat roll = make_roll(2000, 3);
  cv::Mat grey_roll;
  cv::extractChannel(roll, grey_roll, 1);
  auto cut = [&](int x, int width) { return grey_roll(cv::Rect(x, MARGIN, width, ROWS)).clone(); };
  // A 100-column strip is measured through its whole width, without a check.
  auto narrow = measure_strip_overlap(cut(0, 100), cut(40, 100), 312);
  ASSERT_TRUE(narrow.ok()) << narrow.error().message;
  EXPECT_EQ(narrow->window, 100);
  EXPECT_FALSE(narrow->check_overlap.has_value());
  EXPECT_NEAR(narrow->overlap, 60, 1);
  // A main window of 312 in 512 columns is checked through 376.
  auto wide = measure_strip_overlap(cut(0, 512), cut(260, 512), 312);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->window, 312);
  EXPECT_EQ(wide->check_window, 376);
  EXPECT_EQ(wide->overlap, 252);
  EXPECT_EQ(wide->check_overlap, 252);
  EXPECT_GE(wide->score, 0.1);
  auto heights = measure_strip_overlap(cut(0, 512), grey_roll(cv::Rect(0, 0, 512, 200)).clone(), 312);
  ASSERT_FALSE(heights.ok());
  EXPECT_EQ(heights.error().message, "seam and strip heights differ (300 vs 200)");
  // Whole-image correlation: content moved 5 right and 3 down reads (5, 3).
  auto whole = phase_shift_whole(cut(100, 256), cut(95, 256)(cv::Rect(0, 0, 256, ROWS)).clone());
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ((*whole)->dx, 5);
  auto sizes = phase_shift_whole(cut(0, 256), cut(0, 200));
  ASSERT_TRUE(sizes.ok());
  EXPECT_FALSE(sizes->has_value());
}

}  // namespace
}  // namespace ostrel::pipeline
