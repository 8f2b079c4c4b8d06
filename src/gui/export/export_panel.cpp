/*
 * Draws the Export tab from top to bottom and applies each edit to the roll or the shared settings
 * as it is made. The widgets return whether they changed something, and the sections save on that
 * answer. Starting an export hands the work to start_export; from then on the panel only polls the
 * roll's shared flags. While export_running is set, draw_actions shows the progress bar and
 * draw_outcome stays silent; afterwards the buttons return and the result appears under them.
 * export_line_to_show links the two, from the click to the scroll that reveals the outcome.
 */
#include "gui/export/export_panel.h"

#include "gui/dust/dust_gap_text.h"
#include "gui/export/exif_date.h"
#include "gui/export/export_folder_entry.h"
#include "gui/export/export_panel_model.h"
#include "gui/export/export_start.h"
#include "gui/export/name_tokens.h"
#include "gui/platform/native_dialog.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <utility>

namespace ostrel::gui {

namespace {

constexpr ImU32 error_colour = IM_COL32(220, 80, 80, 255);
constexpr ImU32 cancel_fill = IM_COL32(160, 40, 40, 255);

// One row of the EXIF grid. The pointer to member lets a single loop edit a different text field
// of whichever roll is passed in.
struct ExifRow {
  const char* label;
  std::string RollSession::*field;
  bool library_default;  // also one of the library's defaults
};

constexpr std::array<ExifRow, 5> default_rows = {{
    {"Make", &RollSession::exif_make, true},
    {"Model", &RollSession::exif_model, true},
    {"Lens", &RollSession::exif_lens, true},
    {"Artist", &RollSession::exif_artist, true},
    {"Copyright", &RollSession::exif_copyright, true},
}};

// Opens a table row, writes its label and leaves the cursor in the second column, so the caller
// must draw the field next.
void row_label(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ui::text(label);
  ImGui::TableNextColumn();
}

// The EXIF grid. An edit of a library default rewrites "exif_defaults.json";
// any edit rewrites the roll's record.
void draw_exif_grid(const ExportPanelShared& shared, RollSession& roll) {
  // The flags gather the edits of all rows, so that each save runs at most once a frame, after the
  // table is closed.
  bool default_edit = false;
  bool roll_edit = false;
  if (ImGui::BeginTable("exif", 2, ImGuiTableFlags_SizingStretchProp)) {
    // Fixed to the width of the longest label, so the fields line up and take the remaining width.
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Description").x);
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
    for (const ExifRow& row : default_rows) {
      row_label(row.label);
      // A width of -FLT_MIN stretches the field to the right edge of its cell.
      if (ui::input_text(fmt::format("##{}", row.label).c_str(), roll.*row.field, "", -FLT_MIN)) default_edit = true;
    }
    row_label("Date");
    if (draw_exif_date_row(roll.exif_date, roll.exif_picker_date, shared.clock, ImGui::GetContentRegionAvail().x))
      roll_edit = true;
    row_label("Description");
    if (ui::input_text("##Description", roll.exif_description, "caption (defaults to film stock)", -FLT_MIN))
      roll_edit = true;
    ImGui::EndTable();
  }
  if (default_edit) save_roll_exif_defaults(shared.exif_defaults, shared.messages, roll);
  if (default_edit || roll_edit) (void)save_session_export_fields(roll);  // a failure is logged by the writer
}

// A click only assigns the roll's field; nothing is saved here. The last step of draw_export_panel
// passes the roll on to remember_export_choices. Each choice is given its text's own size, so that
// several fit on one line.
void draw_choice_rows(RollSession& roll) {
  ImGui::AlignTextToFramePadding();
  ui::text("Format");
  for (const auto format : {library::ExportFormat::tiff, library::ExportFormat::jpeg, library::ExportFormat::png}) {
    ImGui::SameLine();
    const char* label = export_format_label(format);
    if (ui::selectable(label, roll.format == format, true, nullptr, ImGui::CalcTextSize(label))) roll.format = format;
  }
  ImGui::AlignTextToFramePadding();
  ui::text("Resolution");
  for (const auto resolution :
       {library::ExportResolution::full, library::ExportResolution::half, library::ExportResolution::quarter}) {
    ImGui::SameLine();
    const std::string label = export_resolution_label(resolution);
    if (ui::selectable(label.c_str(), roll.resolution == resolution, true, nullptr, ImGui::CalcTextSize(label.c_str())))
      roll.resolution = resolution;
  }
}

void draw_error_text(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, error_colour);
  ui::text_wrapped(text);
  ImGui::PopStyleColor();
}

// Where the desktop has no folder chooser, the folder is typed: the field,
// "Use folder" (or Enter) and what was wrong with the last one typed.
void draw_typed_directory(RollSession& roll) {
  show_export_directory_in_field(roll);
  if (draw_typed_folder_row("##typed_out_dir", typed_export_folder(roll), typed_folder_hint))
    use_typed_export_folder(roll);
}

void draw_directory_row(RollSession& roll) {
  if (native_dialog::folder_chooser_available()) {
    if (ui::button("Directory…")) {
      // A chooser that returns no folder leaves the current directory as it was.
      if (auto folder = native_dialog::pick_folder("")) set_export_directory(roll, *folder);
    }
  } else {
    draw_typed_directory(roll);
  }
  const std::string label = out_dir_label(roll.out_dir);
  // Without a directory the label is dimmed and the function ends here, since the hover text below
  // dereferences out_dir.
  if (!roll.out_dir) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ui::text(label);
    ImGui::PopStyleColor();
    return;
  }
  ui::text(label);
  if (ImGui::IsItemHovered()) ui::hover_text_now(roll.out_dir->c_str());
  ui::record_item(label.c_str(), true, roll.out_dir->c_str());
}

// The template's field, its token buttons and its preview line. True when
// the template changed.
bool draw_template_section(const char* heading, const char* id, std::string& name_template, const char* hint,
                           bool with_frame_tokens) {
  bool changed = false;
  ui::text(heading);
  if (ui::input_text(id, name_template, hint, -FLT_MIN)) changed = true;
  // The right edge is measured once, while the cursor is still at the start of a line; it decides
  // where the token buttons wrap.
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3, 1));
  bool first = true;
  for (const NameToken& token : name_tokens) {
    // Tokens that differ from frame to frame are left out of the folder template, which yields one
    // name for the whole export.
    if (token.frame_level && !with_frame_tokens) continue;
    const std::string label = fmt::format("{{{}}}##{}", token.name, id);
    // The 6 is the horizontal padding of 3 pushed above, counted on both sides; change the two
    // together or the wrapping goes wrong.
    const float width = ImGui::CalcTextSize(fmt::format("{{{}}}", token.name).c_str()).x + 6.0f;
    if (!first) {
      ImGui::SameLine();
      // SameLine has already moved the cursor behind the previous button, so a button that would
      // cross the right edge is sent to the next line. A 50 wide button at 960 with the edge at
      // 1000 wraps.
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    first = false;
    const std::string help(token.help);
    if (ui::button(label.c_str(), ImVec2(0, 0), true, help.c_str())) {
      name_template += fmt::format("{{{}}}", token.name);
      changed = true;
    }
  }
  ImGui::PopStyleVar();
  (void)style;
  return changed;
}

void draw_preview_line(const std::string& text, const char* tooltip) {
  ImGui::PushFont(font(FontFace::mono, mono_points));
  ui::text(text);
  ImGui::PopFont();
  // The hover test refers to the item drawn last, so nothing may be drawn between the text and
  // this line.
  if (ImGui::IsItemHovered()) ui::hover_text_now(tooltip);
  ui::record_item(text.c_str(), true, tooltip);
}

void draw_templates(const ExportPanelShared& shared, RollSession& roll) {
  ImGui::Dummy(ImVec2(0, 6));
  bool changed = draw_template_section("Folder name", "##folder_template", shared.export_settings.folder_template,
                                       "{iso_datetime}_{film}_{name}", false);
  // Saved before the preview, because the name is worked out from the roll while the edit was made
  // in the shared settings; this call is given both.
  if (changed) save_export_templates(shared.export_settings, roll);
  const std::optional<std::string> folder = export_folder_name(roll, selected_frame_positions(roll).size());
  if (folder) draw_preview_line(fmt::format("{}/", *folder), "Folder created inside the chosen directory");
  else draw_preview_line("no folder", "Blank template: files go straight into the chosen directory");

  ImGui::Dummy(ImVec2(0, 6));
  changed =
      draw_template_section("File name", "##file_template", shared.export_settings.file_template, "{frame_name}", true);
  if (changed) save_export_templates(shared.export_settings, roll);
  draw_preview_line(file_name_preview(roll), "Name of the first selected frame's file");
}

// Scrolls the tab so that the last item drawn shows whole: the line an
// export's click brings must not appear below the fold.
void scroll_last_item_into_view() {
  // Both rectangles are in screen coordinates and can be compared directly. One edge outside is
  // enough to scroll, and the ratio 1.0 aligns to the bottom of the window.
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (ImGui::GetItemRectMax().y > window->InnerClipRect.Max.y ||
      ImGui::GetItemRectMin().y < window->InnerClipRect.Min.y)
    ImGui::SetScrollHereY(1.0f);
}

void draw_actions(const ExportPanelShared& shared, RollSession& roll) {
  const float width = ImGui::GetContentRegionAvail().x;
  if (roll.export_running->load(std::memory_order_acquire)) {
    ImGui::PushStyleColor(ImGuiCol_Button, cancel_fill);
    // Only asks for the stop: the bar and this button stay until export_running turns false.
    if (ui::button("Cancel Export", ImVec2(width, 0))) roll.export_cancel->store(true);
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 4));
    const ExportProgressView view = export_progress_view(roll.export_status);
    // The bar carries the text: a line under it would say it twice.
    ui::progress_bar(view.fraction, width, view.text);
    // The flag is read but not cleared here, so draw_outcome can still scroll to the result when
    // the run ends.
    if (roll.export_line_to_show) scroll_last_item_into_view();
    shared.repaint.after(std::chrono::milliseconds(100));  // the bar moves while the export runs
    // Leaving here keeps the start buttons off the screen, so this panel cannot start a second
    // export during a run.
    return;
  }
  const std::vector<size_t> positions = selected_frame_positions(roll);
  // Frames exported before their Legacy decisions exist would be written in
  // the plain look though the roll shows Legacy.
  const bool analysing = legacy_analysis_pending(roll, positions);
  // Both exports need a selected frame, a directory and finished analysis; otherwise the buttons
  // are drawn disabled.
  const bool can_export = !positions.empty() && roll.out_dir.has_value() && !analysing;
  if (ui::button(export_button_label(positions.size()).c_str(), ImVec2(width, 0), can_export)) {
    note_unkept_export_folder(shared.messages, start_export(roll, positions, shared.repaint, false));
    // Set whatever start_export returned, so that an error line is scrolled into view too.
    roll.export_line_to_show = true;
  }
  ImGui::Dummy(ImVec2(0, 4));
  if (ui::button("Export contact sheet", ImVec2(width, 0), can_export, contact_sheet_tooltip)) {
    note_unkept_export_folder(shared.messages, start_export(roll, positions, shared.repaint, true));
    roll.export_line_to_show = true;
  }
  if (analysing) ui::text_wrapped(export_waits_for_analysis_text);
}

// `unkept`: what the home folder could not keep of the export, under its
// outcome.
void draw_outcome(RollSession& roll, const std::optional<std::string>& unkept) {
  // The acquire load means that once a releasing store of false is seen, everything written before
  // it is seen as well; the results below are read only after that.
  if (roll.export_running->load(std::memory_order_acquire)) return;
  // The order of the cases matters: an error hides any earlier success, then comes a cancelled
  // contact sheet, and without a count there is nothing to report.
  if (roll.export_error) {
    draw_error_text(*roll.export_error);
    // exchange clears the flag as it reads it, so the tab scrolls once and the user can then
    // scroll away freely.
    if (std::exchange(roll.export_line_to_show, false)) scroll_last_item_into_view();
    return;
  }
  const std::optional<ContactSheetDone>& sheet = roll.last_contact_sheet;
  if (sheet && !sheet->written) {
    ui::text_wrapped(contact_sheet_cancelled_text);
    if (std::exchange(roll.export_line_to_show, false)) scroll_last_item_into_view();
    return;
  }
  if (!roll.last_export_count) return;
  if (sheet) {
    // Its path is long: the button goes under it.
    ui::text_wrapped(contact_sheet_done_text(*roll.last_export_count, sheet->file));
  } else {
    ImGui::AlignTextToFramePadding();
    ui::text(export_done_text(*roll.last_export_count));
  }
  if (roll.last_export_folder) {
    if (!sheet) ImGui::SameLine();
    if (ui::button("Open folder")) open_export_folder(roll, std::filesystem::absolute(*roll.last_export_folder));
    // Read after the button, so a failed click shows its reason in the same frame.
    const std::string& why = typed_export_folder(roll).open_folder_message;
    if (!why.empty()) ui::text_wrapped(why);
  }
  if (unkept) ui::text_wrapped(*unkept);
  // Comes last so that the item scrolled to is the lowest one drawn, be it the button, a reason or
  // the unkept note.
  if (std::exchange(roll.export_line_to_show, false)) scroll_last_item_into_view();
}

}  // namespace

void draw_export_panel(const ExportPanelShared& shared, RollSession& roll) {
  draw_exif_grid(shared, roll);
  ImGui::Dummy(ImVec2(0, 4));
  draw_choice_rows(roll);
  ImGui::Dummy(ImVec2(0, 4));
  draw_directory_row(roll);
  draw_templates(shared, roll);
  ImGui::Dummy(ImVec2(0, 4));
  // What the export cannot clean: the frames without a dust map.
  draw_dust_gaps(roll_dust_gaps(roll));
  draw_actions(shared, roll);
  ImGui::Dummy(ImVec2(0, 4));
  draw_outcome(roll, shared.messages.unkept);
  // Runs at the end of each draw, when every section above has already applied this frame's edits
  // to the roll.
  remember_export_choices(shared.new_roll_defaults, roll);
}

}  // namespace ostrel::gui
