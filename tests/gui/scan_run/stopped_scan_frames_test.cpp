// A scan of the emulated roll that ends early, wherever it ends: by a
// Stop, by the library's disk filling or by the library taken away (which
// leaves the scan file unfinished, as a kill does, for the next start to
// recover). Every frame whose film was scanned far enough is found, the
// first one included, even with a single gap seen; each starts where the
// film has it; the frame the end cuts starts at the end of its own gap and
// ends at the last column scanned; and the exported pictures hold the
// scan's columns over each frame, both at once and at the next start.
#include "exported_columns.h"
#include "filling_disk.h"
#include "records/session.h"
#include "scan_run_harness.h"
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

enum class Ending { stop, full_disk, library_lost };

struct StopCase {
  const char* name;
  Ending ending;
  uint32_t frame;  // the frame the scan ends in, from 0
  double into;     // how far into it, in frame lengths
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
std::string case_name(const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; }

// Detection places edges on whole columns of its working level.
constexpr double step = 1u << pipeline::DETECTION_LEVEL;
// Where the film has a frame, against where a frame was found: detection
// puts an edge on the working-level column of the steepest change, the
// column before or after the one the film's edge crosses (an edge half-way
// across a column may go either way on the grain), and a frame's span on
// whole columns about the middle of its two: up to a column and a half.
constexpr double place_tolerance = 1.5 * step;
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

std::string spans_text(const std::vector<pipeline::FrameSpan>& frames) {
  std::string text;
  for (const pipeline::FrameSpan& f : frames) text += " " + std::to_string(f.x_start) + "-" + std::to_string(f.x_end);
  return text;
}

class StoppedScanFrames : public testing::StoppedLikeTheFault, public ::testing::WithParamInterface<StopCase> {
 protected:
  // The roll's frames, in the window and in its record, set against the
  // film the scan ended in: the film frames scanned whole, and a cut one
  // with enough of it scanned, each where the film has it, and each
  // exported as the scan's columns over it. The frames, for the next look.
  std::vector<pipeline::FrameSpan> expect_frames_of_the_film(HeadlessUi& ui, RollSession& roll,
                                                             const std::string& when) {
    SCOPED_TRACE(when);
    const usb::emu::FilmSpec film;
    std::vector<pipeline::FrameSpan> frames = roll.frames;
    EXPECT_TRUE(roll.scan);
    if (!roll.scan) return frames;
    const pipeline::ScanFile& scan = *roll.scan;
    const uint32_t written = roll.roll_length->load();
    const double edge = ostrel::testing::film_edge_in_scan(scan);
    EXPECT_GT(edge, 0.0) << "no film edge in the scan";
    const uint32_t scanned = testing::lit_end_in_scan(scan, written);
    SCOPED_TRACE("frames:" + spans_text(frames) + " on " + std::to_string(scanned) + " columns scanned of " +
                 std::to_string(written) + " written, the film's edge at " + std::to_string(edge));
    // The scan ended where the case says: a recovered one at the last
    // whole strip before that.
    const FilmFrame ending = film_frame(film, edge, GetParam().frame);
    const double reach = GetParam().ending == Ending::library_lost ? pipeline::TILE_SIZE : 0.0;
    EXPECT_NEAR(static_cast<double>(scanned), ending.start + GetParam().into * usb::emu::film_frame_columns,
                testing::emu_step_columns + reach + place_tolerance)
        << "the scan ended elsewhere than the case says";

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
      const cv::Mat exported =
          testing::export_frame_png(ui, roll, i, home_.path() / "exports" / when / std::to_string(i + 1));
      testing::expect_own_columns(exported, scan, got.x_start, got.x_end, written, roll.frame_length_px);
    }
    return frames;
  }
};

TEST_P(StoppedScanFrames, EveryFrameScannedFarEnoughIsFoundOnItsOwnFilm) {
  const StopCase& c = GetParam();
  const usb::emu::FilmSpec film;
  usb::emu::load_film(film);
  const double ends_at = end_column(film, c);

  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  std::filesystem::path folder;
  std::vector<pipeline::FrameSpan> at_once;
  testing::FillingDisk disk(*s);
  switch (c.ending) {
    case Ending::stop: {
      RollSession* roll = scan_stopped_at(*ui, ends_at);
      ASSERT_NE(roll, nullptr);
      folder = roll->folder;
      ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*roll); }));
      at_once = expect_frames_of_the_film(*ui, *roll, "after the stop");
      break;
    }
    case Ending::full_disk: {
      disk.fill_at(static_cast<uint32_t>(std::lround(ends_at)));
      start_scan(*ui);
      if (HasFatalFailure()) return;
      ASSERT_FALSE(s->rolls.empty());
      RollSession* roll = &s->rolls.back();
      folder = roll->folder;
      disk.watch(*roll);
      ScanSlot* slot = &s->running.scans[0];
      ASSERT_TRUE(frames_until(*ui, [&] { return slot->finished_at.has_value(); })) << what_the_scan_waits_for(*s);
      ASSERT_TRUE(disk.full()) << "the scan ended before the disk filled";
      ASSERT_TRUE(frames_until(*ui, [&] { return !testing::frames_unsettled(*roll); }));
      at_once = expect_frames_of_the_film(*ui, *roll, "right after the full disk");
      disk.make_room();
      break;
    }
    case Ending::library_lost: {
      testing::silence_scanner_at(ends_at);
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
    EXPECT_NEAR(next_start[i].x_start, at_once[i].x_start, step) << "frame " << i + 1 << " moved at the next start";
    EXPECT_NEAR(next_start[i].center_x, at_once[i].center_x, step) << "frame " << i + 1 << " moved at the next start";
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedScanFrames,
                         ::testing::Values(StopCase{"StopEarlyInTheSecondFrame", Ending::stop, 1, 0.02},
                                           StopCase{"StopAFifthIntoTheSecondFrame", Ending::stop, 1, 0.22},
                                           StopCase{"StopHalfwayIntoTheSecondFrame", Ending::stop, 1, 0.49},
                                           StopCase{"StopNearTheFourthFramesEnd", Ending::stop, 3, 0.93},
                                           StopCase{"StopJustPastAFrameBoundary", Ending::stop, 3, 0.01},
                                           StopCase{"FullDiskLateInTheSecondFrame", Ending::full_disk, 1, 0.89},
                                           StopCase{"LibraryLostEarlyInTheSecondFrame", Ending::library_lost, 1, 0.12},
                                           StopCase{"LibraryLostPastHalfwayIntoTheSecondFrame", Ending::library_lost, 1,
                                                    0.6}),
                         case_name);

}  // namespace stopped_scan_frames
}  // namespace
}  // namespace ostrel::gui
