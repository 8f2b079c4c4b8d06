/*
 * Draws one frame of the pane from state held elsewhere. draw_scan_pane polls the scanner tasks
 * and starts a pending film-base search, then works out the selected scanner's facts once and
 * hands that snapshot to the rows. The rows write choices back into the pane and task state, so
 * the facts reflect a click from the next frame on. The pane's scanner lists run in parallel and
 * are joined by index, so a selected index is checked against a list's size before that list is
 * read with it.
 */
#include "gui/scan/pane/scan_pane.h"


#include "gui/scan/pane/aspect_rows.h"
#include "gui/scan/pane/emulated_film_row.h"
#include "gui/scan/pane/film_rows.h"
#include "gui/scan/pane/scan_options.h"
#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/scan/software/update_offer.h"
#include "gui/scan/tasks/auto_film_base.h"
#include "gui/scan/tasks/calibration_dialogs.h"
#include "gui/scan/tasks/eject_row.h"
#include "gui/scan/tasks/scanner_tasks.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

// ImVec4 takes channels from 0 to 1, so the 8-bit values are divided by 255: 80 / 255 is about
// 0.31.
const ImVec4 red(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);
const ImVec4 amber(1.0f, 200 / 255.0f, 0.0f, 1.0f);
const ImVec4 amber_muted(220 / 255.0f, 180 / 255.0f, 60 / 255.0f, 1.0f);
constexpr std::string_view no_scanners_text = "No scanners found";
constexpr std::string_view recalibrate_hover_text =
    "Measure the scanner's flat field and its sensor's rotation again. The flat field is worth measuring again when "
    "dust has settled inside the scanner";

void section_heading(std::string_view s) { strong_text(s, 15.0f); }

// A disabled Re-calibrate says why, as the disabled Eject does.
std::string recalibrate_hover(const SelectedScannerFacts& facts) {
  // The same two facts disable the button in draw_scanner_section, so the two places must change
  // together. Busy is tested first and is the reason given when both hold.
  if (facts.busy) return fmt::format("Not while the scanner is busy ({})", busy_word(*facts.busy));
  if (facts.software_outdated) return "Update the scanner's software first: the calibration is measured with it";
  return std::string(recalibrate_hover_text);
}

// Lines and messages wrap at the pane's edge.
void coloured_text(std::string_view s, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ui::text_wrapped(s);
  ImGui::PopStyleColor();
}

void muted_text(std::string_view s) { coloured_text(s, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)); }

// A label of the details grid, kept on one line.
void muted_label(std::string_view s) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text(s);
  ImGui::PopStyleColor();
}

// Cuts a time text to its date: "2031-04-05T10:20:30Z" gives "2031-04-05". A shorter text stays
// whole, and none stays none.
std::optional<std::string> first_ten(const std::optional<std::string>& time) {
  if (!time) return std::nullopt;
  return time->substr(0, std::min<size_t>(10, time->size()));
}

void draw_scanner_list(const ScanPaneParts& parts, float width) {
  // scanner_entry_text reads both lists unchecked, so the shorter one sets the limit: three keys
  // and two names give two entries.
  const size_t entries = std::min(parts.pane.scanner_keys.size(), parts.pane.scanner_names.size());
  const auto selected = static_cast<size_t>(parts.pane.selected_scanner);
  const std::string preview = selected < entries ? scanner_entry_text(parts.pane, parts.running, parts.tasks, selected)
                                                 : std::string(no_scanners_text);
  if (!ui::begin_combo("##scanner", preview, width)) return;
  for (size_t i = 0; i < entries; ++i) {
    // ImGui hides what follows "##" but counts it in the widget's ID, so two scanners showing the
    // same text stay separate entries.
    const std::string label =
        fmt::format("{}##scanner{}", scanner_entry_text(parts.pane, parts.running, parts.tasks, i), i);
    if (ui::selectable(label.c_str(), i == selected) && i != selected) {
      parts.pane.selected_scanner = i;
      parts.status.reset();  // a message about the scanner left behind
    }
  }
  ImGui::EndCombo();
}

void draw_details_grid(const std::vector<DetailsRow>& rows) {
  // EndTable may be called only after a BeginTable that returned true, so both ways out come
  // before it.
  if (rows.empty() || !ImGui::BeginTable("##scanner_details", 2)) return;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (const DetailsRow& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    muted_label(row.label);
    ImGui::TableNextColumn();
    ui::text(row.value);
  }
  ImGui::EndTable();
}

void draw_scanner_section(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  ImGui::Spacing();
  section_heading("Scanner");
  draw_scanner_list(parts, width);
  const auto selected = static_cast<size_t>(parts.pane.selected_scanner);
  if (selected >= parts.pane.scanner_keys.size()) return;
  // A date the scanner itself no longer bears out, or one of a flat field
  // that does not load, is not shown.
  const bool calibrated = facts.calibration != nullptr && facts.calibration->flat_field_loads && !facts.holds_no_flat_field;
  // A null record only leaves out the "Calibrated" row; the other details are still listed. The
  // pointer is borrowed from the cached view and used just for the call below.
  const Calibration* cached = calibrated ? facts.calibration->record.get() : nullptr;
  draw_details_grid(scanner_details_rows(parts.pane, cached));
  if (selected >= parts.pane.scanner_infos.size() || !parts.pane.scanner_infos[selected])
    muted_text("No factory record");
  // A scanner that needs calibration gets the Calibrate button of the start section instead.
  // needs_calibration also stays false when there is no identity, so the identity is tested before
  // it is dereferenced.
  if (!facts.needs_calibration && facts.identity) {
    const bool enabled = !facts.busy && !facts.software_outdated;
    if (ui::button("Re-calibrate", ImVec2(0, 0), enabled, recalibrate_hover(facts).c_str())) {
      parts.status.reset();
      parts.tasks.flat_field_dialog = FlatFieldDialog{*facts.identity, true};
    }
    ImGui::Dummy(ImVec2(0, 4));
  }
}

// The order of the returns is the order of precedence: the update row, an outdated scanner, a
// running task, then one button with its status line. The two warnings are drawn before them all,
// so they stay visible whichever is shown.
void draw_start_section(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  if (film_not_zeroed(parts.pane, parts.films, facts)) coloured_text(not_zeroed_text, amber_muted);
  if (facts.usb_buffer_warning) coloured_text(*facts.usb_buffer_warning, amber);
  if (draw_software_update_row(parts.tasks, parts.pane, facts, width)) return;
  // An outdated scanner is offered its software update in this place.
  if (facts.software_outdated) return;
  // A running task takes the place of the buttons; a calibration before a
  // film-base search.
  if (facts.identity && (draw_calibration_rows(parts.tasks, *facts.identity, width) ||
                         draw_auto_base_rows(parts.tasks, *facts.identity, width))) {
    return;
  }
  // Calibrate takes the place of Start Scanning, so this section offers no scan until the facts
  // count the scanner as calibrated.
  if (facts.needs_calibration) {
    if (ui::amber_button("Calibrate", ImVec2(width, 0), calibrate_enabled(parts.pane, facts),
                         std::string(calibrate_hover_text).c_str()))
      press_calibrate(parts.tasks, facts);
  } else if (ui::button("Start Scanning", ImVec2(width, 0), start_scanning_enabled(parts.pane, parts.films, facts))) {
    press_start_scanning(parts, facts);
  }
  if (auto line = start_status_line(facts)) muted_text(*line);
}

void draw_status_lines(const ScanPaneParts& parts, const SelectedScannerFacts& facts) {
  // A null pointer means that the selection has no list entry; an empty optional behind it means
  // that the entry gives no reason against use.
  if (facts.unusable_reason != nullptr && facts.unusable_reason->has_value()) {
    coloured_text(unusable_scanner_line(**facts.unusable_reason), red);
  }
  const auto selected = static_cast<size_t>(parts.pane.selected_scanner);
  if (selected < parts.pane.scanner_link_flags.size() && !parts.pane.scanner_link_flags[selected]) {
    coloured_text(slow_link_text, red);
  }
  if (auto line = software_status_line(parts.pane, parts.tasks)) muted_text(*line);
  // Gathers only the note's failure and the status message. The unusable and slow-link lines above
  // are left out, so they never cause a scroll.
  std::string failures;
  if (facts.note != nullptr && facts.note->failure_message) {
    coloured_text(*facts.note->failure_message, red);
    failures = *facts.note->failure_message;
  }
  if (parts.status) {
    coloured_text(*parts.status, red);
    failures += "\n" + *parts.status;
  }
  // A failure that has just come is scrolled into view, whole, once; the
  // photographer may scroll away from it afterwards.
  if (failures != parts.pane.failure_lines_in_view) {
    // Scrolls to the current cursor position, with 1.0 placing it at the window's bottom, so this
    // has to come after the failure lines are drawn.
    if (!failures.empty()) ImGui::SetScrollHereY(1.0f);
    // Stored even when empty, so a failure that clears and later returns with the same words is
    // scrolled to again.
    parts.pane.failure_lines_in_view = failures;
  }
}

}  // namespace

std::vector<DetailsRow> scanner_details_rows(const ScanPaneState& pane, const Calibration* cached) {
  std::vector<DetailsRow> rows;
  const auto i = static_cast<size_t>(pane.selected_scanner);
  if (i >= pane.scanner_keys.size()) return rows;
  // Null both when the record list is shorter than the key list and when the entry holds no
  // record, so the rows below need a single test.
  const scanners::FactoryRecord* factory =
      i < pane.scanner_infos.size() && pane.scanner_infos[i] ? &*pane.scanner_infos[i] : nullptr;
  if (factory != nullptr) {
    if (auto written = first_ten(factory->written)) rows.push_back({"Commissioned", *written});
  }
  rows.push_back({"UUID", pane.scanner_keys[i]});
  if (factory != nullptr && factory->serial) rows.push_back({"Serial", *factory->serial});
  if (i < pane.scanner_software_ids.size()) {
    // Pads to seven lower-case hex digits: 0x1a2b is shown as "0001a2b". A longer value is not
    // cut.
    rows.push_back({"Software", fmt::format("{:07x}", pane.scanner_software_ids[i])});
  }
  if (cached != nullptr && cached->uniformity) rows.push_back({"Calibrated", *first_ten(cached->uniformity->captured)});
  return rows;
}

std::string scanner_entry_text(const ScanPaneState& pane, const RunningScans& running, const ScannerTasksState& tasks,
                               size_t i) {
  // There is no range check here: i must be below the sizes of both the name and the key list.
  const std::string& name = pane.scanner_names[i];
  const auto uuid = parse_scanner_uuid(pane.scanner_keys[i]);
  // Busy reasons and notes are looked up by UUID, so a key that does not parse leaves the bare
  // name.
  if (!uuid) return name;
  if (auto busy = scanner_busy_reason(running, tasks, *uuid)) return fmt::format("{} · {}", name, busy_word(*busy));
  if (const ScannerNote* note = pane.scanner_notes.find(*uuid)) {
    if (auto word = note_word(*note)) return fmt::format("{} · {}", name, *word);
  }
  return name;
}

void draw_scan_pane(const ScanPaneParts& parts, float width) {
  poll_scanner_tasks(parts);
  if (parts.tasks.pending_auto_base) {
    AutoBaseStart context = std::move(*parts.tasks.pending_auto_base);
    // Moving the value out leaves the optional engaged, so without this reset the search would be
    // started again at the next frame. Resetting before the call also keeps a request made during
    // it from being wiped.
    parts.tasks.pending_auto_base.reset();
    start_auto_film_base(parts, std::move(context));
  }
  // Taken after the polling so that the rows see its results. The facts point into the pane's
  // list, notes and cached calibration, so they must not be kept beyond the frame.
  const SelectedScannerFacts facts = selected_scanner_facts(parts.pane, parts.running, parts.tasks);
  draw_scanner_section(parts, facts, width);
  draw_film_rows(parts, facts, width);
  draw_aspect_rows(parts.pane, width);
  draw_scan_options(parts.pane, parts.dust, parts.films, facts);
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  update_software_screens(parts);
  draw_start_section(parts, facts, width);
  draw_eject_row(parts, facts, width);
  draw_emulated_film_row(parts.pane, parts.tasks, facts, width);
  draw_scanner_info_line(parts.pane, parts.tasks, parts.repaint, facts);
  // Drawn after the rows that can set or clear the status message, so such a change shows in the
  // same frame.
  draw_status_lines(parts, facts);
  draw_calibration_windows(parts);
  draw_film_type_question(parts.pane, parts.tasks);
}

}  // namespace ostrel::gui
