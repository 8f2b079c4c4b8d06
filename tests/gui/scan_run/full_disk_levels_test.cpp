// A scan that the library's disk stops when it fills, "Quit anyway" at
// once, and the roll opened again at the next start, its scan recovered:
// the frames found before the quit and the ones found at the recovery
// print with the levels the same film gets from a scan that ended without
// a fault at the same place, not with the levels the roll had when the
// disk filled.
#include "exported_columns.h"
#include "filling_disk.h"
#include "gui/app/quit_question.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/capture_requests.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"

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

class FullDiskLevels : public testing::ScanRunFixture {};

// Where both scans end: 30 % into the fifth frame. When the disk refuses
// its first write there, the fourth frame waits for its analysis, so the
// levels the record holds at the quit are those of the first three frames;
// the fourth is found whole at the recovery.
constexpr double into_fifth = 0.3;
constexpr uint32_t step_columns = 260;  // the emulator's positions step 260 columns
constexpr uint32_t gate_columns = 512;  // and show 512

double end_column(const usb::emu::FilmSpec& film) {
  return -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, 4)) +
         into_fifth * usb::emu::film_frame_columns;
}

// What keeps the roll's levels from being settled: its frames found and
// levelled, its calibration made from them and every frame's analysis
// taken at the frame's present place. Empty once they are.
std::string levels_unsettled(const RollSession& roll) {
  if (roll.detection_job || roll.frame_detection_running->load() || roll.final_detection_due ||
      roll.redetect_keep_fixed || roll.redetect_replace)
    return "its frames are still being found";
  if (roll.frames.size() < 2) return std::to_string(roll.frames.size()) + " frames";
  if (roll.frames_changed || roll.levels_dirty) return "its calibration is due";
  if (!roll.levels_pending.empty()) return std::to_string(roll.levels_pending.size()) + " frames wait for levels";
  for (const pipeline::FrameSpan& f : roll.frames) {
    const auto analysis = roll.frame_analysis.find(f.number);
    if (analysis == roll.frame_analysis.end() || !(std::fabs(analysis->second.centre - f.center_x) < 0.5f))
      return "frame " + std::to_string(f.number) + " waits for its analysis";
  }
  if (!roll.roll_calibration)
    return std::string("no calibration (") + (roll.roll_base ? "" : "no film base, ") +
           std::to_string(roll.autolevel_solutions.size()) + " frames solved)";
  return {};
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
    usb::emu::silence_after(static_cast<uint8_t>(scanners::stream_mode_code(scanners::CaptureKind::negative_hdr)),
                            static_cast<uint32_t>(std::ceil((ends_at - gate_columns) / step_columns)) + 1);
    HeadlessUi ui;
    AppState& s = ui.state();
    s.running.scan_start_env.backlog_pause_bytes = UINT64_MAX;
    start_scan(ui);
    if (HasFatalFailure()) return;
    ScanSlot* slot = &s.running.scans[0];
    ASSERT_TRUE(frames_until(ui, [&] { return usb::emu::silence_holds() && !usb::emu::frame_in_readout(); }))
        << "the scanner never sent its last position";
    ASSERT_TRUE(frames_until(ui, [&] {
      return slot->active_scan && slot->active_scan->start.pipeline.stream &&
             slot->active_scan->start.pipeline.stream->queued_captures.load() == 0 &&
             slot->active_scan->start.pipeline.stream->transfers_consumed.load() ==
                 slot->active_scan->start.pipeline.stream->transfers_received.load();
    })) << "the scan never took in what the scanner sent";
    ASSERT_TRUE(ui.click("Stop"));
    ASSERT_TRUE(frames_until(ui, [&] { return slot->finished_at.has_value(); })) << what_the_scan_waits_for(s);
    ASSERT_FALSE(s.rolls.empty());
    RollSession& roll = s.rolls.back();
    ASSERT_TRUE(frames_until(ui, [&] { return levels_unsettled(roll).empty(); })) << levels_unsettled(roll);
    reference = first_two_frames(ui, roll, home_.path() / "reference");
    if (HasFailure()) return;
  }
  // The scanner as the fixture set it up, with the same film.
  usb::emu::reset();
  usb::emu::set_pace(usb::emu::Pace::Fast);
  testing::write_cached_calibration(library_, testing::emulated_uuid);
  usb::emu::load_film(film);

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
  // The question stands while the scan's work or an unsaved roll holds the
  // close; work that ends meanwhile (the last detection, on a slow machine)
  // takes the question away and leaves the window open, so the close is
  // asked for again until the program quits.
  for (int asked = 0; asked < 20 && !s->quit.now; ++asked) {
    s->quit.close_requested = true;
    ui->settle();
    if (!s->quit.now) (void)ui->click("Quit anyway");
  }
  ASSERT_TRUE(s->quit.now) << "the close was never taken";
  on_window_exit(*s);

  // Room again; the next start recovers the scan and the roll is opened.
  disk.make_room();
  RollSession* opened = testing::open_at_next_start(ui, folder);
  ASSERT_NE(opened, nullptr);
  RollSession& roll = *opened;
  ASSERT_TRUE(frames_until(*ui, [&] { return levels_unsettled(roll).empty(); })) << levels_unsettled(roll);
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
