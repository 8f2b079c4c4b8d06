#include "pipeline/roll/frame_detection.h"

#include "pipeline/scan_file/scan_writer.h"
#include "scan_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace ostrel::pipeline {
namespace {

using testing::fresh_dir;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float FRAME = 5760.0f;  // level-0 px; 720 columns at level 3

// A level-3 profile: bright base (0.8) with dark frames (0.2) over
// [start, end) columns.
std::vector<float> profile_with(size_t width, const std::vector<std::pair<size_t, size_t>>& frames) {
  std::vector<float> p(width, 0.8f);
  for (auto [a, b] : frames)
    for (size_t x = a; x < b && x < width; ++x) p[x] = 0.2f;
  return p;
}

ProfileDetection detect(const std::vector<float>& raw, float frame_length = FRAME) {
  const std::vector<float> smoothed = gaussian_smooth(raw, 5.0f);
  const auto p = profile_percentile(smoothed, 0.98f, 5.0f);
  EXPECT_TRUE(p.has_value());
  return detect_frames_in_profile(smoothed, p.value_or(1.0f), frame_length, 3, raw);
}

// n frames of 720 columns on a pitch of 760 (gaps of 40), the first starting
// at `first`.
std::vector<std::pair<size_t, size_t>> frames_on_pitch(size_t first, size_t n) {
  std::vector<std::pair<size_t, size_t>> f;
  for (size_t k = 0; k < n; ++k) f.push_back({first + k * 760, first + k * 760 + 720});
  return f;
}

TEST(FrameProfile, DarkRunsHaveSubColumnEdges) {
  struct Case {
    std::vector<float> v;
    float fill;
    std::vector<DarkRun> runs;
  } cases[] = {
      // Crossings by linear interpolation: (0.6 - 0.8) / (0.2 - 0.8) + 1, (0.6 - 0.4) / (1 - 0.4) + 4.
      {{1, 0.8f, 0.2f, 0.2f, 0.4f, 1}, 10, {{1.0f + 1.0f / 3.0f, 4.0f + 1.0f / 3.0f}}},
      // Runs at the ends reach 0 and n - 1.
      {{0.2f, 0.2f, 1, 1, 0.2f}, 1, {{0, 1.5f}, {3.5f, 4}}},
      // A break shorter than the fill is filled; one as long is not.
      {{0.2f, 1, 1, 0.2f}, 3, {{0, 3}}},
      {{0.2f, 1, 1, 0.2f}, 2, {{0, 0.5f}, {2.5f, 3}}},
      // A bright stretch at the start has no dark column on its left: never filled.
      {{1, 0.2f, 0.2f}, 5, {{0.5f, 2}}},
      // Not a number is never dark.
      {{1, NaN, 1}, 1, {}},
  };
  for (const Case& c : cases) {
    const auto runs = find_dark_runs(c.v, 0.6f, c.fill);
    ASSERT_EQ(runs.size(), c.runs.size()) << ::testing::PrintToString(c.v);
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_NEAR(runs[i].start, c.runs[i].start, 1e-5) << i;
      EXPECT_NEAR(runs[i].end, c.runs[i].end, 1e-5) << i;
    }
  }
}

TEST(FrameProfile, ABreakIsAsLongAsTheFilmsOwnBrightStretch) {
  // The smoothed profile is bright over two columns only; the film itself
  // over `film` columns around them.
  const std::vector<float> smoothed = {0.2f, 0.3f, 0.5f, 0.7f, 0.7f, 0.5f, 0.3f, 0.2f};
  struct Case {
    const char* name;
    std::vector<float> film;
    size_t runs;
  } cases[] = {
      {"four bright columns on the film: a gap", {0.2f, 0.2f, 0.8f, 0.8f, 0.8f, 0.8f, 0.2f, 0.2f}, 2},
      {"three: a light patch, filled", {0.2f, 0.2f, 0.2f, 0.8f, 0.8f, 0.8f, 0.2f, 0.2f}, 1},
      {"bright stretches apart are not added up", {0.2f, 0.2f, 0.8f, 0.8f, 0.2f, 0.8f, 0.8f, 0.2f}, 1},
      {"a film of another length is not looked at", {0.8f, 0.8f, 0.8f, 0.8f}, 1},
  };
  for (const Case& c : cases) {
    const auto runs = find_dark_runs(smoothed, 0.6f, 4.0f, c.film);
    EXPECT_EQ(runs.size(), c.runs) << c.name;
  }
  EXPECT_EQ(find_dark_runs(smoothed, 0.6f, 4.0f).size(), 1u) << "without the film, the smoothed break counts";
}

TEST(FrameProfile, SmoothingCountsOnlyTapsInsideTheProfile) {
  const std::vector<float> flat(40, 0.3f);
  for (float v : gaussian_smooth(flat, 5.0f)) EXPECT_NEAR(v, 0.3f, 1e-6);
  std::vector<float> step(101, 0.0f);
  for (size_t i = 51; i < step.size(); ++i) step[i] = 1.0f;
  step[50] = 0.5f;
  const auto s = gaussian_smooth(step, 3.0f);
  EXPECT_NEAR(s[50], 0.5f, 1e-6);  // symmetric kernel around the middle of the step
  EXPECT_NEAR(s[45] + s[55], 1.0f, 1e-6);
  // sigma 1: taps -3..3, weights exp(-i^2 / 2); at column 0 only taps 0..3 count.
  std::vector<float> ramp = {0, 1, 2, 3, 4, 5, 6, 7};
  double num = 0, den = 0;
  for (int i = 0; i <= 3; ++i) {
    num += std::exp(-i * i / 2.0) * i;
    den += std::exp(-i * i / 2.0);
  }
  EXPECT_NEAR(gaussian_smooth(ramp, 1.0f)[0], num / den, 1e-6);
}

TEST(FrameProfile, PercentileOfTheShrunkSpan) {
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 100.0f;
  // Below 2: all 100 columns; sigma 1 shrinks by 3 at both ends: columns 3..96,
  // 94 values, index trunc(93 x 0.99) = 92, the value 0.95.
  EXPECT_FLOAT_EQ(profile_percentile(ramp, 2.0f, 1.0f).value(), 0.95f);
  EXPECT_FALSE(profile_percentile(ramp, -1.0f, 1.0f).has_value());   // nothing below the limit
  EXPECT_FALSE(profile_percentile(ramp, 0.025f, 1.0f).has_value());  // last (2) below g (3)
  EXPECT_FALSE(profile_percentile(ramp, 0.06f, 1.0f).has_value());   // span 3..2 is empty
}

TEST(FrameProfile, BlackGapsTurnTheFilmOver) {
  const std::vector<float> v = {0.99f, 0.5f, 0.0001f, NaN, 0.0016f, 0.99f};
  const PreparedProfile black = prepare_profile(v, GapKind::black, 0.98f);
  EXPECT_FLOAT_EQ(black.limit, 0.999f);
  const std::vector<float> want = {1, std::pow(0.0001f / 0.5f, 0.25f), 1, 1, 0.5f, 1};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(black.values[i], want[i]) << i;
  const PreparedProfile clear = prepare_profile(v, GapKind::clear, 0.98f);
  EXPECT_FLOAT_EQ(clear.limit, 0.98f);
  EXPECT_FLOAT_EQ(clear.values[1], 0.5f);
  for (float x : prepare_profile({0.99f, 1.0f}, GapKind::black, 0.98f).values) EXPECT_FLOAT_EQ(x, 1.0f);
}

TEST(FrameDetection, CompleteFramesOnTheirPitch) {
  const auto truth = frames_on_pitch(100, 6);
  const ProfileDetection d = detect(profile_with(5120, truth));
  EXPECT_EQ(d.runs, 6u);
  ASSERT_EQ(d.frames.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    const float centre = 8.0f * static_cast<float>(truth[k].first + truth[k].second) / 2.0f;
    EXPECT_NEAR(d.frames[k].center_x, centre, 16.0f) << k;
    // The film's edges lie between working columns here: the span is
    // theirs to the column.
    EXPECT_EQ(d.frames[k].x_start, 8u * truth[k].first) << k;
    EXPECT_EQ(d.frames[k].x_end, 8u * truth[k].second) << k;
    EXPECT_EQ(d.frames[k].number, 0u);
    EXPECT_FALSE(d.frames[k].fixed);
  }
}

TEST(FrameDetection, ThreeGluedFramesAreSplitOnTheirThirds) {
  // Two frames, three glued into one run of 2160 columns, two more.
  auto truth = frames_on_pitch(100, 2);
  truth.push_back({1620, 1620 + 2160});
  for (auto f : frames_on_pitch(1620 + 2160 + 40, 2)) truth.push_back(f);
  const std::vector<float> smoothed = gaussian_smooth(profile_with(6144, truth), 5.0f);
  const float p = profile_percentile(smoothed, 0.98f, 5.0f).value();
  const ProfileDetection d = detect_frames_in_profile(smoothed, p, FRAME, 3);
  const auto runs = find_dark_runs(smoothed, 0.82f * p, 10.0f);
  ASSERT_EQ(runs.size(), 5u);
  ASSERT_EQ(d.frames.size(), 7u);
  const DarkRun glued = runs[2];
  for (int k = 0; k < 3; ++k) {
    // Column k's middle is level-0 column boundary 8k + 4.
    const float centre = glued.start + (static_cast<float>(k) + 0.5f) * (glued.end - glued.start) / 3.0f;
    EXPECT_FLOAT_EQ(d.frames[2 + static_cast<size_t>(k)].center_x, 8.0f * (centre + 0.5f)) << k;
  }
}

TEST(FrameDetection, APartialFrameIsPulledOntoThePitch) {
  // Half a frame at the roll's start, then frames whose grid puts a centre
  // near column 20, 160 columns left of the half frame's own middle.
  auto truth = frames_on_pitch(420, 5);
  truth.insert(truth.begin(), {0, 360});
  const ProfileDetection d = detect(profile_with(4608, truth));
  ASSERT_EQ(d.frames.size(), 6u);
  EXPECT_NEAR(d.frames[0].center_x, 8.0f * (d.frames[1].center_x / 8.0f - 760.0f), 8.0f);
  EXPECT_LT(d.frames[0].center_x, 200.0f);  // not at its own middle (about 1440)
  EXPECT_EQ(d.frames[0].x_start, 0u);
}

// A roll that ends 75 % into its fifth frame. Where that end is the
// film's (a stopped scan's roll read to its last column) the cut frame
// keeps its own columns: it starts where the frame before it ends, ends at
// the roll's end and has its centre in their middle, so that a picture
// about it shows them alone. Where the profile ends short of the film (a
// growing scan, or a roll whose last tiles were never written) the film
// goes on past it: the frame stays where the pitch puts it, as the film has
// it, its span cut at the profile's end.
TEST(FrameDetection, AFrameTheFilmsEndCutsIsCentredInItsSpanAndOneTheProfileCutsStaysOnThePitch) {
  const size_t end = 100 + 4 * 760 + 540;
  const std::vector<float> raw = profile_with(end, frames_on_pitch(100, 5));
  const std::vector<float> smoothed = gaussian_smooth(raw, 5.0f);
  const float p = profile_percentile(smoothed, 0.98f, 5.0f).value();
  const float on_pitch = 8.0f * (100 + 4 * 760 + 360);
  for (const bool ends_with_film : {true, false}) {
    SCOPED_TRACE(ends_with_film ? "the film's end" : "short of the film's end");
    const ProfileDetection d = detect_frames_in_profile(smoothed, p, FRAME, 3, raw, ends_with_film);
    ASSERT_EQ(d.frames.size(), 5u);
    const FrameSpan& cut = d.frames.back();
    EXPECT_EQ(cut.x_end, 8u * end);
    EXPECT_GE(cut.x_start, d.frames[3].x_end) << "the cut frame reaches into the one before it";
    if (ends_with_film) {
      EXPECT_NEAR(cut.x_start, 8.0f * (100 + 4 * 760), 8.0f) << "the cut frame starts elsewhere than its gap's end";
      EXPECT_FLOAT_EQ(cut.center_x, (static_cast<float>(cut.x_start) + static_cast<float>(cut.x_end)) / 2.0f)
          << "the cut frame's centre is not the middle of its own columns";
    } else {
      EXPECT_NEAR(cut.center_x, on_pitch, 8.0f) << "the frame lies off its place on the film";
    }
  }
}

// On positive film the frame a scan's end cuts starts where its own film
// does, wherever the black gap's end lies across a column of the working
// level: turned over, the profile falls steepest where the gap's dense
// film first lets light through, short of the frame, and a cut frame has
// no end of its own to balance that. Level-3 columns of light: the bare
// gate, a frame, a black gap of 16 columns, then the cut frame to the
// film's end, the gap's end softened over three columns as the sensor's
// tilt and the lens soften the emulated film's.
TEST(FrameDetection, ACutFrameOnPositiveFilmStartsWhereItsFilmDoes) {
  constexpr float frame = 0.15f, gap = 0.0015f, soft = 3.0f;
  for (const float edge : {976.0f, 976.25f, 976.5f, 976.75f}) {
    SCOPED_TRACE(edge);
    const auto at = [&](float x) {
      if (x < 240.0f) return 1.0f;
      if (x < edge - 16.0f) return frame;
      return gap + (frame - gap) * std::clamp((x - edge) / soft + 0.5f, 0.0f, 1.0f);
    };
    std::vector<float> light(1344, 0.0f);
    for (size_t k = 0; k < light.size(); ++k)
      for (int i = 0; i < 16; ++i)
        light[k] += at(static_cast<float>(k) + (static_cast<float>(i) + 0.5f) / 16.0f) / 16.0f;
    const PreparedProfile turned = prepare_profile(light, GapKind::black, 0.98f);
    const std::vector<float> smoothed = gaussian_smooth(turned.values, 5.0f);
    const float p = profile_percentile(smoothed, turned.limit, 5.0f).value();
    const ProfileDetection d =
        detect_frames_in_profile(smoothed, p, FRAME, 3, turned.values, true, 8 * 1344, GapKind::black, light);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_NEAR(d.frames[1].x_start, 8.0f * edge, 1.0f) << "the cut frame starts elsewhere than its film";
    EXPECT_EQ(d.frames[1].x_end, 8u * 1344);
  }
}

// A frame seen whole, between two bright edges, is found alone; a lone
// stretch too short to be a whole frame is no frame unless a neighbour
// puts it on the pitch.
TEST(FrameDetection, ALoneDetectionIsAFrameOnlyWhenSeenWhole) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> frames;
    size_t found;
  } cases[] = {
      {"a single whole frame", {{1000, 1720}}, 1},
      {"two whole frames 2400 columns apart", {{100, 820}, {2500, 3220}}, 2},
      {"neighbours", {{100, 820}, {860, 1580}}, 2},
      {"a lone stretch of 0.6 frame lengths", {{1000, 1432}}, 0},
      {"two stretches of 0.6 frame lengths 2400 columns apart", {{100, 532}, {2500, 2932}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileDetection d = detect(profile_with(4608, c.frames));
    ASSERT_EQ(d.frames.size(), c.found);
    for (size_t k = 0; k < d.frames.size(); ++k) {
      EXPECT_NEAR(d.frames[k].center_x, 8.0f * static_cast<float>(c.frames[k].first + c.frames[k].second) / 2.0f,
                  16.0f);
      EXPECT_EQ(d.frames[k].x_end - d.frames[k].x_start, 5760u);
    }
  }
}

TEST(FrameDetection, AFrameLengthThatIsNoLengthGivesNoFrames) {
  const auto raw = profile_with(5120, frames_on_pitch(100, 6));
  for (float length : {0.0f, -5760.0f, NaN, std::numeric_limits<float>::infinity()})
    EXPECT_TRUE(detect(raw, length).frames.empty()) << length;
}

TEST(FrameDetection, AutoAspectNeedsAClearMajority) {
  // Runs of 720 columns match 5760 px, runs of 360 match 2880 px.
  const auto runs_of = [](size_t n720, size_t n360) {
    std::vector<std::pair<size_t, size_t>> f;
    size_t x = 100;
    for (size_t k = 0; k < n720; ++k, x += 820) f.push_back({x, x + 720});
    for (size_t k = 0; k < n360; ++k, x += 460) f.push_back({x, x + 360});
    return f;
  };
  struct Case {
    size_t n720, n360;
    std::optional<float> length;
  } cases[] = {{5, 2, 5760.0f}, {5, 3, std::nullopt}, {0, 3, 2880.0f}, {2, 0, std::nullopt}};
  for (const Case& c : cases) {
    const auto smoothed = gaussian_smooth(profile_with(8192, runs_of(c.n720, c.n360)), 5.0f);
    const auto guess = guess_frame_length(smoothed, profile_percentile(smoothed, 0.98f, 5.0f).value(), 3);
    ASSERT_EQ(guess.has_value(), c.length.has_value()) << c.n720 << " " << c.n360;
    if (guess) {
      EXPECT_EQ(guess->frame_length, *c.length);
      EXPECT_FLOAT_EQ(guess->factor, 0.82f);
    }
  }
}

// A roll written with the scan writer: `value(x)` is the brightness of
// level-0 column x, the same on all rows and channels.
ScanFile write_roll(const std::string& name, uint32_t strips, const std::function<float(uint32_t)>& value) {
  const auto path = fresh_dir(name) / "image.tiff";
  constexpr uint32_t H = 64;
  auto layout = create_scan_file(path, H);
  EXPECT_TRUE(layout.ok());
  auto state = open_scan_writer_state(path, *layout, {});
  EXPECT_TRUE(state.ok());
  for (uint32_t i = 0; i < strips; ++i) {
    cv::Mat strip(H, 512, CV_32FC3);
    for (int x = 0; x < 512; ++x) strip.col(x).setTo(cv::Scalar::all(value(i * 512 + static_cast<uint32_t>(x))));
    EXPECT_TRUE(write_strip_tiles(*state, strip).ok());
  }
  EXPECT_TRUE(finish_scan_file(*state).ok());
  auto file = open_scan_file(path);
  EXPECT_TRUE(file.ok());
  return std::move(file).value();
}

// The emulated scanner's default roll as a scan shows it: bare backlight,
// then from scan column `edge` the film: 1,500 columns of leader, six frames
// of 5,760 columns on a pitch of 5,890 (gaps of 130 columns of clear base)
// and 1,000 columns of trailer.
constexpr uint32_t EMULATED_EDGE = 600;
bool in_emulated_frame(uint32_t x) {
  if (x < EMULATED_EDGE + 1500) return false;
  const uint32_t into = x - EMULATED_EDGE - 1500;
  return into < 6 * 5890 && into % 5890 < 5760;
}
float emulated_roll_column(uint32_t x) {
  if (x < EMULATED_EDGE || x >= EMULATED_EDGE + 37710) return 1.0f;
  return in_emulated_frame(x) ? 0.1f + 0.02f * static_cast<float>((x / 97) % 5) : 0.82f;
}

TEST(FrameDetection, TheNarrowGapsOfTheEmulatedFilmPartItsSixFrames) {
  // A gap of 130 columns is 16 at the working level; smoothed, it rises
  // over the threshold for fewer columns than the break fill.
  ScanFile scan = write_roll("detect_emulated_roll", 80, emulated_roll_column);
  struct Case {
    const char* name;
    uint32_t frontier;
  } cases[] = {
      {"the whole roll", 80 * 512},
      // An automatic stop keeps the roll to 38,400 columns, a part tile past
      // the last whole one (36,864) of the working level.
      {"the roll kept by an automatic stop", 38'400},
  };
  for (const Case& c : cases) {
    auto found = detect_frames({{}, scan, c.frontier, 0.98f, FRAME, false, GapKind::clear});
    ASSERT_TRUE(found.ok()) << c.name;
    ASSERT_EQ(found->frames.size(), 6u) << c.name;
    for (uint32_t i = 0; i < 6; ++i) {
      const double centre = EMULATED_EDGE + 1500 + 5890.0 * i + 2880;
      EXPECT_NEAR(found->frames[i].center_x, centre, 1.0) << c.name << ": frame " << i;
    }
  }
}

TEST(FrameDetection, AFinishedRollsLastFrameInItsLastPartTileIsFound) {
  // The emulated roll placed so that, when the scan stops 79 strips in, the
  // last frame (34,450 to 40,210) has its middle past the last whole tile of
  // the working level (36,864): only the finished file's last part tile
  // holds it.
  constexpr uint32_t edge = 3500;
  const auto column = [](uint32_t x) {
    if (x < edge || x >= edge + 37710) return 1.0f;
    const uint32_t into = x - edge;
    const bool frame = into >= 1500 && into - 1500 < 6 * 5890 && (into - 1500) % 5890 < 5760;
    return frame ? 0.1f + 0.02f * static_cast<float>((x / 97) % 5) : 0.82f;
  };
  ScanFile scan = write_roll("detect_last_part_tile", 79, column);
  auto found = detect_frames({{}, scan, 79 * 512, 0.98f, FRAME, false, GapKind::clear});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->frames.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_NEAR(found->frames[i].center_x, edge + 1500 + 5890.0 * i + 2880, 1.0) << "frame " << i;
  EXPECT_GE(found->frames[5].x_end, 40'200u) << "the last frame ends where the film has it";
  EXPECT_LE(found->frames[5].x_end, 79u * 512) << "and within the written columns";
}

// A scan stopped anywhere (by Stop, a quit or the end of the film) ends
// its roll there: every frame scanned whole is found, the first one too
// when the scan stopped in the second, and lies where the film has it to
// the column, wherever its edges fall across a column of the working
// level; the last frame, cut by that end, starts at the end of its own gap,
// ends at the last column scanned and is offered when at least 0.4 of it
// was scanned, so that its picture holds its own film and no neighbour's.
// On negative film (clear gaps of base) and on positive film (black gaps,
// a clear leader and trailer as bright as the bare backlight).
TEST(FrameDetection, AFrameCutByTheRollsEndStartsAtItsGapAndEndsWithTheScan) {
  struct Case {
    const char* name;
    GapKind gaps;
    uint32_t edge;  // the film's first column
  } cases[] = {
      {"negative", GapKind::clear, EMULATED_EDGE},
      {"negative, its edges 3 columns on", GapKind::clear, EMULATED_EDGE + 3},
      {"positive", GapKind::black, EMULATED_EDGE + 1},
      {"positive, its edges 6 columns on", GapKind::black, EMULATED_EDGE + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first_frame = static_cast<double>(c.edge) + 1500.0;
    const auto column = [&](uint32_t x) {
      if (x < c.edge || x >= c.edge + 37710) return 1.0f;
      const uint32_t into = x - c.edge;
      const bool frame = into >= 1500 && into - 1500 < 6 * 5890 && (into - 1500) % 5890 < 5760;
      if (frame) return (c.gaps == GapKind::clear ? 0.1f : 0.2f) + 0.02f * static_cast<float>((x / 97) % 5);
      if (c.gaps == GapKind::clear) return 0.82f;
      return into < 1500 || into >= 1500 + 6 * 5890 - 130 ? 1.0f : 0.001f;
    };
    ScanFile scan = write_roll("detect_cut_last_frame", 80, column);
    // Positive film is measured against its black gaps (a real film's
    // dense rebate too, which these columns leave out): from the first one.
    const uint32_t first_strips = c.gaps == GapKind::clear ? 8 : 16;
    for (uint32_t strips = first_strips; strips <= 80; ++strips) {
      SCOPED_TRACE(strips);
      const uint32_t frontier = strips * 512;
      auto found = detect_frames({{}, scan, frontier, 0.98f, FRAME, false, c.gaps, true});
      ASSERT_TRUE(found.ok());
      // The film's frames the roll offers: those scanned whole, and one cut
      // with enough of it scanned; a cut near that bound may go either way.
      size_t offered = 0;
      bool near_the_bound = false;
      for (uint32_t k = 0; k < 6; ++k) {
        const double scanned = static_cast<double>(frontier) - (first_frame + 5890.0 * k);
        if (scanned >= 0.4 * 5760.0) ++offered;
        if (std::abs(scanned - 0.4 * 5760.0) < 16.0) near_the_bound = true;
      }
      if (!near_the_bound) ASSERT_EQ(found->frames.size(), offered);
      for (size_t i = 0; i < found->frames.size(); ++i) {
        const FrameSpan& f = found->frames[i];
        const double start = first_frame + 5890.0 * static_cast<double>(i);
        EXPECT_NEAR(f.x_start, start, 1.0) << "frame " << i << " starts elsewhere than the film's";
        if (start + 5760.0 <= frontier)
          EXPECT_NEAR(f.x_end, start + 5760.0, 1.0) << "frame " << i << " ends elsewhere than the film's";
        else EXPECT_EQ(f.x_end, frontier) << "the cut frame " << i << " ends elsewhere than the scan";
        EXPECT_LE(static_cast<float>(f.x_start), f.center_x) << "frame " << i;
        EXPECT_GE(static_cast<float>(f.x_end), f.center_x) << "frame " << i;
        if (i > 0) EXPECT_GE(f.x_start, found->frames[i - 1].x_end) << "frame " << i << " overlaps the one before";
      }
    }
  }
}

TEST(FrameDetection, FindsTheFramesOfAWrittenRoll) {
  // Seven frames of 5760 px with gaps of 300 px from column 2000; negative
  // film has clear gaps, positive film black gaps and bare backlight
  // beyond the film's ends.
  const auto in_frame = [](uint32_t x) { return x >= 2000 && x < 44360 && (x - 2000) % 6060 < 5760; };
  struct Case {
    GapKind gaps;
    std::function<float(uint32_t)> value;
  } cases[] = {
      {GapKind::clear, [&](uint32_t x) { return in_frame(x) ? 0.25f : 0.85f; }},
      {GapKind::black, [&](uint32_t x) { return x < 1000 || x >= 45000 ? 1.0f
                                                : in_frame(x)          ? 0.3f
                                                                       : 0.001f; }},
  };
  for (const Case& c : cases) {
    ScanFile scan = write_roll(c.gaps == GapKind::clear ? "detect_negative" : "detect_positive", 90, c.value);
    ostrel::testing::LogCapture log;
    auto [tx, rx] = chan::unbounded<Result<FrameDetectResult>>();
    start_frame_detection({tx, scan, 90 * 512, 0.98f, FRAME, false, c.gaps}).join();
    auto result = rx.recv();
    ASSERT_TRUE(result.has_value() && result->ok());
    const FrameDetectResult& r = result->value();
    EXPECT_EQ(r.frontier, 46080u);
    ASSERT_EQ(r.frames.size(), 7u);
    for (size_t k = 0; k < 7; ++k) {
      // Every other frame starts half-way across a column of the working
      // level: each lies where the film has it, to the column.
      const double start = 2000.0 + 6060.0 * static_cast<double>(k);
      EXPECT_NEAR(static_cast<double>(r.frames[k].x_start), start, 1.0) << k;
      EXPECT_NEAR(static_cast<double>(r.frames[k].x_end), start + 5760.0, 1.0) << k;
    }
    const auto lines = log.matching("[detector] frontier_x=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(fmt::format("[detector] frontier_x=46080 level=3 gaps={} thr=",
                                         c.gaps == GapKind::clear ? "Clear" : "Black"),
                             0),
              0u);
    EXPECT_NE(lines[0].find("runs=7 frames=7"), std::string::npos) << lines[0];
  }
}

TEST(FrameDetection, TooLittleRollGivesNoFramesAndNoLine) {
  ScanFile scan = write_roll("detect_short", 9, [](uint32_t x) { return x % 5860 < 5760 ? 0.25f : 0.85f; });
  ostrel::testing::LogCapture log;
  const auto r = detect_frames({{}, scan, 4095, 0.98f, FRAME, true, GapKind::clear});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->frames.empty());
  EXPECT_FALSE(r->auto_aspect_found);
  EXPECT_TRUE(log.matching("[detector]").empty());
}

}  // namespace
}  // namespace ostrel::pipeline
