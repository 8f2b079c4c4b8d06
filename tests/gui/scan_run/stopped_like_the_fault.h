// The scan a full-disk test sets its roll against: the same film scanned
// without the fault, the scanner falling silent where the disk would fill
// and the scan stopped there once it has taken in all it was sent; and
// what keeps a roll's frames and levels from being settled.
#pragma once

#include "filling_disk.h"
#include "gui/app/app_state.h"
#include "gui/app/quit_question.h"
#include "headless_ui.h"
#include "scan_run_harness.h"
#include "scanners/capture_requests.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/film_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace ostrel::gui::testing {

inline constexpr uint32_t emu_step_columns = 260;  // the emulator's positions step 260 columns
inline constexpr uint32_t emu_gate_columns = 512;  // and show 512

// Has the emulated scanner send the positions that reach the roll's column
// `ends_at` and no more, in the stream of a scan of `kind`; once `start`
// has begun the scan, waits until the window took in all of them. With
// `SilenceEnds::never` it stays silent through the restarts the scan's
// stream watchdog makes.
inline void silence_scanner_at(double ends_at, scanners::CaptureKind kind = scanners::CaptureKind::negative_hdr,
                               usb::emu::SilenceEnds ends = usb::emu::SilenceEnds::at_restart) {
  usb::emu::silence_after(static_cast<uint8_t>(scanners::stream_mode_code(kind)),
                          static_cast<uint32_t>(std::ceil((ends_at - emu_gate_columns) / emu_step_columns)) + 1, ends);
}

// The scan of `slot` has taken in all the silenced scanner sent: the moment
// a stop ends it where a full disk would have.
inline bool scan_took_in_all_it_was_sent(const ScanSlot& slot) {
  if (!usb::emu::silence_holds() || usb::emu::frame_in_readout()) return false;
  if (!slot.active_scan || !slot.active_scan->start.pipeline.stream) return false;
  const auto& stream = *slot.active_scan->start.pipeline.stream;
  return stream.queued_captures.load() == 0 && stream.transfers_consumed.load() == stream.transfers_received.load();
}

// Whether the roll's frames are still being found.
inline bool frames_unsettled(const RollSession& roll) {
  return roll.detection_job || roll.frame_detection_running->load() || roll.final_detection_due ||
         roll.redetect_keep_fixed || roll.redetect_replace;
}

// What keeps the roll's levels from being settled: its frames found and
// levelled, its calibration made from them and every frame's analysis
// taken at the frame's present place. Empty once they are.
inline std::string levels_unsettled(const RollSession& roll) {
  if (frames_unsettled(roll)) return "its frames are still being found";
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

// A scan run fixture that can scan its film as far as the column a full
// disk stops it at, without the fault.
class StoppedLikeTheFault : public ScanRunFixture {
 protected:
  // The scanner as the fixture set it up, with `film` loaded: for a second
  // scan of the same film.
  void scanner_as_set_up(const usb::emu::FilmSpec& film) {
    usb::emu::reset();
    usb::emu::set_pace(usb::emu::Pace::Fast);
    write_cached_calibration(library_, emulated_uuid);
    usb::emu::load_film(film);
  }

  // The window closed while its scan cannot finish, and "Quit anyway"
  // asked for when the window asks; false (with the failure added) when it
  // did not quit. Work that ends meanwhile (the last detection, on a slow
  // machine) takes the question away and leaves the window open, so the
  // close is asked for again until the program quits.
  static bool quit_anyway(HeadlessUi& ui) {
    AppState& s = ui.state();
    for (int asked = 0; asked < 20 && !s.quit.now; ++asked) {
      s.quit.close_requested = true;
      ui.settle();
      if (!s.quit.now) (void)ui.click("Quit anyway");
    }
    if (!s.quit.now) ADD_FAILURE() << "the close was never taken";
    if (!s.quit.now) return false;
    on_window_exit(s);
    return true;
  }

  // Scans in `ui` until `disk` fills at the roll's column `ends_at` and
  // the scan has ended on it: its roll, or none (with the failure added).
  RollSession* scan_until_the_disk_fills(HeadlessUi& ui, FillingDisk& disk, double ends_at) {
    disk.fill_at(static_cast<uint32_t>(std::lround(ends_at)));
    return scan_until_the_disk_fills(ui, disk);
  }

  // Scans in `ui` until `disk`, told where to fill, fills and the scan has
  // ended on it: its roll, or none (with the failure added).
  RollSession* scan_until_the_disk_fills(HeadlessUi& ui, FillingDisk& disk) {
    AppState& s = ui.state();
    start_scan(ui);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    if (s.rolls.empty()) {
      ADD_FAILURE() << "the scan made no roll";
      return nullptr;
    }
    RollSession* roll = &s.rolls.back();
    disk.watch(*roll);
    ScanSlot* slot = &s.running.scans[0];
    if (!frames_until(ui, [&] { return slot->finished_at.has_value(); })) {
      ADD_FAILURE() << what_the_scan_waits_for(s);
      return nullptr;
    }
    if (!disk.full()) {
      ADD_FAILURE() << "the scan ended before the disk filled";
      return nullptr;
    }
    return roll;
  }

  // Scans in `ui` until the scanner falls silent at `ends_at`, stops the
  // scan there once it has taken in all it was sent and waits for it to
  // end: its roll, or none (with the failure added). `kind` is the scan's,
  // as the film chosen gives it.
  RollSession* scan_stopped_at(HeadlessUi& ui, double ends_at,
                               scanners::CaptureKind kind = scanners::CaptureKind::negative_hdr) {
    // Silent for good: on a busy machine the window may take longer than
    // the watchdog's grace to take in what was sent, and a restarted stream
    // that sent again would run on over the rest of the roll.
    silence_scanner_at(ends_at, kind, usb::emu::SilenceEnds::never);
    AppState& s = ui.state();
    s.running.scan_start_env.backlog_pause_bytes = UINT64_MAX;
    start_scan(ui);
    if (::testing::Test::HasFatalFailure()) return nullptr;
    ScanSlot* slot = &s.running.scans[0];
    if (!frames_until(ui, [&] { return scan_took_in_all_it_was_sent(*slot); })) {
      const scanners::StreamState* stream = slot->active_scan && slot->active_scan->start.pipeline.stream
                                                ? slot->active_scan->start.pipeline.stream.get()
                                                : nullptr;
      ADD_FAILURE() << "the scan never took in what the scanner sent: the silence "
                    << (usb::emu::silence_holds() ? "holds" : "does not hold") << ", "
                    << (usb::emu::frame_in_readout() ? "a frame is in readout" : "no frame in readout") << ", "
                    << (stream ? std::to_string(stream->queued_captures.load()) + " captures queued, " +
                                     std::to_string(stream->transfers_consumed.load()) + " of " +
                                     std::to_string(stream->transfers_received.load()) + " transfers taken in"
                               : std::string("no stream"))
                    << "; " << what_the_scan_waits_for(s) << "; the scan's notice: " << slot->notice.value_or("none");
      return nullptr;
    }
    if (!ui.click("Stop")) {
      ADD_FAILURE() << "no Stop";
      return nullptr;
    }
    if (!frames_until(ui, [&] { return slot->finished_at.has_value(); }) || s.rolls.empty()) {
      ADD_FAILURE() << what_the_scan_waits_for(s);
      return nullptr;
    }
    return &s.rolls.back();
  }
};

}  // namespace ostrel::gui::testing
