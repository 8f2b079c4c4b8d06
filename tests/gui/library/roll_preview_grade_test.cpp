// The roll list's preview of a roll converted to a positive: which frame's
// parameters each column takes, when the Legacy look is used, and the
// whole strip against the renderer's definition pixel by pixel.
#include "gui/previews/roll_preview_grade.h"
#include "gui/previews/roll_previews.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/preview_params.h"
#include "legacy/tables/loader.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the bounds take part in choosing a frame, so the parameters stay default. The end is
// exclusive: span(100, 201) covers columns 100 to 200.
PreviewGradeSpan span(uint64_t start, uint64_t end) { return PreviewGradeSpan{start, end, {}}; }

// The distance runs to a frame's first column on its left and to its last on its right, so 249 is
// 49 from column 200 and 51 from 300. An empty span still competes: column 100 is 100 - 100 + 1 =
// 1 from span(100, 100) and 200 from the other.
TEST(RollPreviewGrade, TheNearestFrameDecidesAColumn) {
  struct Case {
    const char* what;
    std::vector<PreviewGradeSpan> frames;
    uint64_t column;
    // Index in the order listed, not the position on the roll: a tie goes to 0 even when the
    // right-hand frame is listed first.
    size_t frame;
  };
  const std::vector<Case> cases = {
      {"inside the first", {span(100, 201), span(300, 400)}, 150, 0},
      {"inside the second", {span(100, 201), span(300, 400)}, 399, 1},
      {"left of every frame", {span(100, 201), span(300, 400)}, 0, 0},
      {"right of every frame", {span(100, 201), span(300, 400)}, 10'000, 1},
      {"one nearer the first", {span(100, 201), span(300, 400)}, 249, 0},
      {"one nearer the second", {span(100, 201), span(300, 400)}, 251, 1},
      // 250 - 201 + 1 = 50 = 300 - 250.
      {"equally far: the first listed", {span(100, 201), span(300, 400)}, 250, 0},
      {"equally far, listed right to left", {span(300, 400), span(100, 201)}, 250, 0},
      {"the end column is past the frame", {span(100, 201), span(202, 400)}, 201, 0},
      {"an empty span", {span(100, 100), span(300, 400)}, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_preview_frame(c.frames, c.column), c.frame) << c.what;
}

FrameDecisions decisions_at(uint64_t x0, int32_t g) {
  // Starts from defaults, so a field not set here is the same for any caller; x0 counts in
  // analysis columns, not roll columns.
  FrameDecisions f;
  f.x0 = x0;
  f.slope = {1024, 1024, 1024};
  f.g = g;
  f.aim = 500;
  return f;
}

// Frame A at 128 (analysis column round(4.88) = 5) on the Legacy engine,
// frame B at 1,416 on levels, with a gap whose middle column 1,412 is
// equally far from both.
SessionJson graded_record() {
  SessionJson s;
  s.colour.invert = true;
  // Frame A sets no method of its own and so follows this one; the cases that put the roll on
  // levels rely on that.
  s.colour.method = ColourMethod::legacy;
  // Levels are stored on the 0..255 scale; the grade made from them holds 20 as 20 / 255.
  s.colour.r = LevelsSnap{20, 230, 1.2f, 0};
  s.colour.g = LevelsSnap{10, 240, 1.0f, 0};
  s.colour.b = LevelsSnap{30, 220, 0.9f, 0};
  s.colour.correction = Correction{0.1f, 0, -0.1f, 0, 1.0f};
  FrameSnap a;
  a.x_start = 128;
  // Exclusive, so the last column is 1,408 and the tie is 1,412 - 1,409 + 1 = 4 = 1,416 - 1,412.
  // Moving either bound moves the tie column the pixel test depends on.
  a.x_end = 1409;
  a.correction = Correction{0, 0.2f, 0, 0, 1.0f};
  FrameSnap b;
  b.x_start = 1416;
  b.x_end = 2696;
  // The frame's own method wins over the roll's, which leaves B with the roll's base parameters.
  b.method = ColourMethod::levels;
  s.frames = {a, b};
  RollDecisions d;
  d.reference = {40000, 42000, 38000};
  d.gains = {1024, 1024, 1024};
  d.hd_enabled = true;
  // One analysed frame for two recorded ones: it is matched to A by its column, not by its index.
  // A sits at 5, so an x0 of 9 still matches and 10 does not.
  d.frames = {decisions_at(5, 1100)};
  s.legacy = d;
  return s;
}

const legacy::LegacyTables* tables() { return legacy::shared_legacy_tables(); }

TEST(RollPreviewGrade, WhenTheFramesTakeTheLegacyLook) {
  // Without the tables every case would fall back to levels, and the Legacy cases would fail for a
  // reason that has nothing to do with the record.
  ASSERT_NE(tables(), nullptr);
  struct Case {
    const char* what;
    std::function<void(SessionJson&)> change;
    // False means no grade comes back at all; a roll that merely lacks the Legacy look still gets
    // one, with an empty frame list.
    bool graded;
    bool frames;  // a list of frames, frame A on the Legacy look
    bool monochrome;
    bool with_tables;
  };
  const auto film = [](FilmProcess p) {
    // The process is captured by value because the returned change runs long after film() has
    // ended.
    return [p](SessionJson& s) {
      s.film = FilmSnapshot{};
      s.film->process = p;
    };
  };
  // Each case departs from the record in one respect. The Legacy look needs an inverted roll, a
  // matching analysis, the tables, a method of Legacy on the frame or the roll, and film that is
  // c41 or not recorded.
  const std::vector<Case> cases = {
      {"the record as it is", [](SessionJson&) {}, true, true, false, true},
      {"kept as scanned", [](SessionJson& s) { s.colour.invert = false; }, false, false, false, true},
      {"c41 film", film(FilmProcess::c41), true, true, false, true},
      {"bw film", film(FilmProcess::bw), true, false, true, true},
      {"e6 film", film(FilmProcess::e6), true, false, false, true},
      {"bw-reversal film", film(FilmProcess::bw_reversal), true, false, true, true},
      {"no analysis", [](SessionJson& s) { s.legacy.reset(); }, true, false, false, true},
      {"no tables", [](SessionJson&) {}, true, false, false, false},
      {"the roll on levels", [](SessionJson& s) { s.colour.method = ColourMethod::levels; }, true, false, false, true},
      {"the roll on levels, frame A on Legacy",
       [](SessionJson& s) {
         s.colour.method = ColourMethod::levels;
         s.frames[0].method = ColourMethod::legacy;
       },
       true, true, false, true},
      {"analysis 4 columns off", [](SessionJson& s) { s.legacy->frames[0].x0 = 9; }, true, true, false, true},
      {"analysis 5 columns off", [](SessionJson& s) { s.legacy->frames[0].x0 = 10; }, true, false, false, true},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, so one change cannot leak into the next.
    SessionJson s = graded_record();
    c.change(s);
    const auto grade = roll_preview_grade(s, c.with_tables ? tables() : nullptr);
    ASSERT_EQ(grade.has_value(), c.graded) << c.what;
    if (!grade) continue;
    EXPECT_EQ(grade->monochrome, c.monochrome) << c.what;
    // The base stays free of the Legacy look even when the roll's method is Legacy, since frames
    // that do not take the look are drawn with it.
    EXPECT_EQ(grade->base.legacy.hd_on, legacy::hd_no_legacy) << c.what;
    EXPECT_TRUE(grade->base.invert) << c.what;
    EXPECT_EQ(grade->base.process, s.film ? static_cast<uint8_t>(s.film->process) : 0) << c.what;
    // The roll's stored grade, on the 0..1 scale.
    EXPECT_FLOAT_EQ(grade->base.black[0], 20.0f / 255.0f) << c.what;
    EXPECT_FLOAT_EQ(grade->base.white[2], 220.0f / 255.0f) << c.what;
    EXPECT_FLOAT_EQ(grade->base.gamma[0], 1.2f) << c.what;
    EXPECT_FLOAT_EQ(grade->base.correction[0], 0.1f) << c.what;
    // The list holds both frames or none: once A takes the Legacy look, B must be listed too, or
    // its columns would find A as their nearest frame.
    ASSERT_EQ(grade->frames.size(), c.frames ? 2u : 0u) << c.what;
    if (!c.frames) continue;
    EXPECT_NE(grade->frames[0].params.legacy.hd_on, legacy::hd_no_legacy) << c.what;
    EXPECT_TRUE(grade->frames[1].params == grade->base) << c.what << ": frame B keeps the roll's levels";
    EXPECT_EQ(grade->frames[0].x_start, 128u) << c.what;
    EXPECT_EQ(grade->frames[0].x_end, 1409u) << c.what;
  }
}

std::array<uint8_t, 3> rendered(const legacy::PreviewParams& p, const uint8_t* in, bool monochrome) {
  const legacy::Rgb out = legacy::legacy_render_pixel(p, in[0] / 255.0f, in[1] / 255.0f, in[2] / 255.0f, monochrome);
  std::array<uint8_t, 3> bytes{};
  // Clamped before the cast, because converting a float outside the byte's range is undefined:
  // 1.02 gives 260.1, rounds to 260 and ends as 255.
  for (size_t c = 0; c < 3; ++c) bytes[c] = static_cast<uint8_t>(std::clamp(std::round(out[c] * 255.0f), 0.0f, 255.0f));
  return bytes;
}

class RollPreviewGradeTest : public ::testing::Test {
 protected:
  RollPreviewGradeTest()
      : home_("roll_preview_grade_" + ostrel::testing::current_test_name()), folder_(home_.path() / "roll") {
    // A "preview.png" left by an earlier run must not be there to be picked up in place of a new
    // picture.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    testing::write_test_roll(folder_ / "image.tiff");
  }
  // The strip as scanned: level 2 of the 1,024-row roll, from frame A
  // (or from the roll's start).
  RgbImage scanned(uint64_t from = 128) {
    auto file = pipeline::open_scan_file(folder_ / "image.tiff");
    EXPECT_TRUE(file.ok());
    // The start is given in level 2 columns, a quarter of the roll's: 128 >> 2 = 32.
    auto strip = roll_preview_from_tiles(file->fd->get(), *file->layout, 2, from >> 2, 1024);
    EXPECT_TRUE(strip);
    return strip.value_or(RgbImage{});
  }
  // The loader runs on this thread, so its message is already waiting when it returns and one
  // try_recv is enough. None means that it sent no picture.
  std::optional<RollPreviewMessage> load(std::optional<SessionJson> record) {
    RollPreviewChannel channel;
    load_roll_list_previews({channel.tx, folder_, "roll", std::move(record), {}, 30'000ms, 200ms});
    auto got = channel.rx.try_recv();
    if (auto* m = std::get_if<RollPreviewMessage>(&got)) return std::move(*m);
    return std::nullopt;
  }
  // Declared before folder_, whose initializer reads its path.
  ostrel::testing::TempHome home_;
  fs::path folder_;
};

// Every pixel is the renderer's definition of its scanned pixel with the
// parameters of its column's frame; column 1,412 (picture column 321) lies
// as far from A as from B and takes A's Legacy look. The stored picture
// holds the same bytes.
TEST_F(RollPreviewGradeTest, AConvertedRollShowsEachFrameAsItIsGraded) {
  ASSERT_NE(tables(), nullptr);
  const SessionJson record = graded_record();
  const RgbImage source = scanned();
  // The loops below index with these fixed sizes, so a strip of another size has to stop the test
  // here.
  ASSERT_EQ(source.width, 1024u);
  ASSERT_EQ(source.height, 256u);
  const auto got = load(record);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->image.width, 1024);
  ASSERT_EQ(got->image.height, 256);

  const auto grade = roll_preview_grade(record, tables());
  ASSERT_TRUE(grade);
  legacy::PreviewParams frame_a = grade->base;
  // A's parameters are built here from the base and the analysis rather than read from
  // grade->frames, so a wrong entry in that list shows up as wrong pixels.
  legacy::legacy_preview_params(frame_a, *record.legacy, record.legacy->frames[0], record.frames[0].correction);
  const legacy::PreviewParams& frame_b = grade->base;
  // Both terms are level 2 columns, 353 - 32. The next picture column, 322, is roll column 1,416,
  // where B starts.
  const uint32_t tie = 1412 / 4 - 128 / 4;
  ASSERT_EQ(tie, 321u);
  // The tie column tells the two frames apart.
  const uint8_t* at_tie = &source.pixels[(size_t{100} * 1024 + tie) * 3];
  // If both looks gave this pixel the same colour, the comparison below could not tell which frame
  // took the tie.
  ASSERT_NE(rendered(frame_a, at_tie, false), rendered(frame_b, at_tie, false));

  size_t wrong = 0;
  std::string first_wrong;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 1024; ++x) {
      const size_t i = (size_t{y} * 1024 + x);
      const auto want = rendered(x <= tie ? frame_a : frame_b, &source.pixels[i * 3], false);
      const uint8_t* have = &got->image.pixels[i * 4];
      if (have[0] != want[0] || have[1] != want[1] || have[2] != want[2] || have[3] != 255) {
        if (wrong++ == 0) first_wrong = std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "first at " << first_wrong;

  // A missing or unreadable file gives an empty image, which the row count catches. OpenCV reads
  // colours as BGR, hence the conversion before comparing.
  const cv::Mat stored = cv::imread((folder_ / preview_file_name).string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(stored.rows, 256);
  ASSERT_EQ(stored.cols, 1024);
  cv::Mat rgb;
  cv::cvtColor(stored, rgb, cv::COLOR_BGR2RGB);
  size_t differing = 0;
  for (size_t i = 0; i < size_t{256} * 1024; ++i)
    for (size_t c = 0; c < 3; ++c) differing += rgb.data[i * 3 + c] != got->image.pixels[i * 4 + c];
  EXPECT_EQ(differing, 0u) << "the stored picture is the one sent";
}

// A black-and-white roll renders grey; a roll kept as scanned, or read
// without a record, keeps the scan's own colours.
TEST_F(RollPreviewGradeTest, WhatIsNotGradedOrGradedGrey) {
  const RgbImage source = scanned();
  const RgbImage from_start = scanned(0);
  // Compares colours only: the message has four bytes a pixel, the scanned strip three.
  const auto as_scanned = [](const RollPreviewMessage& m, const RgbImage& want) {
    for (size_t i = 0; i < size_t{want.width} * want.height; ++i)
      for (size_t c = 0; c < 3; ++c)
        if (m.image.pixels[i * 4 + c] != want.pixels[i * 3 + c]) return false;
    return true;
  };

  SessionJson kept = graded_record();
  kept.colour.invert = false;
  // The folder has no "session.json", and a stored picture is not reused without one, so each of
  // the three loads renders anew despite the "preview.png" left by the one before.
  const auto plain = load(kept);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(as_scanned(*plain, source));
  const auto no_record = load(std::nullopt);
  ASSERT_TRUE(no_record);
  EXPECT_TRUE(as_scanned(*no_record, from_start)) << "without a record the strip starts at the roll's start";

  SessionJson bw = graded_record();
  // The record still asks for the Legacy method; black-and-white film overrules it and the roll is
  // drawn from its levels in grey.
  bw.film = FilmSnapshot{};
  bw.film->process = FilmProcess::bw;
  const auto grey = load(bw);
  ASSERT_TRUE(grey);
  // Shows that the picture was graded at all, before its pixels are checked for grey.
  EXPECT_FALSE(as_scanned(*grey, source));
  size_t coloured = 0;
  for (size_t i = 0; i < grey->image.pixels.size(); i += 4)
    coloured +=
        grey->image.pixels[i] != grey->image.pixels[i + 1] || grey->image.pixels[i] != grey->image.pixels[i + 2];
  EXPECT_EQ(coloured, 0u);
}

}  // namespace
}  // namespace ostrel::gui
