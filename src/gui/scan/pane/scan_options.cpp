/*
 * Draws the scan option ticks and the re-detection row, and decides whether infrared can be chosen
 * for the current film. infrared_available and infrared_unavailable_text branch over the same film
 * choice, so a new kind of choice has to be handled in both. Nothing is kept here between frames:
 * ticks go into the pane's state, and the re-detection button only raises the caller's flag.
 */
#include "gui/scan/pane/scan_options.h"

#include "gui/roll/roll_session.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

const ImVec4 red(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);

constexpr const char* dust_unavailable_text = "Dust detection is unavailable on this computer";
constexpr const char* infrared_hover =
    "Keep the scan's infrared frames and make a dust map from them. Infrared shows the dust and not the picture";
constexpr const char* redetect_hover = "Re-detect every frame's position on this scan, at the Aspect chosen above";
constexpr const char* compacted_text =
    "This scan was trimmed to its frames; there is nothing between them left to detect";

void disabled_note(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text_wrapped(s);
  ImGui::PopStyleColor();
}

}  // namespace

bool infrared_available(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts) {
  const FilmChoice& choice = pane.film_choice;
  if (auto i = choice.film_index()) {
    // The choice holds an index into the list, so one past the end counts as no infrared instead
    // of being read.
    if (*i >= films.entries.size()) return false;
    const FilmEntry& f = films.entries[*i];
    // Both conditions are needed: a black-and-white film stays without infrared even if its entry
    // holds a fourth pulse.
    return (f.process == FilmProcess::c41 || f.process == FilmProcess::e6) && f.pulse_us[3] != 0;
  }
  // Auto has no stored pulses to look at, so the film type alone decides.
  if (choice.is_auto()) return pane.film_pane.auto_film_type != AutoFilmType::black_and_white;
  // The slide exposure is worked out from the selected scanner's facts, so without an identity a
  // slide choice falls through to false.
  if (choice.is_slide() && facts.identity) {
    const auto exposure = slide_exposure(facts, choice.is_bw_slide());
    return exposure && (*exposure)[3] != 0;
  }
  return false;
}

std::string_view infrared_unavailable_text(const ScanPaneState& pane, const FilmDb& films) {
  constexpr std::string_view silver = "Black-and-white film has no infrared frame, as silver blocks infrared.";
  const FilmChoice& choice = pane.film_choice;
  if (choice.code == FilmChoice::colour_slide_code)
    return "This scanner's calibration has no infrared pulse: calibrate it again with the gate empty.";
  if (choice.is_bw_slide()) return silver;
  // The empty text belongs to the Auto types for which infrared_available is true, where
  // draw_scan_options draws no note.
  if (choice.is_auto()) return pane.film_pane.auto_film_type == AutoFilmType::black_and_white ? silver : "";
  // Zeroing a black-and-white film again cannot give it an infrared pulse,
  // so only a colour film is sent back to its Zero.
  if (auto i = choice.film_index(); i && *i < films.entries.size()) {
    const FilmProcess process = films.entries[*i].process;
    if (process == FilmProcess::bw || process == FilmProcess::bw_reversal) return silver;
    return "This film has no infrared pulse: edit the film and Zero it again with clear base in the gate.";
  }
  // Reached by a choice that is neither slide, Auto nor a film in the list, including an index
  // past its end.
  return "Choose a film to keep its infrared frames.";
}

void draw_scan_options(ScanPaneState& pane, const DustDetectionGate& dust, const FilmDb& films,
                       const SelectedScannerFacts& facts) {
  ImGui::Spacing();
  if (dust.switch_on) {
    const bool usable = dust_detection_usable(dust);
    const bool passed = dust.preflight.kind == DustPreflight::Kind::supported;
    // `passed` picks only the hover text, while `usable` decides whether the box can be ticked and
    // whether the note appears. A missing reason leaves the text after "Pre-flight: " empty.
    const std::string hover = passed ? fmt::format("Run dust and scratch detection during the scan\nPre-flight: {}",
                                                   dust.preflight.reason.value_or(""))
                                     : std::string(dust_unavailable_text);
    ui::checkbox("Lint", pane.lint_during_scan, usable, hover.c_str());
    if (!usable) disabled_note(dust_unavailable_text);
  }
  const bool infrared = infrared_available(pane, films, facts);
  // The tick shows the stored choice only while infrared is possible, and
  // only a click changes what is stored.
  bool shown = pane.keep_infrared && infrared;
  // With a stored tick, changing to a black-and-white film shows the box empty but leaves
  // keep_infrared true, so the tick returns with the next film that has infrared.
  if (ui::checkbox("Infrared", shown, infrared, infrared_hover)) pane.keep_infrared = shown;
  if (!infrared) disabled_note(infrared_unavailable_text(pane, films));
  ui::checkbox("Auto stop", pane.auto_stop, true, "End the scan when no more frames appear");
}

void draw_redetect_row(const RunningScans& running, bool& redetect_dialog_open, const RollSession* roll) {
  // The null test has to come first, as the scan lookup reads the roll's id.
  if (roll == nullptr || roll_is_scanning(running.scans, roll->id)) return;
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Separator();
  const bool compacted = roll->session.scan.compacted;
  // A compacted roll keeps its button, disabled, with the reason both as hover text and as a note
  // below.
  if (ui::button("Re-run frame detection", ImVec2(0, 0), !compacted, compacted ? compacted_text : redetect_hover)) {
    redetect_dialog_open = true;
  }
  if (compacted) disabled_note(compacted_text);
  // Kept by the roll until a detection succeeds.
  if (roll->redetect_error && !roll->redetect_error->empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, red);
    ui::text_wrapped(*roll->redetect_error);
    ImGui::PopStyleColor();
  } else if (roll->redetect_note) {
    // An error that is set but empty also gets here, so only an error with text hides the note.
    ui::text_wrapped(*roll->redetect_note);
  }
}

}  // namespace ostrel::gui
