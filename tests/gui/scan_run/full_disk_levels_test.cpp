// A scan that the library's disk stops when it fills, "Quit anyway" at
// once, and the roll opened again at the next start, its scan recovered:
// the frames found before the quit and the ones found at the recovery
// print with the levels the same film gets from a scan that ended without
// a fault at the same place, not with the levels the roll had when the
// disk filled.
#include "exported_columns.h"
#include "filling_disk.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "stopped_like_the_fault.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {
namespace full_disk_levels {

using testing::HeadlessUi;

class FullDiskLevels : public testing::StoppedLikeTheFault {};

// Where both scans end: 30 % into the fifth frame. When the disk refuses
// its first write there, the fourth frame waits for its analysis, so the
// levels the record holds at the quit are those of the first three frames;
// the fourth is found whole at the recovery.
constexpr double into_fifth = 0.3;

double end_column(const usb::emu::FilmSpec& film) {
  return -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, 4)) +
         into_fifth * usb::emu::film_frame_columns;
}

// What a test compares of a roll: its first two frames' places, their
// levels as the record holds them, and their exports.
struct TwoFrames {
  std::vector<FrameSnap> recorded;
  std::vector<cv::Mat> exported;
};

TwoFrames first_two_frames(HeadlessUi& ui, RollSession& roll, const std::filesystem::path& out) {
  TwoFrames two;
  const std::optional<SessionJson> record = load_session_json(roll.folder);
  if (!record || record->frames.size() < 2) {
    ADD_FAILURE() << "the roll's record holds fewer than two frames";
    return two;
  }
  two.recorded.assign(record->frames.begin(), record->frames.begin() + 2);
  for (size_t i = 0; i < 2; ++i)
    two.exported.push_back(
        testing::export_frame_png(ui, roll, i, out / std::to_string(i + 1), library::ExportResolution::quarter));
  return two;
}

// The mean of each colour channel of a picture, 0..1.
cv::Scalar channel_means(const cv::Mat& picture) {
  const double full = picture.depth() == CV_16U ? 65535.0 : 255.0;
  return cv::mean(picture) / full;
}

void expect_same_levels(const LevelsSnap& got, const LevelsSnap& want, const char* channel) {
  EXPECT_NEAR(got.black, want.black, 0.5) << channel << " black";
  EXPECT_NEAR(got.white, want.white, 0.5) << channel << " white";
  EXPECT_NEAR(got.gamma, want.gamma, 0.02) << channel << " gamma";
}

TEST_F(FullDiskLevels, ARollRecoveredAfterQuitAnywayPrintsItsFramesAsAScanWithoutTheFaultDoes) {
  const usb::emu::FilmSpec film;
  usb::emu::load_film(film);
  const double ends_at = end_column(film);

  // Without the fault: the scanner falls silent where the disk will fill,
  // and the scan is stopped there once it has taken in all it was sent.
  TwoFrames reference;
  {
    HeadlessUi ui;
    RollSession* stopped = scan_stopped_at(ui, ends_at);
    ASSERT_NE(stopped, nullptr);
    RollSession& roll = *stopped;
    ASSERT_TRUE(frames_until(ui, [&] { return testing::levels_unsettled(roll).empty(); }))
        << testing::levels_unsettled(roll);
    reference = first_two_frames(ui, roll, home_.path() / "reference");
    if (HasFailure()) return;
  }
  // The scanner as the fixture set it up, with the same film.
  scanner_as_set_up(film);

  // With it: the disk takes every write until the roll reaches the same
  // column, then refuses them all, the scan file's finishing too, and the
  // photographer quits the moment it does.
  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  testing::FillingDisk disk(*s);
  disk.fill_at(static_cast<uint32_t>(std::lround(ends_at)));
  start_scan(*ui);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(s->rolls.empty());
  const std::filesystem::path folder = s->running.scans[0].roll_folder;
  disk.watch(s->rolls.back());
  ASSERT_TRUE(frames_until(*ui, [&] { return disk.full(); })) << "the disk never filled";
  ASSERT_TRUE(quit_anyway(*ui));

  // Room again; the next start recovers the scan and the roll is opened.
  disk.make_room();
  RollSession* opened = testing::open_at_next_start(ui, folder);
  ASSERT_NE(opened, nullptr);
  RollSession& roll = *opened;
  ASSERT_TRUE(frames_until(*ui, [&] { return testing::levels_unsettled(roll).empty(); }))
      << testing::levels_unsettled(roll);
  const TwoFrames recovered = first_two_frames(*ui, roll, home_.path() / "recovered");
  if (HasFailure()) return;

  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const FrameSnap& got = recovered.recorded[i];
    const FrameSnap& want = reference.recorded[i];
    ASSERT_NEAR(got.center_x, want.center_x, 64.0) << "the frame lies elsewhere than in the scan without the fault";
    EXPECT_TRUE(got.calibrated);
    expect_same_levels(got.master, want.master, "master");
    expect_same_levels(got.r, want.r, "red");
    expect_same_levels(got.g, want.g, "green");
    expect_same_levels(got.b, want.b, "blue");
    // The written pictures: the same film printed the same way.
    const cv::Mat& picture = recovered.exported[i];
    const cv::Mat& wanted = reference.exported[i];
    ASSERT_FALSE(picture.empty());
    ASSERT_FALSE(wanted.empty());
    ASSERT_EQ(picture.type(), wanted.type());
    const cv::Scalar m = channel_means(picture), w = channel_means(wanted);
    for (int c = 0; c < picture.channels(); ++c)
      EXPECT_NEAR(m[c], w[c], 0.01) << "channel " << c << " prints lighter or darker than without the fault";
  }
}

}  // namespace full_disk_levels
}  // namespace
}  // namespace ostrel::gui
