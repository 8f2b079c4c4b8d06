#include "gui/scan/run/live_scan_view.h"

#include "base/log.h"
#include "base/thread.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/previews/listed_rolls.h"
#include "gui/roll/detection_result.h"
#include "gui/roll/frame_redetection.h"
#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/written_length.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/run/auto_stop.h"
#include "gui/scan/run/live_dust_feed.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/scan/run/scan_card.h"
#include "gui/scan/run/scan_end.h"
#include "gui/scan/run/scan_library_loss.h"
#include "gui/scan/run/scan_output_failure.h"
#include "gui/scan/run/scan_redetection.h"
#include "gui/scan/run/scan_run_parts.h"
#include "gui/scan/run/stream_watchdog.h"
#include "gui/services/background_threads.h"
#include "pipeline/scan_file/scan_trim.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

bool same_folder(const fs::path& a, const fs::path& b) { return comparable_folder(a) == comparable_folder(b); }

void end_scans_of_vanished_scanners(const LiveScanParts& state) {
  for (size_t i = 0; i < state.run.running.scans.size(); ++i) {
    ScanSlot& slot = state.run.running.scans[i];
    if (!slot.active_scan) continue;
    const scanners::SharedFlag& gone = slot.active_scan->start.pipeline.stream_dead;
    if (!gone || !gone->load()) continue;
    end_scan_on_scanner(state.run.running.scans, i, true, state.run.repaint, state.library_rolls);
    state.scanner_disconnected_text = fmt::format(
        "{} was disconnected, so its scan was stopped. The frames captured so far are kept in your history.",
        state.run.running.scans[i].name);
  }
}

// The film window's scanner session is closed on a thread of its own, so
// that releasing the scanner never holds up the interface.
void close_film_window_of_vanished_scanner(const LiveScanParts& state) {
  if (!state.scanner_tasks.film_window) return;
  const auto& session = state.scanner_tasks.film_window->session;
  if (!session || !session->session || !session->session->stream_dead || !session->session->stream_dead->load()) return;
  const std::string name = scanner_display_name(state.scan_pane, state.scanner_tasks.film_window->scanner);
  auto window = std::make_shared<FilmWindow>(std::move(*state.scanner_tasks.film_window));
  state.scanner_tasks.film_window.reset();
  if (!spawn_background(ThreadSpec{.name = "film-window-drop"}, [window]() mutable { window.reset(); }).ok()) {
    OSTREL_WARN("ostrel", "the film window's scanner was released on the interface thread");
  }
  state.scanner_disconnected_text =
      fmt::format("{} was disconnected, so the film window was closed. Saves made before that are kept.", name);
}

// The scan file is complete: the record takes the width the roll reached
// (no more than where an end-of-film stop cut it) and is written; an open
// roll writes its whole record, with what it was given at the start (its
// camera) and what it found since. What was written, if anything.
std::optional<SessionJson> finalise(ScanSlot& slot, RollSession* roll) {
  // A roll whose library went away gets nothing more: not where it went,
  // nor at a new folder in its old place.
  // A scan its files' disk or its library's folder stopped leaves its file
  // unfinished: the open roll is put right once the cause is gone.
  if (roll != nullptr && (slot.library_lost || slot.output_failed)) roll->scan_left_unfinished = true;
  if (slot.library_lost) {
    if (roll != nullptr) roll->scan_adds_columns = false;
    slot.finalised = true;
    return std::nullopt;
  }
  // The roll keeps why it holds less than the film, after the card is gone.
  std::optional<std::string> stopped;
  if (stopped_by_failure(slot))
    stopped = slot.notice && !slot.disconnected ? *slot.notice : std::string(scanner_disconnected_stop_text);
  const uint32_t frontier = roll != nullptr ? roll->roll_length->load() : slot.frontier->load();
  uint32_t kept = frontier;
  if (slot.trim_limit) kept = std::min(*slot.trim_limit, frontier);
  std::optional<SessionJson> written;
  if (roll != nullptr) {
    roll->session.scan.frontier_px = kept;
    roll->session.scan.end_of_film_cut_px.reset();  // the scan has ended where it was going to
    if (slot.trim_limit) roll->session.scan.trimmed = true;
    if (stopped) roll->session.scan.stopped = stopped;
    if (save_roll_session(*roll).ok()) written = roll->session;  // a failure is shown over the frame view
    if (slot.trim_limit) roll->roll_length->store(kept);
    // A scan that ended within a strip wrote it whole, black past its last
    // capture: the strip and the card end where the film does.
    if (roll->scan) roll->film_end = roll_film_end(*roll->scan, roll->roll_length->load());
    roll->scan_adds_columns = false;
    forget_every_picture(*roll);  // every frame is drawn again from the whole file
    roll->final_detection_due = true;
  } else if (std::optional<SessionJson> loaded = load_session_json(slot.roll_folder)) {
    loaded->scan.frontier_px = kept;
    loaded->scan.end_of_film_cut_px.reset();
    if (slot.trim_limit) loaded->scan.trimmed = true;
    if (stopped) loaded->scan.stopped = stopped;
    if (write_session_json(slot.roll_folder, *loaded).ok()) written = std::move(loaded);  // a failure is logged
  }
  slot.finalised = true;
  slot.end_cut_due = slot.trim_limit.has_value();
  return written;
}

// The cut at the film's end, which the writer makes as the scan finishes,
// is looked at once the scan is finalised and, while the roll's folder
// refuses writes, again on the record's schedule; once the folder takes
// writes a cut that still fails is tried far less often. A file that holds
// the cut already is left as it is. True once a try has found the cut
// made: the roll's card then takes the size its folder now holds.
bool retry_refused_end_cut(ScanSlot& slot, std::chrono::steady_clock::time_point now, const RepaintHandle& repaint) {
  if (!slot.end_cut_due || slot.end_cut_running->load() || !slot.trim_limit) return false;
  if (slot.end_cut_made->load()) {
    slot.end_cut_due = false;
    return true;
  }
  if (slot.library_lost) {
    slot.end_cut_due = false;
    return false;
  }
  if (slot.end_cut_retry_at && now < *slot.end_cut_retry_at) return false;
  const bool writable = ::access(slot.roll_folder.c_str(), W_OK) == 0;
  slot.end_cut_retry_at = now + (writable && slot.end_cut_retry_at ? 10 : 1) * save_retry_interval;
  repaint.after(std::chrono::duration_cast<std::chrono::milliseconds>(*slot.end_cut_retry_at - now));
  if (!writable) return false;
  slot.end_cut_running->store(true);
  auto cut = [folder = slot.roll_folder, limit = *slot.trim_limit, running = slot.end_cut_running,
              made = slot.end_cut_made, repaint] {
    auto ended = pipeline::end_scan_file_at(folder / "image.tiff", limit);
    if (!ended.ok()) {
      OSTREL_WARN("ostrel", "[scan] the roll in {} keeps its columns past {}: {:#}",
                  log::escape_outside_text(folder.string()), limit, ended.error());
    } else {
      if (*ended)
        OSTREL_INFO("ostrel", "[scan] the roll in {} now ends at column {}: {} of {} bytes kept",
                    log::escape_outside_text(folder.string()), limit, (*ended)->size_after, (*ended)->size_before);
      made->store(true);
    }
    running->store(false);
    repaint();
  };
  if (!spawn_background(ThreadSpec{.name = "scan-end-cut"}, std::move(cut)).ok()) slot.end_cut_running->store(false);
  return false;
}

// A dust map the roll's folder refused is made again from the infrared
// frames the scan kept, on a thread of its own: looked at every few seconds
// while the folder refuses writes, far less often once it takes them and
// the map still fails.
void retry_refused_infrared_map(ScanSlot& slot, const RollSession* roll, std::chrono::steady_clock::time_point now,
                                const RepaintHandle& repaint) {
  if (!infrared_map_unsaved(slot) || roll == nullptr || !roll->scan || slot.infrared_retrying->load()) return;
  if (!slot.infrared_retry_at) slot.infrared_retry_at = now + save_retry_interval;
  if (now < *slot.infrared_retry_at) return;
  const bool writable = ::access(slot.roll_folder.c_str(), W_OK) == 0;
  slot.infrared_retry_at = now + (writable ? 10 : 1) * save_retry_interval;
  if (!writable) return;
  const uint32_t columns = roll->roll_length->load();
  const uint32_t height = roll->scan->layout->height();
  const uint32_t pulse = roll->session.film ? roll->session.film->pulse_us[3] : 0;
  slot.infrared_retrying->store(true);
  auto again = [folder = slot.roll_folder, columns, height, pulse, cell = slot.infrared_state,
                running = slot.infrared_retrying, repaint] {
    if (auto made = pipeline::rebuild_infrared_map(folder, columns, height, pulse); made.ok())
      store_infrared_map(*cell, InfraredMapState::written);
    else
      OSTREL_WARN("ostrel", "[scan] the dust map of {} could not be made again: {:#}",
                  log::escape_outside_text(folder.string()), made.error());
    running->store(false);
    repaint();
  };
  if (!spawn_background(ThreadSpec{.name = "infrared-map-again"}, std::move(again)).ok())
    slot.infrared_retrying->store(false);
}

// A map that failed at the scan's end and has since been made again (by
// the roll's recovery, or once its folder took it) is the scan's map: the
// scan's card and state take it as written.
void follow_remade_infrared_map(ScanSlot& slot, const RollSession* roll) {
  if (!slot.infrared || !slot.finalised || slot.infrared_map() != InfraredMapState::failed || roll == nullptr) return;
  if (!roll->dust_map_reach || !roll->dust_map_reach->mapped || !roll_dust_gaps(*roll).empty()) return;
  store_infrared_map(*slot.infrared_state, InfraredMapState::written);
}

// Completion: nothing is left to run for the scan or its roll.
bool ready_to_complete(const ScanSlot& slot, const RollSession* roll) {
  if (slot.finished_at || slot.active_scan || !slot.finalised || slot.dust_jobs) return false;
  if (slot.dust() == defects::DustWorkerState::running || slot.infrared_map() == InfraredMapState::writing)
    return false;
  // A detection whose thread has ended has sent its frames, which the
  // roll's upkeep takes in the next frame: the scan's card counts those.
  return !roll_detection_busy(roll);
}

void close_idle_rolls(const LiveScanParts& state, uint64_t scan_roll) {
  const std::vector<uint64_t> idle = idle_open_roll_ids(state.run.rolls, state.run.running);
  if (idle.size() < 2) return;
  const uint64_t keep = state.current_roll.value_or(scan_roll);
  for (const uint64_t id : idle) {
    if (id != keep) state.close_roll(id);
  }
}

// Waits for the roll's detection under way, and for any it starts in turn
// (an automatic aspect settled), applying each result.
void take_detections_waiting(RollSession& roll) {
  while (roll.detection_job) {
    auto outcome = roll.detection_job->recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
    if (auto* result = std::get_if<DetectionResult>(&outcome)) {
      DetectionResult taken = std::move(*result);
      roll.detection_job.reset();
      apply_detection_result(roll, std::move(taken), RepaintHandle());
    } else if (std::get<chan::RecvError>(outcome) == chan::RecvError::disconnected) {
      roll.detection_job.reset();
    }
  }
}

}  // namespace

void finish_scans_for_exit(RunningScans& running, std::vector<RollSession>& rolls) {
  for (ScanSlot& slot : running.scans) {
    RollSession* roll = open_roll_by_id(rolls, slot.roll_id);
    if (!slot.finalised && !slot.active_scan && slot.finished->load()) finalise(slot, roll);
    // A completed scan's roll was left as it stays.
    if (roll == nullptr || slot.finished_at || !slot.finalised) continue;
    take_detections_waiting(*roll);
    if (roll->final_detection_due) {
      roll->final_detection_due = false;
      roll->final_detection_started = true;
      roll->redetect_keep_fixed = true;
      start_frame_redetection(*roll, RepaintHandle(), true);
      take_detections_waiting(*roll);
    }
    measure_roll_base_now(*roll);
  }
}

bool scan_complete(const ScanSlot& slot) { return slot.finished_at.has_value(); }

std::vector<uint64_t> idle_open_roll_ids(const std::vector<RollSession>& rolls, const RunningScans& running) {
  std::vector<uint64_t> ids;
  for (const RollSession& r : rolls) {
    const bool in_use = std::any_of(running.scans.begin(), running.scans.end(),
                                    [&](const ScanSlot& s) { return s.roll_id == r.id && !s.finished_at; });
    if (!in_use) ids.push_back(r.id);
  }
  return ids;
}

void update_live_scan_view(const LiveScanParts& state) {
  end_scans_of_vanished_scanners(state);
  close_film_window_of_vanished_scanner(state);

  const auto now = monotonic_now(state.run.clock);
  const ScanRunParts& parts = state.run;
  stop_scans_that_cannot_write(parts);
  // The scanner's calibration is out of reach with the library, not gone.
  if (stop_scans_that_lost_their_library(parts)) state.scan_pane.library_away = true;
  note_lost_roll_folders_back(state.run.running.scans);
  for (size_t i = 0; i < state.run.running.scans.size(); ++i) {
    ScanSlot& slot = state.run.running.scans[i];
    RollSession* roll = open_roll_by_id(state.run.rolls, slot.roll_id);
    // The roll's card in the Scan History was listed when the scan ended,
    // before its file was complete and cut: it takes the size the folder
    // now holds, and the record written (an open roll's saved record
    // reaches it as every save does).
    if (slot.finished->exchange(false)) {
      const std::optional<SessionJson> written = finalise(slot, roll);
      renew_listed_roll(state.library_rolls, slot.roll_folder, roll == nullptr && written ? &*written : nullptr,
                        state.roll_previews, state.run.repaint);
    }
    if (roll != nullptr) {
      keep_scan_frames_detected(slot, *roll, state.run.repaint);
      // The frames' pictures, asked by the grid's upkeep of every open roll,
      // bring their levels, which the dust feed waits for.
    }
    feed_live_dust(slot, roll);
    watch_scan_stream(slot, roll != nullptr ? roll->roll_length->load() : slot.frontier->load(), now, [&slot] {
      return slot.active_scan ? restart_scan_stream(*slot.active_scan) : std::optional<std::string>();
    });
    if (roll != nullptr) arm_auto_stop(slot, *roll, now, state.run.repaint);

    // The heat maps are read again once detection or the infrared map is done.
    const defects::DustWorkerState dust = slot.dust();
    const InfraredMapState infrared = slot.infrared_map();
    const bool dust_done = dust == defects::DustWorkerState::finished && slot.last_dust_state != dust;
    const bool infrared_done = infrared == InfraredMapState::written && slot.last_infrared_state != infrared;
    if (roll != nullptr && (dust_done || infrared_done)) roll->heat_maps_open = false;
    slot.last_dust_state = dust;
    slot.last_infrared_state = infrared;
    retry_refused_infrared_map(slot, roll, now, state.run.repaint);
    follow_remade_infrared_map(slot, roll);
    if (retry_refused_end_cut(slot, now, state.run.repaint))
      renew_listed_roll(state.library_rolls, slot.roll_folder, nullptr, state.roll_previews, state.run.repaint);

    if (ready_to_complete(slot, roll)) {
      slot.finished_at = monotonic_now(state.run.clock);
      slot.finished_frame_count = 0;
      if (roll != nullptr) {
        slot.finished_frame_count = static_cast<uint64_t>(std::count_if(
            roll->frames.begin(), roll->frames.end(), [](const pipeline::FrameSpan& f) { return f.number != 0; }));
      }
      slot.finished_dust_state = dust;
      // The dust maps are written by now.
      renew_listed_roll(state.library_rolls, slot.roll_folder, nullptr, state.roll_previews, state.run.repaint);
      close_idle_rolls(state, slot.roll_id);
    }
    run_auto_stop_prompt(parts, i, now);
    hold_end_of_film_cut(parts, i);
  }

  if (state.current_roll) {
    if (const RollSession* current = open_roll_by_id(state.run.rolls, *state.current_roll)) {
      for (ScanSlot& slot : state.run.running.scans) {
        if (slot.finished_at && same_folder(slot.roll_folder, current->folder)) slot.viewed = true;
      }
    }
  }

  for (ScanSlot& slot : state.run.running.scans) {
    if (slot.finished_at && slot.dismissed && slot.finish_thread.joinable()) slot.finish_thread.join();
  }
  std::erase_if(state.run.running.scans, [](const ScanSlot& s) { return s.finished_at && s.dismissed; });
}

}  // namespace ostrel::gui
