/*
 * Draws the Scan pane's film choice with its details, and runs the film window from opening to
 * closing. The choice is a code that stands for a preset or an index into the film list, so it is
 * checked before the rows are drawn and shifted when a film is deleted. New and Edit go through
 * one opening routine, which reports a refusal in the pane's status. The window's update draws its
 * body, takes over a saved film, and only then closes the window if asked.
 */
#include "gui/scan/pane/film_rows.h"

#include "gui/platform/film_surface.h"
#include "gui/platform/textures.h"
#include "gui/scan/film_window/film_window_view.h"
#include "gui/scan/pane/film_texts.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/pane/scanner_note.h"
#include "gui/scan/pane/start_scanning.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"
#include "library/settings_files.h"
#include "pipeline/control/control_operations.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

const ImVec4 red(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);

constexpr const char* auto_hover =
    "Find the film's clear base and set the exposure on it when the scan starts. Negatives only";
constexpr const char* colour_slide_hover =
    "Colour slide film (E-6), at the scanner's own exposure for it: nothing to Zero. Reads the dense shadows of a "
    "slide with sixteen times the light";
constexpr const char* bw_slide_hover =
    "Black-and-white slide film, at the scanner's own exposure for it: nothing to Zero. Scanned under the blue LED "
    "into a grey picture, its dense shadows with thirty-two times the light";
constexpr const char* auto_text =
    "Push the film in until the rollers take it. Start Scanning then finds the film's clear base, sets the exposure "
    "on it, takes the film back to the start and scans. Negatives only.";
constexpr const char* colour_slide_text =
    "Colour slide film is scanned at the scanner's own exposure, worked out from its calibration: there is nothing "
    "to Zero. The film's clear base is put just past the top of the sensor's range, which gives a slide's shadows "
    "the most light.";
constexpr const char* bw_slide_text =
    "Black-and-white slide film is scanned at the scanner's own exposure, worked out from its calibration: there is "
    "nothing to Zero. The clearest film's base is put just past the top of the sensor's range, which gives a "
    "slide's shadows the most light.";

struct AutoTypeItem {
  AutoFilmType type;
  const char* label;
  const char* hover;
};
// Must stay in the order of AutoFilmType: the closed combo's label is looked up with the enum's
// value as the index.
constexpr std::array<AutoTypeItem, 3> auto_types{{
    {AutoFilmType::detect, "Detect",
     "Read from the base: an orange mask is a colour negative, a neutral base is black and white. A base between "
     "the two is asked about"},
    {AutoFilmType::colour_negative, "Colour negative", "Also for a colour negative without a mask"},
    {AutoFilmType::black_and_white, "Black and white", nullptr},
}};

void heading(std::string_view s) { strong_text(s, 15.0f); }

// The closed combo's text. An index past the end of the list falls through to the Auto label, the
// same fallback `keep_film_choice_valid` makes.
std::string choice_text(const ScanPaneParts& parts) {
  if (parts.pane.film_choice.code == FilmChoice::colour_slide_code) return "Colour Slide";
  if (parts.pane.film_choice.code == FilmChoice::bw_slide_code) return "BW Slide";
  if (auto i = parts.pane.film_choice.film_index(); i && *i < parts.films.entries.size()) {
    return film_label(parts.films.entries[*i]);
  }
  return auto_film_label;
}

struct GridRow {
  std::string label;
  std::string value;
};

void draw_grid(const char* id, const std::vector<GridRow>& rows) {
  // EndTable may be called only when BeginTable returned true, so a table that is not drawn
  // returns at once.
  if (!ImGui::BeginTable(id, 2)) return;
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  for (const GridRow& row : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ui::text(row.label);
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    ui::text_wrapped(row.value);
  }
  ImGui::EndTable();
}

// Returns the request raised by "New…", if any.
bool draw_film_combo(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  // The number of films listed becomes part of the combo's id: three films give "##film3", and
  // adding a fourth makes it "##film4", a different widget to ImGui.
  size_t listed = 0;
  for (const FilmEntry& f : parts.films.entries) listed += film_listed(f, facts) ? 1 : 0;
  const std::string id = fmt::format("##film{}", listed);
  bool new_requested = false;
  if (!ui::begin_combo(id.c_str(), choice_text(parts), width)) return false;
  if (ui::selectable("New…", false)) {
    // This code lasts until the next frame, when `keep_film_choice_valid` turns it into Auto. So a
    // window that was refused or closed without a save leaves Auto chosen.
    parts.pane.film_choice.code = FilmChoice::new_code;
    new_requested = true;
  }
  const std::array<std::pair<int32_t, std::pair<const char*, const char*>>, 3> presets{{
      {FilmChoice::auto_code, {auto_film_label, auto_hover}},
      {FilmChoice::colour_slide_code, {"Colour Slide", colour_slide_hover}},
      {FilmChoice::bw_slide_code, {"BW Slide", bw_slide_hover}},
  }};
  for (const auto& [code, texts] : presets) {
    if (ui::selectable(texts.first, parts.pane.film_choice.code == code, true, texts.second))
      parts.pane.film_choice.code = code;
  }
  // `i` is the place in the whole list, not among the films shown. With entry 1 hidden, the second
  // film shown is still chosen as 2, and the index stays right when another scanner is selected.
  for (size_t i = 0; i < parts.films.entries.size(); ++i) {
    const FilmEntry& f = parts.films.entries[i];
    if (!film_listed(f, facts)) continue;
    // The part after "##" is not displayed; it keeps two films with the same label apart as
    // separate items.
    const std::string label = fmt::format("{}##film_entry{}", film_label(f), i);
    if (ui::selectable(label.c_str(), parts.pane.film_choice == FilmChoice::film(i)))
      parts.pane.film_choice = FilmChoice::film(i);
  }
  ImGui::EndCombo();
  return new_requested;
}

void draw_confirm_delete(const ScanPaneParts& parts) {
  auto& pending = parts.pane.film_pane.pending_film_delete;
  if (!pending) return;
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::Begin("Confirm Delete", nullptr,
               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  const bool escape = ui::hold_keyboard();
  // The list is checked again because the index was stored in an earlier frame or by another row;
  // one past the end shows an empty name.
  const std::string label = *pending < parts.films.entries.size() ? film_label(parts.films.entries[*pending]) : "";
  ui::text(fmt::format("Delete \"{}\"?", label));
  ImGui::Dummy(ImVec2(0, 4));
  // Red, as the pane's own Delete: nothing brings the film back.
  ImGui::PushStyleColor(ImGuiCol_Button, red);
  const bool remove = ui::button("Delete##confirm");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  const bool cancel = ui::button("Cancel##delete") || escape;
  ImGui::End();
  // The deletion needs the pending index, so it comes before the reset. Either answer ends the
  // question.
  if (remove) delete_film(parts.pane, parts.films, parts.status, *pending);
  if (remove || cancel) pending.reset();
}

void draw_auto_details(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  ui::text_wrapped(auto_text);
  // The Type's own line, its combo as wide as the pane's others, whatever
  // label stands beside the exposure below.
  ui::text("Type");
  AutoFilmType& type = parts.pane.film_pane.auto_film_type;
  // The enum's value is used directly as the index, which relies on the order of `auto_types`.
  const char* shown = auto_types[static_cast<size_t>(type)].label;
  if (ui::begin_combo("##auto_type", shown, width)) {
    for (const AutoTypeItem& item : auto_types) {
      if (ui::selectable(item.label, item.type == type, true, item.hover)) type = item.type;
    }
    ImGui::EndCombo();
  }
  // The grid appears only when a scanner is selected and an automatic exposure is remembered for
  // it.
  if (const auto last = facts.identity ? last_auto_exposure_of(parts.tasks, *facts.identity) : std::nullopt)
    draw_grid("##auto_details", {{"Last exposure", format_film_exposure(*last)}});
}

void draw_slide_details(const ScanPaneParts& parts, const SelectedScannerFacts& facts) {
  const bool bw = parts.pane.film_choice.is_bw_slide();
  ui::text_wrapped(bw ? bw_slide_text : colour_slide_text);
  // Without a selected scanner, or when no exposure can be worked out, the grid says that
  // calibration comes first instead of showing numbers.
  const auto exposure = facts.identity ? slide_exposure(facts, bw) : std::nullopt;
  draw_grid("##slide_details",
            {{"Exposure", exposure ? format_film_exposure(*exposure) : "after the scanner's calibration"}});
}

// The box speed, then the speed it was shot at when one was typed; a
// film with only a shot speed says so.
std::string film_speed_text(const FilmEntry& f) {
  // With a box speed of 400 and a shot speed of 800 the row reads "400 / 800"; with only the
  // latter, "shot at 800"; with only the former, "400".
  if (f.speed_shot.empty()) return f.speed_design;
  if (f.speed_design.empty()) return fmt::format("shot at {}", f.speed_shot);
  return fmt::format("{} / {}", f.speed_design, f.speed_shot);
}

// Returns the index Edit asked for.
std::optional<size_t> draw_film_details(const ScanPaneParts& parts, size_t index) {
  // A reference into the film list: the caller has checked the index, and no entry may be added or
  // erased while this runs. That is why Edit and Delete only leave a request here.
  const FilmEntry& f = parts.films.entries[index];
  std::vector<GridRow> rows{
      {"Manufacturer", f.manufacturer},
      {"Series", f.series},
      {"ISO", film_speed_text(f)},
      {"Developer", f.developer},
      {"Exposure", film_zeroed(f.pulse_us) ? format_film_exposure(f.pulse_us) : "not zeroed"},
      {"Date", std::string(date_part(f.created_at))},
  };
  if (!f.notes.empty()) rows.push_back({"Notes", f.notes});
  draw_grid("##film_details", rows);
  // Handed back rather than acted on, so the window is opened after the details are drawn.
  std::optional<size_t> edit;
  if (ui::button("Edit")) edit = index;
  ImGui::SameLine();
  // The film the film window edits stays until the window is closed.
  const bool editing = parts.tasks.film_window && parts.tasks.film_window->entry_id == f.id;
  ImGui::PushStyleColor(ImGuiCol_Button, red);
  if (ui::button("Delete", ImVec2(0, 0), !editing,
                 editing ? "The film window is editing this film. Close it first." : nullptr)) {
    // Nothing is erased yet. `draw_confirm_delete`, later in the same frame, asks the question and
    // does the work.
    parts.pane.film_pane.pending_film_delete = index;
  }
  ImGui::PopStyleColor();
  return edit;
}

}  // namespace

// Runs ahead of the combo and the details, which use the choice as an index. A choice past the end
// of the list, or of a film not listed for the selected scanner, becomes Auto; presets have no
// index and pass unchanged.
void keep_film_choice_valid(ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts) {
  FilmChoice& choice = pane.film_choice;
  if (choice.code == FilmChoice::new_code) {
    choice.code = FilmChoice::auto_code;
    return;
  }
  const auto index = choice.film_index();
  if (!index) return;
  if (*index >= films.entries.size() || !film_listed(films.entries[*index], facts)) {
    choice.code = FilmChoice::auto_code;
  }
}

// Looks the scanner up in the remembered pairs and returns the first match; none means no
// automatic exposure is remembered for it.
std::optional<LedPulses> last_auto_exposure_of(const ScannerTasksState& tasks, const scanners::ScannerUuid& scanner) {
  for (const auto& [uuid, pulses] : tasks.last_auto_exposure) {
    if (uuid == scanner) return pulses;
  }
  return std::nullopt;
}

// With no scanner identity every film is listed; with one, only those whose stored key equals the
// key made from it.
bool film_listed(const FilmEntry& film, const SelectedScannerFacts& facts) {
  return !facts.identity || film.scanner_uuid == scanners::uuid_key(*facts.identity);
}

std::string film_window_scanner_name(const ScanPaneState& pane, const ScannerTasksState& tasks) {
  if (!tasks.film_window) return {};
  const std::string key = scanners::uuid_key(tasks.film_window->scanner);
  // Keys and names are parallel lists, so the loop stops at the shorter one.
  for (size_t i = 0; i < pane.scanner_keys.size() && i < pane.scanner_names.size(); ++i) {
    // The stored key is parsed and written out again so that both sides are compared in the same
    // form. A key that does not parse is skipped, and if no entry matches, the key itself serves
    // as the name.
    const auto uuid = parse_scanner_uuid(pane.scanner_keys[i]);
    if (uuid && scanners::uuid_key(*uuid) == key) return pane.scanner_names[i];
  }
  return key;
}

// Erases the film and keeps the choice on the same film, since later entries move down by one.
// Deleting index 2 turns a choice of 4 into 3, leaves a choice of 1 alone, and drops a choice of 2
// itself.
void delete_film(ScanPaneState& pane, FilmDb& films, std::optional<std::string>& status, size_t index) {
  auto& entries = films.entries;
  if (index < entries.size()) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  if (auto chosen = pane.film_choice.film_index()) {
    if (*chosen == index) pane.film_choice.code = FilmChoice::new_code;  // Auto from the next frame
    else if (*chosen > index) pane.film_choice = FilmChoice::film(*chosen - 1);
  }
  // The whole list is written again. A failed write is reported in `status`; the list in memory
  // stays shortened.
  if (auto written = library::save_film_db(entries); !written.ok()) {
    status = fmt::format("Failed to save film DB: {}", written.error().message);
  }
}

// Opens the film window on a stored film when `index` is given, otherwise on a new one. The checks
// run from the general to the particular, and each refusal but the busy one and a bad index leaves
// a message in the status.
void open_film_window_from_pane(const ScanPaneParts& parts, const SelectedScannerFacts& facts,
                                std::optional<size_t> index, bool focus_assist) {
  if (facts.busy) return;  // the request is dropped while the scanner works
  // Cleared only after the busy check, so a dropped request leaves the pane's earlier message
  // standing.
  parts.status.reset();
  if (!facts.identity) {
    parts.status = "Select a scanner first";
    return;
  }
  // One film window at a time, whichever scanner it is on: `film_window` holds a single one, and
  // the message names the scanner that has it.
  if (parts.tasks.film_window) {
    parts.status = fmt::format("The film window is open on {}. Close it first.",
                               film_window_scanner_name(parts.pane, parts.tasks));
    return;
  }
  if (facts.usb_buffer_warning) {
    parts.status = *facts.usb_buffer_warning;
    return;
  }
  if (index && *index >= parts.films.entries.size()) return;
  // Focus assist applies to a new film only; opening a stored film has no such argument.
  auto opened = index ? open_film_window_for_entry(*facts.identity, parts.films.entries[*index], parts.repaint)
                      : open_film_window(*facts.identity, parts.repaint, focus_assist);
  if (!opened.ok()) {
    parts.status = opened.error().message;
    return;
  }
  // The scanner's old note goes only once the window has opened; after a failure it remains beside
  // the new status.
  parts.pane.scanner_notes.erase(*facts.identity);
  parts.tasks.film_window = std::move(opened).value();
}

void draw_film_rows(const ScanPaneParts& parts, const SelectedScannerFacts& facts, float width) {
  // Comes first because the rows below index the film list with this choice.
  keep_film_choice_valid(parts.pane, parts.films, facts);
  ImGui::Spacing();
  heading("Film");
  const bool new_requested = draw_film_combo(parts, facts, width);
  // Shift held on "New…" starts the window with focus assist on.
  const bool focus_assist = ImGui::GetIO().KeyShift;
  // The window is opened outside the combo's drawing code, after its popup has been ended.
  if (new_requested) open_film_window_from_pane(parts, facts, std::nullopt, focus_assist);
  std::optional<size_t> edit;
  if (parts.pane.film_choice.is_auto()) {
    draw_auto_details(parts, facts, width);
  } else if (parts.pane.film_choice.is_slide()) {
    draw_slide_details(parts, facts);
  } else if (auto i = parts.pane.film_choice.film_index(); i && *i < parts.films.entries.size()) {
    edit = draw_film_details(parts, *i);
  }
  if (edit) open_film_window_from_pane(parts, facts, edit, false);
  // Drawn after the details because it may erase an entry they refer to. A Delete pressed above
  // brings up its question in this same frame.
  draw_confirm_delete(parts);
  ImGui::Spacing();
  ImGui::Separator();
  ui::text("Film Name");
  ui::input_text("##roll_name", parts.pane.roll_name, "Unnamed", width);
  ui::text("Twin check");
  ui::input_text("##twin_check", parts.pane.twin_check, "Lab roll number (optional)", width);
}

// Meant for every frame, also when no film window is open: that is when a leftover native surface
// is released. With a window system the body is drawn in a surface of its own, otherwise in an
// ImGui window inside the main one. Both paths then share the same taking of a saved film and the
// same closing.
void update_film_window(const ScanPaneParts& parts, TextureRegistry& textures, const Clock& clock, bool has_gl) {
  if (!parts.tasks.film_window) {
    parts.pane.film_pane.surface.reset();
    return;
  }
  FilmWindow& w = *parts.tasks.film_window;
  // The one body for both paths; they differ only in where `close_requested` comes from.
  auto body = [&](bool close_requested) {
    show_zero_wizard_viewport(w, close_requested, textures, parts.repaint, clock);
  };
  if (has_gl) {
    // The surface is made on the first frame after the film window opened and is kept in the
    // pane's state for the following ones.
    if (!parts.pane.film_pane.surface) {
      auto opened = FilmSurface::open(w.title, film_window_width, film_window_height, [] {
        apply_look();
        load_fonts(1.0f);
      });
      if (!opened.ok()) {
        parts.status = fmt::format("The film window could not be opened: {}", opened.error().message);
        // A film window without a surface could not be seen or closed by the user. Clearing `open`
        // sends it through the closing steps below in this same frame.
        w.open = false;
      } else {
        parts.pane.film_pane.surface = std::move(opened).value();
      }
    }
    // Tested again because the opening above may have failed.
    if (parts.pane.film_pane.surface) {
      // Refreshed before the body is drawn, so the body sees this frame's focus.
      w.focused = parts.pane.film_pane.surface->focused();
      parts.pane.film_pane.surface->frame(body);
    }
  } else {
    // Without a window system the window is drawn inside the main one.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(film_window_width, film_window_height), ImGuiCond_Appearing);
    bool open = true;
    const std::string title = w.title + "##film_window";
    ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // Escape there is the film form's; only a window of its own has the
    // desktop's keys to itself.
    ui::hold_keyboard();
    // ImGui clears `open` when the title bar's close button is pressed. The body receives that as
    // a request and decides itself whether to clear `w.open`.
    body(!open);
    ImGui::End();
  }
  // Taken before the check for closing, so a film saved in the very frame the window closes still
  // reaches the list.
  TakenFilm taken = take_saved_film(w, parts.films, [](const FilmDb& db) { return library::save_film_db(db.entries); });
  // A film just made is the one the next scan is of; later Saves of it, or
  // of an edited film, leave the choice to the photographer.
  if (taken.appended_at) parts.pane.film_choice = FilmChoice::film(*taken.appended_at);
  // Overwrites the status only when there is a failure, so an earlier message is not wiped by a
  // frame without one.
  if (taken.failure) parts.status = std::move(taken.failure);
  if (!w.open) {
    // The window is moved out and the slot emptied before it is closed, so the tasks no longer
    // show a film window while `close_film_window` runs. `w` refers into that slot and must not be
    // used from here on.
    FilmWindow closing = std::move(*parts.tasks.film_window);
    parts.tasks.film_window.reset();
    parts.pane.film_pane.surface.reset();
    close_film_window(std::move(closing));
  }
}

}  // namespace ostrel::gui
