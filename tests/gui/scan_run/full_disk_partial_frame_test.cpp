// A scan that the library's disk stops while a frame is only partly
// scanned, "Quit anyway" at once, and the roll opened again at the next
// start, its scan recovered: the record then holds the frames of the
// detection that ran during the scan, the last of them cut where the scan
// stood. The recovery finds the frames again as the final detection of a
// scan stopped there without the fault does: the same spans, and exports
// of the same columns.
#include "exported_columns.h"
#include "filling_disk.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "stopped_like_the_fault.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {
namespace full_disk_partial_frame {

using testing::HeadlessUi;

class FullDiskPartialFrame : public testing::StoppedLikeTheFault {};

// How far the running detection's cut frame reached back over its
// neighbour in the roll a photographer found so.
constexpr uint32_t overlap = 976;
constexpr const char* photographers_name = "Snow fence";

// A roll's frames as its record holds them, each exported, and the
// columns the roll holds.
struct RollFrames {
  std::vector<FrameSnap> recorded;
  std::vector<cv::Mat> exported;
  uint32_t written = 0;
};

RollFrames frames_of(HeadlessUi& ui, RollSession& roll, const std::filesystem::path& out) {
  RollFrames got;
  const std::optional<SessionJson> record = load_session_json(roll.folder);
  if (!record || record->frames.empty()) {
    ADD_FAILURE() << "the roll's record holds no frames";
    return got;
  }
  got.recorded = record->frames;
  got.written = roll.roll_length->load();
  for (size_t i = 0; i < got.recorded.size(); ++i)
    got.exported.push_back(
        testing::export_frame_png(ui, roll, i, out / std::to_string(i + 1), library::ExportResolution::quarter));
  return got;
}

std::string spans_text(const std::vector<FrameSnap>& frames) {
  std::string text;
  for (const FrameSnap& f : frames) text += " " + std::to_string(f.x_start) + "-" + std::to_string(f.x_end);
  return text;
}

TEST_F(FullDiskPartialFrame, ARecoveredRollFindsItsFramesAsAScanStoppedThereWithoutTheFault) {
  const usb::emu::FilmSpec film;
  usb::emu::load_film(film);

  // The disk fills 70 % into the third frame and the photographer quits
  // at once.
  RollFrames recovered;
  uint32_t stopped_at = 0;
  std::string quit_spans;
  {
    auto ui = std::make_unique<HeadlessUi>();
    AppState* s = &ui->state();
    testing::FillingDisk disk(*s);
    disk.fill_at(
        static_cast<uint32_t>(std::lround(-film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, 2)) +
                                          0.7 * usb::emu::film_frame_columns)));
    start_scan(*ui);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(s->rolls.empty());
    const std::filesystem::path folder = s->running.scans[0].roll_folder;
    RollSession* roll = &s->rolls.back();
    disk.watch(*roll);
    ASSERT_TRUE(frames_until(*ui, [&] { return disk.full(); })) << "the disk never filled";
    ASSERT_TRUE(quit_anyway(*ui));
    stopped_at = roll->roll_length->load();
    const float frame_length = roll->frame_length_px;
    // The record as the detection that ran during the scan left it when
    // the frame that the disk cut was partly written (the detection the
    // stop asks for, which a photographer's window had time for): the last
    // frame cut where the scan stood, reaching back over the end of the
    // one before, and the photographer's name on the first.
    std::optional<SessionJson> at_quit = load_session_json(folder);
    ASSERT_TRUE(at_quit);
    std::erase_if(at_quit->frames,
                  [&](const FrameSnap& f) { return static_cast<float>(f.x_end) + 0.5f * frame_length > stopped_at; });
    ASSERT_FALSE(at_quit->frames.empty()) << "the scan kept no whole frame";
    FrameSnap cut = at_quit->frames.back();
    cut.x_start = cut.x_end - overlap;
    cut.x_end = stopped_at;
    cut.center_x = 0.5f * static_cast<float>(cut.x_start + cut.x_end);
    cut.name.clear();
    at_quit->frames.push_back(cut);
    at_quit->frames.front().name = photographers_name;
    ASSERT_TRUE(write_session_json(folder, *at_quit).ok());
    quit_spans = spans_text(at_quit->frames);

    disk.make_room();
    RollSession* opened = testing::open_at_next_start(ui, folder);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*opened); }))
        << opened->redetect_error.value_or("its frames are still being found");
    recovered = frames_of(*ui, *opened, home_.path() / "recovered");
    if (HasFailure()) return;
  }

  // The same film scanned without the fault, stopped where the disk filled.
  scanner_as_set_up(film);
  RollFrames reference;
  {
    HeadlessUi ui;
    RollSession* stopped = scan_stopped_at(ui, stopped_at);
    ASSERT_NE(stopped, nullptr);
    RollSession& roll = *stopped;
    ASSERT_TRUE(frames_until(ui, [&] { return !testing::frames_unsettled(roll); }));
    reference = frames_of(ui, roll, home_.path() / "reference");
    if (HasFailure()) return;
  }

  SCOPED_TRACE("frames without the fault:" + spans_text(reference.recorded) + " of " +
               std::to_string(reference.written) + "; at the quit:" + quit_spans + " of " + std::to_string(stopped_at) +
               "; recovered:" + spans_text(recovered.recorded) + " of " + std::to_string(recovered.written));
  ASSERT_EQ(recovered.recorded.size(), reference.recorded.size());
  EXPECT_EQ(recovered.recorded.front().name, photographers_name) << "the first frame lost the photographer's name";
  for (size_t i = 0; i < reference.recorded.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const FrameSnap& got = recovered.recorded[i];
    const FrameSnap& want = reference.recorded[i];
    // The recovery keeps the scan's whole strips, the stop every column: a
    // frame the end cuts ends at each roll's own end.
    const bool cut = want.x_end + 64 >= reference.written;
    EXPECT_NEAR(got.x_start, want.x_start, 64.0) << "the frame starts elsewhere than without the fault";
    if (cut) EXPECT_NEAR(got.x_end, recovered.written, 64.0) << "the frame cut by the end stops short of it";
    else EXPECT_NEAR(got.x_end, want.x_end, 64.0) << "the frame ends elsewhere than without the fault";
    // The written pictures hold the same columns of the film, as far as
    // both rolls reach.
    const cv::Mat& picture = recovered.exported[i];
    const cv::Mat& wanted = reference.exported[i];
    ASSERT_FALSE(picture.empty());
    ASSERT_FALSE(wanted.empty());
    const bool along_columns = wanted.cols >= wanted.rows;
    std::vector<double> got_columns = testing::picture_profile(picture, along_columns);
    std::vector<double> want_columns = testing::picture_profile(wanted, along_columns);
    if (!cut) ASSERT_EQ(got_columns.size(), want_columns.size()) << "the exported frame is another width";
    const size_t common = std::min(got_columns.size(), want_columns.size());
    ASSERT_GT(common, 16u) << "the exported frame holds almost no columns";
    got_columns.resize(common);
    want_columns.resize(common);
    EXPECT_GT(testing::correlation(got_columns, want_columns, 0), 0.95)
        << "the exported frame holds other columns of the film";
  }
}

}  // namespace full_disk_partial_frame
}  // namespace
}  // namespace ostrel::gui
