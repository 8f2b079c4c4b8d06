/*
 * Turns a scan's slot and its roll into what the card shows: a state, colours and texts, without
 * drawing anything. card_roll finds the open roll by its folder, scan_card_state reduces slot and
 * roll to one state, and scan_card_look and scan_card_text work out the rest. The look takes that
 * state as an argument, while the text reads slot and roll itself. Nothing is kept between calls,
 * so a result holds for the data as it stood at the call. A null roll is accepted wherever the
 * roll comes as a pointer.
 */
#include "gui/scan/run/scan_card.h"

#include "base/platform.h"
#include "base/text.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/detection_estimate.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

constexpr CardColour finishing_colour{120, 170, 230};
// draw_card in scan_card_view.cpp writes the same three values for the text of a new card, so a
// change here needs one there to keep border and text alike.
constexpr CardColour dark_green{24, 44, 28};
constexpr CardColour light_green{184, 220, 186};
constexpr CardColour alarm_red{220, 80, 80};
constexpr CardColour amber{220, 180, 60};
constexpr CardColour good_green{120, 200, 120};
constexpr CardColour failed_red{220, 120, 120};

CardColour mix(const CardColour& c, float k) {
  CardColour out{};
  for (size_t i = 0; i < 3; ++i) {
    const float v = static_cast<float>(c[i]) * k + 42.0f * (1.0f - k) + 0.5f;
    out[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(v), 0, 255));
  }
  return out;
}

// Darkens a line's colour so that it reads on the light green fill of a new card: amber {220, 180,
// 60} becomes {110, 90, 30}.
CardColour halved(const CardColour& c) {
  return {static_cast<uint8_t>(c[0] / 2), static_cast<uint8_t>(c[1] / 2), static_cast<uint8_t>(c[2] / 2)};
}

// The scan's files could not go on (their disk failed, or their library
// went away): the scan was stopped short of its film.
bool files_stopped(const ScanSlot& slot) { return slot.output_failed || slot.library_lost; }

// A frame whose number is 0 is left out of the count on the card.
uint64_t numbered_frames(const RollSession& roll) {
  return static_cast<uint64_t>(std::count_if(roll.frames.begin(), roll.frames.end(),
                                             [](const pipeline::FrameSpan& f) { return f.number != 0; }));
}

}  // namespace

std::string_view scan_card_word(ScanCardState state) {
  switch (state) {
    case ScanCardState::FinishingFlushing: return "Finishing: flushing";
    case ScanCardState::FinishingFinalDetection: return "Finishing: final detection";
    case ScanCardState::FinishingDustDetection: return "Finishing: dust detection";
    case ScanCardState::Scanning: return "Scanning";
    case ScanCardState::Paused: return "Paused";
    case ScanCardState::Done: return "Done";
    case ScanCardState::Stopped: return "Stopped";
    case ScanCardState::Unsaved: return "Not saved";
  }
  // Reached just for a value outside the enumerators, such as 5, which the enum skips. The switch
  // has no default, so a compiler that checks enum switches can point out a state added without a
  // word.
  return "Done";
}

CardColour scan_card_accent(ScanCardState state) {
  switch (state) {
    case ScanCardState::Scanning: return good_green;
    case ScanCardState::Paused: return amber;
    case ScanCardState::Done: return {140, 140, 140};
    case ScanCardState::Stopped: return alarm_red;
    case ScanCardState::Unsaved: return amber;
    default: return finishing_colour;
  }
}

bool roll_detection_busy(const RollSession* roll) {
  // The null test must come first, as the rest reads through the pointer. frame_detection_running
  // is a pointer too and has to be set on a roll passed here.
  return roll != nullptr &&
         (roll->final_detection_due || roll->frame_detection_running->load() || roll->detection_job.has_value());
}

bool roll_unsaved(const RollSession* roll) { return roll != nullptr && roll->save_failure.has_value(); }

std::string roll_unsaved_text(const RollSession& roll) {
  return fmt::format(
      "Not saved: this roll's frames and changes could not be written ({}). They are written by themselves once its "
      "folder takes them again.",
      roll.save_failure.value_or("its folder refuses them"));
}

// Works from the end backwards: the word for an ended scan is settled first, then returned at once
// for a finished one, and otherwise held until capture, frame detection and dust work are seen to
// be over.
ScanCardState scan_card_state(const ScanSlot& slot, const RollSession* roll) {
  // A scan a failure ended is no finished roll, whatever is left to finish;
  // nor is one whose roll could not be saved.
  ScanCardState ended = ScanCardState::Done;
  // Failure is tested before unsaved, so a scan that is both reads Stopped.
  if (stopped_by_failure(slot)) ended = ScanCardState::Stopped;
  else if (roll_unsaved(roll) || infrared_map_unsaved(slot)) ended = ScanCardState::Unsaved;
  // From here finished_at decides alone: work still running on the roll no longer changes the
  // word.
  if (slot.finished_at) return ended;
  // Each run state other than Running reads Paused, both Held and PausedForMemory; scan_card_text
  // tells those two apart in its warnings.
  if (slot.active_scan)
    return slot.active_scan->run_state == ScanRunState::Running ? ScanCardState::Scanning : ScanCardState::Paused;
  // No detection job is kept on a slot yet: the dust state alone tells.
  const bool dust = slot.dust() == defects::DustWorkerState::running;
  const bool detecting = roll_detection_busy(roll);
  if (dust) {
    // Dust detection is named just when it is the last work left. With the roll finalised but
    // frames still being detected the word is final detection, and before the roll is finalised it
    // is flushing.
    if (slot.finalised && !detecting) return ScanCardState::FinishingDustDetection;
    return slot.finalised ? ScanCardState::FinishingFinalDetection : ScanCardState::FinishingFlushing;
  }
  // The dust worker is not running here. An infrared map still being written borrows the dust
  // detection word; without one the scan already reads as ended, although finished_at is not set
  // yet.
  if (slot.finalised && !detecting)
    return slot.infrared_map() == InfraredMapState::writing ? ScanCardState::FinishingDustDetection : ended;
  return slot.finalised ? ScanCardState::FinishingFinalDetection : ScanCardState::FinishingFlushing;
}

// The first branch that fits decides the colours: new, then in trouble, then still going or
// unsaved, then plain grey. A notice or a disconnection therefore does not redden a new card until
// it has been viewed, whereas stopped files do at once, as they keep it from being new.
CardLook scan_card_look(const ScanSlot& slot, ScanCardState state, bool on_screen) {
  // The share of the accent in the fill: the card on screen is tinted more strongly than the
  // others.
  const float k = on_screen ? 0.32f : 0.18f;
  CardLook look;
  look.border_width = on_screen ? 2.0f : 1.0f;
  // A scan whose files could not go on stays red, done or not, until it is
  // dismissed: it is no finished roll. Nor is one whose roll is not saved.
  look.new_card =
      slot.finished_at.has_value() && !slot.viewed && !files_stopped(slot) && state != ScanCardState::Unsaved;
  if (look.new_card) {
    look.border = dark_green;
    look.fill = light_green;
  } else if (slot.notice || slot.disconnected || files_stopped(slot)) {
    look.border = alarm_red;
    look.fill = mix(alarm_red, k);
  } else if (!slot.finished_at || state == ScanCardState::Unsaved) {
    // An unsaved scan comes here even when finished, so it keeps its amber whether or not it was
    // viewed.
    look.border = scan_card_accent(state);
    look.fill = mix(look.border, k);
  } else {
    look.border = {58, 58, 58};
    look.fill = {42, 42, 42};
  }
  return look;
}

// Builds the texts afresh from slot and roll. Both listed pointers may be null, and the details
// then simply have fewer parts. Adding to the warnings has an effect beyond the text:
// scan_card_folded folds a finished card just when the list is empty.
CardText scan_card_text(const ScanSlot& slot, const RollSession* roll, std::chrono::steady_clock::time_point now,
                        const SessionJson* listed, const pipeline::DustMapReach* listed_reach) {
  CardText text;
  std::vector<std::string> parts;
  // The open roll's record wins over the listed one, and there may be none at all.
  const SessionJson* record = roll != nullptr ? &roll->session : listed;
  if (record != nullptr && record->film) {
    const FilmSnapshot& film = *record->film;
    std::string named = join_present({film.manufacturer, film.series, film.speed_design}, " ");
    if (!named.empty()) parts.push_back(std::move(named));
  }
  if (record != nullptr) {
    const std::string_view name = trim_blanks(record->scan.name);
    if (!name.empty()) parts.emplace_back(name);
    const std::string_view twin = trim_blanks(record->scan.twin_check);
    if (!twin.empty()) parts.push_back(fmt::format("Twin check {}", twin));
  }
  // A finished scan shows the count stored at its end, except a picked-up one whose roll is open,
  // which is counted from the roll's frames. An unfinished scan without an open roll shows 0.
  const bool counted = slot.finished_at && !(slot.picked_up && roll != nullptr);
  const uint64_t frames = counted ? slot.finished_frame_count : (roll != nullptr ? numbered_frames(*roll) : 0);
  parts.push_back(fmt::format("{} frame{}", frames, frames == 1 ? "" : "s"));
  // The duration runs with now until the scan finishes and then stands still. It is held at zero
  // should the start lie after the end.
  const auto end = slot.finished_at.value_or(now);
  const double seconds = std::max(0.0, std::chrono::duration<double>(end - slot.started_at).count());
  parts.push_back(format_duration_secs(seconds));
  // The separator goes before each part but the first, for example "Twin check 12 · 1 frame".
  for (size_t i = 0; i < parts.size(); ++i) text.details += (i == 0 ? "" : " · ") + parts[i];

  const bool new_card = slot.finished_at.has_value() && !slot.viewed && !files_stopped(slot) && !roll_unsaved(roll) &&
                        !infrared_map_unsaved(slot);
  const auto shade = [new_card](CardColour c) { return new_card ? halved(c) : c; };
  // After the finish the state stored on the slot counts, not the one the worker reports.
  const defects::DustWorkerState dust = slot.finished_at ? slot.finished_dust_state : slot.dust();
  const bool capturing = slot.active_scan.has_value();
  if (dust == defects::DustWorkerState::running) {
    std::string line = "Dust detection: running…";
    std::optional<std::string> left;
    if (roll != nullptr) left = detection_estimate_text(estimate_dust_tiles_left(detection_card_of(slot), *roll, now));
    // Writing the heatmap beats the estimate, and the estimate beats the waiting line. Waiting is
    // shown just with an open roll whose capture is over; in the remaining cases the plain running
    // line stays.
    if (slot.heatmap_writing->load()) line = "Dust detection: writing the heatmap…";
    else if (left) line = *left;
    else if (roll != nullptr && !capturing) line = "Dust detection: waiting for the last frames…";
    text.dust = CardLine{line, shade(amber)};
  } else if (dust == defects::DustWorkerState::finished) {
    text.dust = CardLine{"Dust detection: complete", shade(good_green)};
  } else if (dust == defects::DustWorkerState::failed) {
    text.dust = CardLine{"Dust detection: failed", shade(failed_red)};
  } else if (dust == defects::DustWorkerState::unsupported) {
    text.dust = CardLine{"Dust detection: unavailable on this computer", shade(failed_red)};
  }

  if (slot.infrared) {
    const InfraredMapState ir = slot.infrared_map();
    // The map as its files stand, once the scan's files are complete: what
    // the scan's end left of it may have been made again since.
    const pipeline::DustMapReach* reach = roll != nullptr && roll->dust_map_reach ? &*roll->dust_map_reach
                                          : roll == nullptr                       ? listed_reach
                                                                                  : nullptr;
    // The listed reach stands in just for a closed roll; an open roll without a reach leaves the
    // pointer null. For a closed roll lacking a record or a reach the gaps stay empty because
    // nothing is known, so map_whole asks for a mapped reach as well.
    pipeline::DustMapGaps gaps;
    if (roll != nullptr) gaps = roll_dust_gaps(*roll);
    else if (listed != nullptr && reach != nullptr) gaps = record_dust_gaps(*listed, *reach);
    const bool map_whole = reach != nullptr && reach->mapped && gaps.empty();
    // The order matters: writing hides the other outcomes, and a map found whole on a finalised
    // roll reads complete even if the slot's state is failed. The "not made yet" line needs gaps
    // that are all unmapped, with none unkept.
    if (ir == InfraredMapState::writing) {
      text.infrared = CardLine{
          capturing ? "Infrared dust map: being made as the roll scans" : "Infrared dust map: writing the last of it…",
          shade(amber)};
    } else if (ir == InfraredMapState::written || (slot.finalised && map_whole)) {
      text.infrared = CardLine{"Infrared dust map: complete", shade(good_green)};
    } else if (infrared_map_unsaved(slot)) {
      text.infrared = CardLine{
          "Infrared dust map: not saved yet, as its file could not be written; it is made again from the infrared "
          "frames once the roll's folder takes it",
          shade(failed_red)};
    } else if (gaps.unkept.empty() && !gaps.unmapped.empty()) {
      text.infrared = CardLine{"Infrared dust map: not made yet from the infrared frames the scan kept", shade(amber)};
    } else if (ir == InfraredMapState::failed) {
      text.infrared = CardLine{"Infrared dust map: the infrared frames could not be written", shade(failed_red)};
    }
    // Gaps are held back while the map is being written, as the part still to come may close them.
    if (ir != InfraredMapState::writing)
      for (std::string& sentence : dust_gap_sentences(gaps)) text.warnings.push_back(std::move(sentence));
  }

  if (slot.active_scan) {
    if (slot.active_scan->run_state == ScanRunState::Held) text.warnings.emplace_back("Paused");
    if (slot.active_scan->run_state == ScanRunState::PausedForMemory)
      text.warnings.push_back(fmt::format("Paused: {}", format_low_memory_note(slot.active_scan->paused_free_bytes)));
  }
  if (slot.lost_restarts > 0)
    text.warnings.push_back(fmt::format(
        "Frames were lost on the way from the scanner {} time(s); the stream was restarted. Check the seams, as a few "
        "mm of film may be missing at each restart",
        slot.lost_restarts));
  if (slot.silent_restarts > 0)
    text.warnings.push_back(fmt::format("The scanner stopped sending images {} time(s); its stream was started again",
                                        slot.silent_restarts));
  // A Zero that does not match the film: a channel clipped, or the base far
  // brighter or darker than the Zero expects.
  if (roll != nullptr) {
    if (const std::optional<FilmBaseCheck>& check = roll_base_slot(*roll).check) {
      // An empty reading means there is nothing to warn of, so no blank line is added.
      if (std::string reading = legacy::film_base_reading_text(film_base_reading(*check)); !reading.empty())
        text.warnings.push_back(std::move(reading));
    }
  }
  if (slot.disconnected) text.warnings.emplace_back(scanner_disconnected_stop_text);
  if (slot.notice) text.warnings.push_back(*slot.notice);
  if (roll_unsaved(roll)) text.warnings.push_back(roll_unsaved_text(*roll));
  return text;
}

// Returns a pointer into rolls, or null when no open roll has the slot's folder. It must not be
// kept past a change to the vector.
const RollSession* card_roll(const std::vector<RollSession>& rolls, std::optional<uint64_t> current_roll,
                             const ScanSlot& slot) {
  // Compares the paths as text, without asking the disk: "a/./b" equals "a/b", but a symbolic link
  // is not followed.
  const auto same = [&](const RollSession& r) {
    return r.folder.lexically_normal() == slot.roll_folder.lexically_normal();
  };
  // The current roll must match by folder as well as by id, otherwise a card would show whichever
  // roll happens to be on screen.
  if (current_roll) {
    for (const RollSession& r : rolls) {
      if (r.id == *current_roll && same(r)) return &r;
    }
  }
  for (const RollSession& r : rolls) {
    if (same(r)) return &r;
  }
  return nullptr;
}

}  // namespace ostrel::gui
