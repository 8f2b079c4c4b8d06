/*
 * Decides whether a scan may start and turns a press into work for later. The film choice picks
 * the path: Auto leaves a pending film-base search, slide film takes its pulses from the scanner's
 * flat field, and a database film brings its own. The last two end as one StartScan in
 * `pane_actions`, unless the exposure or the film is not there.
 */
#include "gui/scan/pane/start_scanning.h"

#include "base/log.h"
#include "gui/scan/pane/scanner_lists.h"
#include "pipeline/control/control_operations.h"

#include <fmt/format.h>

namespace ostrel::gui {
namespace {

// The pointer leads into `films.entries`, so it holds only until that list changes.
const FilmEntry* chosen_film(const ScanPaneState& pane, const FilmDb& films) {
  const auto index = pane.film_choice.film_index();
  if (!index || *index >= films.entries.size()) return nullptr;
  return &films.entries[*index];
}

// True when all three pulses are set, not when they are zero: pulses of 120, 0 and 90 make the
// film not zeroed.
bool zeroed(const FilmEntry& film) { return film.pulse_us[0] != 0 && film.pulse_us[1] != 0 && film.pulse_us[2] != 0; }

bool film_choice_allows(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts) {
  if (pane.film_choice.is_auto()) return true;
  if (pane.film_choice.is_slide()) {
    return facts.identity && slide_exposure(facts, pane.film_choice.is_bw_slide()).has_value();
  }
  const FilmEntry* film = chosen_film(pane, films);
  return film != nullptr && zeroed(*film);
}

// Copies field by field, so a field added to FilmEntry reaches the scan only when it is added here
// too.
FilmSnapshot snapshot_of(const FilmEntry& e) {
  FilmSnapshot s;
  s.id = e.id;
  s.manufacturer = e.manufacturer;
  s.series = e.series;
  s.speed_design = e.speed_design;
  s.speed_shot = e.speed_shot;
  s.developer = e.developer;
  s.notes = e.notes;
  s.process = e.process;
  s.pulse_us = e.pulse_us;
  s.backlight_r = e.backlight_r;
  s.backlight_g = e.backlight_g;
  s.backlight_b = e.backlight_b;
  s.trichrome = e.trichrome;
  s.zero_gain_mdb = e.zero_gain_mdb;
  return s;
}

}  // namespace

std::string scan_limit_message() {
  return fmt::format("No more than {} scan{} at a time", scan_limit, scan_limit == 1 ? "" : "s");
}

std::string unusable_scanner_line(std::string_view reason) {
  return fmt::format("This scanner cannot be used: {}.", reason);
}

std::optional<LedPulses> slide_exposure(const SelectedScannerFacts& facts, bool black_and_white) {
  if (facts.calibration == nullptr || !facts.calibration->record || !facts.calibration->record->uniformity) {
    return std::nullopt;
  }
  return pipeline::slide_pulses_from_flat_field(facts.calibration->record->uniformity->pulse_us, black_and_white);
}

bool film_not_zeroed(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts) {
  const FilmEntry* film = chosen_film(pane, films);
  return facts.identity && film != nullptr && !zeroed(*film);
}

bool start_scanning_enabled(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts) {
  // Two forms mean usable: no pointer to a reason at all, or a pointer to an empty one.
  const bool usable = facts.unusable_reason == nullptr || !facts.unusable_reason->has_value();
  return !facts.busy && facts.running_scans < scan_limit && !facts.usb_buffer_warning && !pane.scanner_list.empty() &&
         usable && facts.usb_fast_enough && film_choice_allows(pane, films, facts);
}

bool calibrate_enabled(const ScanPaneState& pane, const SelectedScannerFacts& facts) {
  return !facts.busy && !pane.scanner_list.empty();
}

void press_start_scanning(const ScanPaneParts& parts, const SelectedScannerFacts& facts) {
  parts.status.reset();
  if (!facts.identity) {
    parts.status = std::string(no_scanner_selected_text);
    return;
  }
  const scanners::ScannerUuid uuid = *facts.identity;
  const std::string key = scanners::uuid_key(uuid);
  const std::string name = scanner_display_name(parts.pane, uuid);
  const bool lint = parts.pane.lint_during_scan && dust_detection_usable(parts.dust);

  // Built before the branches because both need it: Auto stores it as it is, the others make their
  // request from it.
  const AutoBaseStart press{uuid, key, name, lint, parts.pane.keep_infrared, parts.pane.auto_stop};
  if (parts.pane.film_choice.is_auto()) {
    parts.tasks.pending_auto_base = press;
    // The name can come from the scanner's serial, so it is escaped before it reaches the log.
    OSTREL_INFO("ostrel", "[scan] {} waits for the automatic film-base search", log::escape_outside_text(name));
    return;
  }

  ScanRequest request = scan_request_for(press);
  if (parts.pane.film_choice.is_slide()) {
    const bool bw = parts.pane.film_choice.is_bw_slide();
    const auto exposure = slide_exposure(facts, bw);
    // The button's rule asks for the same exposure, but the press checks again and gives up with a
    // message rather than queue a scan without pulses.
    if (!exposure) {
      parts.status.emplace(no_slide_exposure_text);
      return;
    }
    request.film = slide_film_preset(bw, *exposure);
    request.pulses = *exposure;
    request.capture_kind = bw ? scanners::CaptureKind::bw_hdr8 : scanners::CaptureKind::colour_hdr;
    request.base_level = slide_base_level;
  } else {
    const FilmEntry* film = chosen_film(parts.pane, parts.films);
    if (film == nullptr) return;  // "New…" lasts one frame and starts nothing
    request.film = snapshot_of(*film);
    request.pulses = film->pulse_us;
    request.capture_kind = capture_kind_for_process(film->process);
  }
  parts.pane.pane_actions.emplace_back(StartScan{std::move(request)});
}

void press_calibrate(ScannerTasksState& tasks, const SelectedScannerFacts& facts) {
  if (!facts.identity) return;
  // A flat field that loads is not enough: `holds_no_flat_field` still sends the press to the
  // flat-field dialog.
  if (facts.calibration != nullptr && facts.calibration->flat_field_loads && !facts.holds_no_flat_field) {
    tasks.rotation_dialog = *facts.identity;
  } else {
    tasks.flat_field_dialog = FlatFieldDialog{*facts.identity, false};
  }
}

std::optional<std::string> start_status_line(const SelectedScannerFacts& facts) {
  // Busy comes before the limit, so a busy scanner shows its own state even while two scans run.
  if (facts.busy) return fmt::format("The scanner is {}", busy_word(*facts.busy));
  if (facts.running_scans >= scan_limit) return scan_limit_message();
  return std::nullopt;
}

}  // namespace ostrel::gui
