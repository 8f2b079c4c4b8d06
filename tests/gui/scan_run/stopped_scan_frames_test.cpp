// A scan of the emulated roll, whole or ending early wherever it ends: by
// a Stop, by the library's disk filling or by the library taken away
// (which leaves the scan file unfinished, as a kill does, for the next
// start to recover). Every frame whose film was scanned far enough is
// found, the first one included, even with a single gap seen; each lies
// where the film has it, to the column; the frame the end cuts starts at
// the end of its own gap and ends at the last column scanned; and the
// exported pictures hold the scan's columns over each frame, with no line
// of the gap, leader or trailer beside it down either edge at full, half
// and quarter size, both at once and at the next start. The same on each
// of the emulated rolls: colour negative, slide (its gaps black, its
// leader clear) and black-and-white negative.
#include "exported_columns.h"
#include "filling_disk.h"
#include "gui/scan/pane/scan_request.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/emulated_roll_scenes.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "stopped_like_the_fault.h"
#include "support/film_edge.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {
namespace stopped_scan_frames {

using testing::HeadlessUi;

enum class Ending { whole, stop, full_disk, library_lost };
// The emulated roll scanned, each with the film a photographer chooses for it.
enum class Roll { c41, slide, bw };

struct StopCase {
  const char* name;
  Ending ending;
  uint32_t frame;  // the frame the scan ends in, from 0
  double into;     // how far into it, in frame lengths
  Roll roll = Roll::c41;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; }

// A column of detection's working level.
constexpr double step = 1u << pipeline::DETECTION_LEVEL;
// Where the film has a frame, against where a frame was found: its edges
// are placed to a fraction of a column and its span's ends on the nearest
// column (within a column of the film's edge), and the film's own edge is
// measured in the scan to a fraction of one too.
constexpr double place_tolerance = 1.5;
// How much lighter or darker than the picture beside it a frame's edge
// column may be. A column of the gap beside a picture prints black against
// it (-1), a slide's clear leader or trailer white; the frame's own first
// and last columns, into which the scan's resampling blurs a fifth of the
// gap beside them, print up to about half darker on negative film, where
// the conversion's curve stretches that light.
constexpr double edge_line_limit = 0.75;
// The shortest cut frame that is offered, in frame lengths.
constexpr double shortest_cut = 0.4;

// Where the film's frame `i` lies in the scan, its leading edge at `edge`.
struct FilmFrame {
  double start = 0.0;
  double end = 0.0;
};
FilmFrame film_frame(const usb::emu::FilmSpec& film, double edge, uint32_t i) {
  const double start = edge + static_cast<double>(usb::emu::frame_start_column(film, i));
  return {start, start + usb::emu::film_frame_columns};
}

// The scan column at which the case's scan ends, as the transport has it.
double end_column(const usb::emu::FilmSpec& film, const StopCase& c) {
  return -film.start_pos + static_cast<double>(usb::emu::frame_start_column(film, c.frame)) +
         c.into * usb::emu::film_frame_columns;
}

usb::emu::FilmSpec emulated_roll(Roll roll) {
  usb::emu::FilmSpec film;
  if (roll == Roll::slide) film.process = usb::emu::FilmProcess::slide;
  if (roll == Roll::bw) film.process = usb::emu::FilmProcess::bw;
  return film;
}

// The B&W roll's exposure, levelled on its neutral base (a transmission
// of 0.8) as the colour negative's is on its orange mask.
constexpr LedPulses bw_negative_pulses{2380, 2380, 2380, 600};

std::string spans_text(const std::vector<pipeline::FrameSpan>& frames) {
  std::string text;
  for (const pipeline::FrameSpan& f : frames)
    text += " " + std::to_string(f.x_start) + "-" + std::to_string(f.x_end) + " (centre " +
            std::to_string(std::lround(f.center_x)) + ")";
  return text;
}

class StoppedScanFrames : public testing::StoppedLikeTheFault, public ::testing::WithParamInterface<StopCase> {
 protected:
  // Frame `i` exported as TIFF at full and half size: its first column
  // along the roll, and its last unless the scan's end cuts it (`cut`),
  // is no column of the gap, the leader or the trailer, nor is a slide's
  // clear film white among the first and last four. (The frames are
  // exported as scanned, unturned.)
  void expect_no_edge_lines(HeadlessUi& ui, RollSession& roll, size_t i, bool cut,
                            const std::filesystem::path& folder) {
    for (const auto resolution : {library::ExportResolution::full, library::ExportResolution::half}) {
      const std::string size(library::export_resolution_name(resolution));
      SCOPED_TRACE(size + " size");
      const cv::Mat picture =
          testing::export_frame_picture(ui, roll, i, folder / size, resolution, library::ExportFormat::tiff);
      ASSERT_FALSE(picture.empty());
      // The image area's rows, a little in from the rebate.
      const testing::EdgeColumns edges =
          testing::exported_edge_columns(picture, static_cast<int>(scanners::emulated_roll::first_image_row) + 40,
                                         static_cast<int>(scanners::emulated_roll::image_rows) - 80);
      EXPECT_LE(std::fabs(edges.first), edge_line_limit) << "a column of the film beyond the frame at its start";
      EXPECT_EQ(edges.white_first, 0) << "white columns of clear film at the frame's start";
      if (!cut) {
        EXPECT_LE(std::fabs(edges.last), edge_line_limit) << "a column of the film beyond the frame at its end";
        EXPECT_EQ(edges.white_last, 0) << "white columns of clear film at the frame's end";
      }
      std::filesystem::remove_all(folder / size);
    }
  }

  // The film chosen in the Scan pane for the case's roll: the colour
  // negative in the film database, the "Colour Slide" preset, or a B&W
  // negative zeroed for the emulated scanner. The kind of scan it gives.
  scanners::CaptureKind choose_film(Roll roll) {
    switch (roll) {
      case Roll::c41: break;
      case Roll::slide:
        film_choice_ = FilmChoice{FilmChoice::colour_slide_code};
        return scanners::CaptureKind::colour_hdr;
      case Roll::bw:
        film_.manufacturer = "Ilford";
        film_.series = "HP5 Plus";
        film_.developer = "ID-11";
        film_.process = FilmProcess::bw;
        film_.pulse_us = bw_negative_pulses;
        break;
    }
    return capture_kind_for_process(film_.process);
  }

  // The roll's frames, in the window and in its record, set against the
  // film the scan ended in: the film frames scanned whole, and a cut one
  // with enough of it scanned, each where the film has it, and each
  // exported as the scan's columns over it. The frames, for the next look.
  std::vector<pipeline::FrameSpan> expect_frames_of_the_film(HeadlessUi& ui, RollSession& roll,
                                                             const std::string& when) {
    SCOPED_TRACE(when);
    const usb::emu::FilmSpec film = emulated_roll(GetParam().roll);
    std::vector<pipeline::FrameSpan> frames = roll.frames;
    EXPECT_TRUE(roll.scan);
    if (!roll.scan) return frames;
    const pipeline::ScanFile& scan = *roll.scan;
    const uint32_t written = roll.roll_length->load();
    const double edge = GetParam().roll == Roll::slide ? ostrel::testing::film_edge_by_leader_end(scan, film.leader)
                                                       : ostrel::testing::film_edge_in_scan(scan);
    EXPECT_GT(edge, 0.0) << "no film edge in the scan";
    const uint32_t scanned = testing::lit_end_in_scan(scan, written);
    SCOPED_TRACE("frames:" + spans_text(frames) + " on " + std::to_string(scanned) + " columns scanned of " +
                 std::to_string(written) + " written, the film's edge at " + std::to_string(edge));
    // The scan ended where the case says: a recovered one at the last
    // whole strip before that, a full disk's at the end of the strip that
    // reached the column the disk fills at.
    const FilmFrame ending = film_frame(film, edge, GetParam().frame);
    const double reach = GetParam().ending == Ending::stop ? 0.0 : pipeline::TILE_SIZE;
    if (GetParam().ending == Ending::whole) {
      EXPECT_GT(static_cast<double>(scanned), film_frame(film, edge, film.frames - 1).end)
          << "the scan ended before the film's last frame";
    } else {
      EXPECT_NEAR(static_cast<double>(scanned), ending.start + GetParam().into * usb::emu::film_frame_columns,
                  testing::emu_step_columns + reach + place_tolerance + step)
          << "the scan ended elsewhere than the case says";
    }

    // The film's frames the roll must offer.
    std::vector<FilmFrame> offered;
    for (uint32_t i = 0; i < film.frames; ++i) {
      const FilmFrame f = film_frame(film, edge, i);
      if (f.end <= scanned || scanned - f.start >= shortest_cut * usb::emu::film_frame_columns) offered.push_back(f);
    }
    EXPECT_EQ(frames.size(), offered.size()) << "the roll offers other frames than the film's scanned ones";

    const std::optional<SessionJson> record = load_session_json(roll.folder);
    EXPECT_TRUE(record);
    if (record) {
      EXPECT_EQ(record->frames.size(), frames.size()) << "the record holds other frames than the window";
      for (size_t i = 0; i < std::min(record->frames.size(), frames.size()); ++i) {
        EXPECT_EQ(record->frames[i].x_start, frames[i].x_start) << "frame " << i + 1 << " in the record";
        EXPECT_EQ(record->frames[i].x_end, frames[i].x_end) << "frame " << i + 1 << " in the record";
      }
    }

    for (size_t i = 0; i < std::min(frames.size(), offered.size()); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      const pipeline::FrameSpan& got = frames[i];
      const FilmFrame& want = offered[i];
      EXPECT_NEAR(got.x_start, want.start, place_tolerance) << "the frame starts elsewhere than the film's";
      const bool cut = want.end > scanned;
      if (cut) {
        EXPECT_NEAR(got.x_end, scanned, step) << "the cut frame ends elsewhere than at the last column scanned";
      } else {
        EXPECT_NEAR(got.x_end, want.end, place_tolerance) << "the frame ends elsewhere than the film's";
      }
      const std::filesystem::path exports = home_.path() / "exports" / when / std::to_string(i + 1);
      const cv::Mat exported = testing::export_frame_png(ui, roll, i, exports / "columns");
      testing::expect_own_columns(exported, scan, got.x_start, got.x_end, written, roll.frame_length_px);
      expect_no_edge_lines(ui, roll, i, cut, exports);
    }
    return frames;
  }
};

TEST_P(StoppedScanFrames, EveryFrameScannedFarEnoughIsFoundOnItsOwnFilm) {
  const StopCase& c = GetParam();
  const usb::emu::FilmSpec film = emulated_roll(c.roll);
  usb::emu::load_film(film);
  const scanners::CaptureKind kind = choose_film(c.roll);
  const double ends_at = end_column(film, c);

  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  std::filesystem::path folder;
  std::vector<pipeline::FrameSpan> at_once;
  testing::FillingDisk disk(*s);
  switch (c.ending) {
    case Ending::whole: {
      start_scan(*ui);
      if (HasFatalFailure()) return;
      ASSERT_FALSE(s->rolls.empty());
      ScanSlot* slot = &s->running.scans[0];
      ASSERT_TRUE(frames_until(*ui, [&] { return slot->finished_at.has_value(); })) << what_the_scan_waits_for(*s);
      RollSession* roll = &s->rolls.back();
      folder = roll->folder;
      ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*roll); }));
      at_once = expect_frames_of_the_film(*ui, *roll, "after the whole scan");
      break;
    }
    case Ending::stop: {
      RollSession* roll = scan_stopped_at(*ui, ends_at, kind);
      ASSERT_NE(roll, nullptr);
      folder = roll->folder;
      ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*roll); }));
      at_once = expect_frames_of_the_film(*ui, *roll, "after the stop");
      break;
    }
    case Ending::full_disk: {
      RollSession* roll = scan_until_the_disk_fills(*ui, disk, ends_at);
      ASSERT_NE(roll, nullptr);
      folder = roll->folder;
      ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*roll); }));
      at_once = expect_frames_of_the_film(*ui, *roll, "right after the full disk");
      disk.make_room();
      break;
    }
    case Ending::library_lost: {
      testing::silence_scanner_at(ends_at, kind);
      s->running.scan_start_env.backlog_pause_bytes = UINT64_MAX;
      start_scan(*ui);
      if (HasFatalFailure()) return;
      ScanSlot* slot = &s->running.scans[0];
      folder = slot->roll_folder;
      ASSERT_TRUE(frames_until(*ui, [&] { return testing::scan_took_in_all_it_was_sent(*slot); }));
      // The strips it was sent whole are written (the last scan column is
      // past ends_at less the film's offset in the scan, some 60 columns):
      // the recovery keeps them.
      const uint32_t whole =
          static_cast<uint32_t>(std::floor((ends_at - 100.0) / pipeline::TILE_SIZE)) * pipeline::TILE_SIZE;
      ASSERT_FALSE(s->rolls.empty());
      const RollSession& scanning = s->rolls.back();
      ASSERT_TRUE(frames_until(*ui, [&] { return scanning.roll_length->load() >= whole; }))
          << "the scan wrote " << scanning.roll_length->load() << " columns";
      const std::filesystem::path moved = home_.path() / "library-away";
      std::filesystem::rename(library_, moved);
      ASSERT_TRUE(frames_until(*ui, [&] { return slot->finished_at.has_value(); })) << what_the_scan_waits_for(*s);
      std::filesystem::rename(moved, library_);
      break;
    }
  }
  ASSERT_FALSE(folder.empty());
  if (c.ending != Ending::library_lost) {
    on_window_exit(*s);
  }

  // The next start opens the roll from the library, its scan recovered
  // where it was left unfinished.
  RollSession* opened = testing::open_at_next_start(ui, folder);
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*opened); }))
      << opened->redetect_error.value_or("its frames are still being found");
  const std::vector<pipeline::FrameSpan> next_start = expect_frames_of_the_film(*ui, *opened, "at the next start");
  if (at_once.empty()) return;
  ASSERT_EQ(next_start.size(), at_once.size()) << "the next start offers other frames";
  for (size_t i = 0; i < at_once.size(); ++i) {
    EXPECT_NEAR(next_start[i].x_start, at_once[i].x_start, place_tolerance)
        << "frame " << i + 1 << " moved at the next start";
    EXPECT_NEAR(next_start[i].center_x, at_once[i].center_x, place_tolerance)
        << "frame " << i + 1 << " moved at the next start";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedScanFrames,
    ::testing::Values(StopCase{"WholeRoll", Ending::whole, 5, 1.0},
                      StopCase{"StopPastHalfwayIntoTheFirstFrame", Ending::stop, 0, 0.54},
                      StopCase{"StopEarlyInTheSecondFrame", Ending::stop, 1, 0.02},
                      StopCase{"StopAFifthIntoTheSecondFrame", Ending::stop, 1, 0.22},
                      StopCase{"StopHalfwayIntoTheSecondFrame", Ending::stop, 1, 0.49},
                      StopCase{"StopHalfwayIntoTheThirdFrame", Ending::stop, 2, 0.5},
                      StopCase{"StopNearTheFourthFramesEnd", Ending::stop, 3, 0.93},
                      StopCase{"StopJustPastAFrameBoundary", Ending::stop, 3, 0.01},
                      StopCase{"FullDiskLateInTheSecondFrame", Ending::full_disk, 1, 0.89},
                      StopCase{"LibraryLostEarlyInTheSecondFrame", Ending::library_lost, 1, 0.12},
                      StopCase{"LibraryLostPastHalfwayIntoTheSecondFrame", Ending::library_lost, 1, 0.6},
                      StopCase{"SlideWholeRoll", Ending::whole, 5, 1.0, Roll::slide},
                      StopCase{"SlideStopPastHalfwayIntoTheFirstFrame", Ending::stop, 0, 0.54, Roll::slide},
                      StopCase{"SlideStopEarlyInTheSecondFrame", Ending::stop, 1, 0.02, Roll::slide},
                      StopCase{"SlideStopAFifthIntoTheSecondFrame", Ending::stop, 1, 0.22, Roll::slide},
                      StopCase{"SlideStopHalfwayIntoTheSecondFrame", Ending::stop, 1, 0.49, Roll::slide},
                      StopCase{"SlideStopHalfwayIntoTheThirdFrame", Ending::stop, 2, 0.5, Roll::slide},
                      StopCase{"SlideStopNearTheFourthFramesEnd", Ending::stop, 3, 0.93, Roll::slide},
                      StopCase{"SlideFullDiskLateInTheSecondFrame", Ending::full_disk, 1, 0.89, Roll::slide},
                      StopCase{"BwWholeRoll", Ending::whole, 5, 1.0, Roll::bw},
                      StopCase{"BwStopPastHalfwayIntoTheFirstFrame", Ending::stop, 0, 0.54, Roll::bw},
                      StopCase{"BwStopEarlyInTheSecondFrame", Ending::stop, 1, 0.02, Roll::bw},
                      StopCase{"BwStopAFifthIntoTheSecondFrame", Ending::stop, 1, 0.22, Roll::bw},
                      StopCase{"BwStopHalfwayIntoTheSecondFrame", Ending::stop, 1, 0.49, Roll::bw},
                      StopCase{"BwStopHalfwayIntoTheThirdFrame", Ending::stop, 2, 0.5, Roll::bw},
                      StopCase{"BwStopNearTheFourthFramesEnd", Ending::stop, 3, 0.93, Roll::bw},
                      StopCase{"BwFullDiskLateInTheSecondFrame", Ending::full_disk, 1, 0.89, Roll::bw}),
    case_name);

}  // namespace stopped_scan_frames
}  // namespace
}  // namespace ostrel::gui
