// A scan that the library's disk stops when it fills, inside a frame, and
// the roll opened again once there is room (its scan file recovered): the
// last whole frame before the cut lies where it lies on the film, before
// and after the recovery, and its export holds its own columns of the scan
// and no others.
#include "exported_columns.h"
#include "filling_disk.h"
#include "gui/app/library_roll_open.h"
#include "gui/scan/run/scan_card.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_finalise.h"
#include "records/session.h"
#include "scan_run_harness.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"
#include "support/film_edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

class FullDiskFrames : public testing::ScanRunFixture {};

constexpr double frame_columns = usb::emu::film_frame_columns;

// The frame of the list whose centre lies nearest `column`.
const pipeline::FrameSpan* frame_nearest(const std::vector<pipeline::FrameSpan>& frames, double column) {
  const pipeline::FrameSpan* best = nullptr;
  double distance = std::numeric_limits<double>::infinity();
  for (const pipeline::FrameSpan& f : frames)
    if (std::fabs(f.center_x - column) < distance) {
      distance = std::fabs(f.center_x - column);
      best = &f;
    }
  return best;
}

TEST_F(FullDiskFrames, TheLastWholeFrameLiesWhereItLiesOnTheFilmBeforeAndAfterTheRecovery) {
  const usb::emu::FilmSpec film;
  usb::emu::load_film(film);
  auto ui = std::make_unique<HeadlessUi>();
  AppState* s = &ui->state();
  testing::FillingDisk disk(*s);
  start_scan(*ui);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(s->rolls.empty());
  RollSession* roll = &s->rolls.back();
  disk.watch(*roll);
  const std::filesystem::path folder = s->running.scans[0].roll_folder;
  // The disk fills 30 % into the fifth frame: the level detection reads
  // then has no tile past the last boundary of its tiles, which lies inside
  // the fourth frame, so the last whole frame ends where that level does not
  // reach.
  ASSERT_TRUE(frames_until(*ui, [&] { return roll->roll_length->load() >= 4 * pipeline::TILE_SIZE; }));
  const double edge_seen = ostrel::testing::film_edge_in_scan(*roll->scan);
  ASSERT_GT(edge_seen, 0.0) << "no film edge in the scan";
  const double last_whole_start = edge_seen + static_cast<double>(usb::emu::frame_start_column(film, 3));
  const double cut_start = edge_seen + static_cast<double>(usb::emu::frame_start_column(film, 4));
  disk.fill_at(static_cast<uint32_t>(cut_start + 0.3 * frame_columns));
  ASSERT_TRUE(frames_until(*ui, [&] { return s->running.scans[0].finished_at.has_value(); }))
      << what_the_scan_waits_for(*s);
  const uint32_t stopped_at = roll->roll_length->load();
  constexpr uint32_t level_tile = pipeline::TILE_SIZE << pipeline::DETECTION_LEVEL;
  ASSERT_GT(stopped_at, cut_start);
  ASSERT_GT(stopped_at / level_tile * level_tile, last_whole_start + 0.5 * frame_columns);
  ASSERT_LT(stopped_at / level_tile * level_tile, last_whole_start + frame_columns)
      << "the last whole frame lies in whole tiles of every level";
  ASSERT_TRUE(s->running.scans[0].notice);
  EXPECT_TRUE(s->running.scans[0].notice->find("full") != std::string::npos) << *s->running.scans[0].notice;
  const double whole_centre = ostrel::testing::emulated_frame_centre(edge_seen, 3, film);
  {
    SCOPED_TRACE("before the recovery");
    const pipeline::FrameSpan* whole = frame_nearest(roll->frames, whole_centre);
    ASSERT_NE(whole, nullptr) << "no frame found";
    EXPECT_NEAR(whole->center_x, whole_centre, 1.5 * (1u << pipeline::DETECTION_LEVEL))
        << "the last whole frame lies off its place on the film";
  }

  // Room again; the next start opens the roll from the library.
  disk.make_room();
  roll = testing::open_at_next_start(ui, folder);
  ASSERT_NE(roll, nullptr);
  ASSERT_TRUE(frames_until(*ui,
                           [&] {
                             return !roll->detection_job && !roll->frame_detection_running->load() &&
                                    !roll->redetect_keep_fixed && !roll->redetect_replace && roll->frames.size() >= 4;
                           }))
      << roll->frames.size() << " frames on " << roll->roll_length->load() << " columns; "
      << (roll->redetect_keep_fixed ? "a detection is still asked for; " : "")
      << (roll->detection_job ? "a detection's answer is awaited; " : "")
      << (roll->frame_detection_running->load() ? "a detection runs; " : "") << roll->redetect_error.value_or("");
  ASSERT_TRUE(roll->scan);
  const uint32_t written = roll->roll_length->load();
  const double edge = ostrel::testing::film_edge_in_scan(*roll->scan);
  ASSERT_NEAR(edge, edge_seen, 1.0);
  ASSERT_GT(written, cut_start) << "the recovery lost the strips written";

  SCOPED_TRACE("after the recovery");
  const pipeline::FrameSpan* whole = frame_nearest(roll->frames, whole_centre);
  ASSERT_NE(whole, nullptr);
  EXPECT_NEAR(whole->center_x, whole_centre, 1.5 * (1u << pipeline::DETECTION_LEVEL))
      << "the last whole frame lies off its place on the film";
  // Its export holds the frame's own columns, a frame length, and with the
  // frame where the film has it (above: its centre within a working-level
  // column and a half, the steepest column about each edge and the span on
  // whole columns) the film's frame: set against the film's columns
  // instead, the export would stand off them by however far detection
  // placed the frame, which may be more than an export column.
  EXPECT_NEAR(static_cast<double>(whole->x_end - whole->x_start), frame_columns,
              3.0 * (1u << pipeline::DETECTION_LEVEL))
      << "the last whole frame is another length than the film's";
  testing::expect_own_columns(
      testing::export_frame_png(*ui, *roll, static_cast<size_t>(whole - roll->frames.data()), home_.path() / "whole"),
      *roll->scan, whole->x_start, whole->x_end, written, roll->frame_length_px);
}

}  // namespace
}  // namespace ostrel::gui
