/*
 * Draws the Import / Export dialog with ImGui and turns its presses into calls on the dialog
 * state. Each frame shows one of three views: a running transfer first, else a result waiting for
 * OK, else the idle view with its two tabs, lists and footer. Paths come from native choosers or,
 * where there is none, from a typed row that dialog.typed_for switches on; both ways end in the
 * same start functions. Closing is only requested here, through close_requested or the returned
 * frame, and is left to the caller. Every ImGui push and begin has its pop or end within the same
 * function.
 */
#include "gui/library/transfer_dialog_view.h"

#include "base/platform.h"
#include "gui/platform/native_dialog.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"
#include "library/transfer_progress.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace ostrel::gui {
namespace {

// Opening, testing and closing the popup must all use this one id, or close_library_transfer_popup
// would not find the dialog that show_library_transfer_dialog draws.
constexpr const char* popup_id = "##library_transfer";
constexpr const char* chooser_title = "Import Ostrel library";
constexpr const char* save_title = "Export Ostrel library";
const native_dialog::FileFilter zip_filter{"Zip archive", {"*.zip"}};
constexpr const char* typed_archive_hint = "/home/you/ostrel-library.zip";
constexpr const char* typed_import_folder_hint = "/media/you/backup/.ostrel";
constexpr const char* typed_import_zip_hint = "/home/you/ostrel-library.zip";

// Decides whether the tab descriptions show: a screen of 800 points has them, one of 799 does not.
bool tall_screen(float h) { return h >= 800.0f; }

void title_line(std::string_view s) { strong_text(s, 15.0f); }

// Today's local date, as the suggested archive name carries it.
std::string todays_archive_name() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  // std::tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and is
  // passed on as 2024 and 3.
  return suggested_archive_name(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                static_cast<unsigned>(local.tm_mday));
}

// A small turning arc while a list is read.
void spinner() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 centre(at.x + 7.0f, at.y + line * 0.5f);
  // The start angle grows by 6 radians a second, about one turn a second. The arc spans 4.2
  // radians, roughly 240 degrees, and the gap makes the turning visible.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, 6.0f, start, start + 4.2f, 16);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 2.0f);
  // Draw list shapes take no room in the layout, so this reserves it. The radius of 6 plus half
  // the stroke of 2 gives 7 on each side of the centre, hence 14 wide.
  ImGui::Dummy(ImVec2(14.0f, line));
  ui::record_item("spinner", true);
}

std::string chosen_text(const TransferListJob& list) {
  const LibraryInventory* inventory = list.inventory();
  // The same test as in anything_chosen, so the footer's text and its enabled button agree. A list
  // that is not loaded counts as nothing chosen.
  if (inventory == nullptr || library::no_transfer_item_chosen(inventory->items, list.choice)) return "Nothing chosen";
  return fmt::format("{} chosen", format_byte_size(library::chosen_transfer_bytes(inventory->items, list.choice)));
}

bool anything_chosen(const TransferListJob& list) {
  const LibraryInventory* inventory = list.inventory();
  return inventory != nullptr && !library::no_transfer_item_chosen(inventory->items, list.choice);
}

void draw_transfer_progress_line(library::TransferProgress& progress) {
  const std::string text = library::snapshot_progress_text(progress);
  // Only the part after the last slash is shown, so "a/b/c.tif" reads "c.tif"; a text without a
  // slash is shown whole.
  const size_t slash = text.rfind('/');
  ui::text(fmt::format("{} of {}", format_byte_size(progress.done.load()), format_byte_size(progress.total.load())));
  ImGui::SameLine();
  weak_text(slash == std::string::npos ? text : text.substr(slash + 1));
}

void draw_running_view(RunningTransfer& transfer) {
  library::TransferProgress& progress = *transfer.progress;
  // Read once, so the button's label and its disabled state match within the frame even though the
  // flag is shared with the transfer's thread.
  const bool cancelling = progress.cancel.load();
  space(8);
  title_line(transfer.is_import ? "Importing…" : "Exporting…");
  space(4);
  const uint64_t done = progress.done.load();
  const uint64_t total = progress.total.load();
  // A total of 0 gives an empty bar instead of a division by zero, and the cap keeps the bar at
  // full if done passes total. 30 of 120 bytes gives 0.25.
  const float fraction = total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(done) / static_cast<float>(total));
  ImGui::ProgressBar(fraction, ImVec2(ImGui::GetContentRegionAvail().x, 22.0f), "");
  draw_transfer_progress_line(progress);
  space(8);
  ImGui::Separator();
  space(4);
  // The press only raises a flag. This view stays, with the button disabled, until the thread's
  // event has come and take_library_transfer_result clears the transfer.
  if (ui::button(cancelling ? "Cancelling…" : "Cancel", ImVec2(0, 0), !cancelling)) progress.cancel.store(true);
}

void draw_result_view(LibraryTransferDialog& dialog) {
  const TransferResult& result = *dialog.result;
  space(8);
  title_line(result.title);
  space(4);
  for (const std::string& line : result.lines) ui::text_wrapped(line);
  space(8);
  ImGui::Separator();
  space(4);
  const bool ok = accent_button(true, "OK");
  // Only a successful export sets the archive. A bare file name has no parent folder to show, so
  // it gets no button.
  if (result.archive && result.archive->has_parent_path()) {
    ImGui::SameLine();
    if (ui::button("Show in folder"))
      dialog.show_note = show_folder_or_say_where(
          result.archive->parent_path(), [](const std::filesystem::path& f) { open_folder_in_file_manager(f); });
    if (dialog.show_note) ui::text_wrapped(*dialog.show_note);
  }
  if (!ok) return;
  // A finished import has nothing more to offer: the dialog goes.
  if (result.import_done) dialog.close_requested = true;
  // `result` refers into this optional, so import_done has to be read before the reset. Afterwards
  // the next frame falls back to the idle view.
  dialog.result.reset();
  dialog.show_note.reset();
}

void draw_transfer_mode_tabs(LibraryTransferDialog& dialog) {
  // Two equal tabs with a gap of 4 between them: 600 points available give 298 each. The item
  // spacing pushed below has to be the same 4 for the row to fit.
  const float width = (ImGui::GetContentRegionAvail().x - 4.0f) / 2.0f;
  ImGui::PushFont(font(FontFace::regular, 14.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  const auto tab = [&](const char* label, TransferMode mode) {
    // Taken before the button is drawn, because a press changes dialog.mode; testing the mode
    // again for the pop would leave the colour stack unbalanced.
    const bool on = dialog.mode == mode;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ui::button(label, ImVec2(width, 30.0f))) dialog.mode = mode;
    if (on) ImGui::PopStyleColor();
  };
  tab("Export##mode", TransferMode::Export);
  ImGui::SameLine();
  tab("Import##mode", TransferMode::Import);
  ImGui::PopStyleVar();
  ImGui::PopFont();
}

void draw_tall_screen_description(std::string_view text, float screen_height) {
  if (!tall_screen(screen_height)) return;
  ui::text_wrapped(text);
  space(6);
}

// For an import, only a loaded list is drawn here. Its loading and failure texts belong to
// draw_import_source_status, beside the buttons, so they are not shown twice.
void draw_list_state(TransferListJob& list, bool is_import, bool replace, float screen_height) {
  if (const LibraryInventory* inventory = list.inventory()) {
    draw_library_transfer_choices(*inventory, list.choice, is_import, replace, screen_height);
  } else if (const auto* failed = std::get_if<TransferListJob::Failed>(&list.state)) {
    if (!is_import) ui::text_wrapped(failed->error);
  } else if (!is_import) {
    spinner();
  }
}

void draw_import_source_status(const TransferListJob& list) {
  std::string first;
  std::string second;
  // The running job is tested first, so reading a new source hides what the earlier one left. The
  // last branch is the state before any source has been picked.
  if (list.job.running()) {
    first = "Reading the library…";
    second = "Large archives take a moment.";
  } else if (const auto* failed = std::get_if<TransferListJob::Failed>(&list.state)) {
    first = "That could not be imported";
    second = failed->error;
  } else if (list.inventory() != nullptr && list.source) {
    const std::filesystem::path& path = list.source->path;
    // A path that ends in a slash, such as "/media/backup/", has no filename, so the whole path
    // serves as the first line.
    first = path.has_filename() ? path.filename().string() : path.string();
    second = path.string();
  } else {
    first = "Choose a library to import";
    second = "A .zip exported from Ostrel, or a .ostrel folder.";
  }
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  ImGui::PushTextWrapPos(0.0f);
  strong_text(first);
  weak_text(second);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
}

// Without a chooser the press asks for the path to be typed instead.
void ask_for_typed_path(LibraryTransferDialog& dialog, TypedTransferPath what, std::string text = {}) {
  // Pressing the same button again keeps what the user has typed so far. Asking for another kind
  // of path replaces the text and clears the row's message.
  if (dialog.typed_for == what) return;
  dialog.typed_for = what;
  dialog.typed = TypedFolder{std::move(text), {}};
}

std::optional<ImportSource> draw_import_source_buttons(LibraryTransferDialog& dialog) {
  std::optional<ImportSource> picked;
  // Asked once for both buttons. A chooser that gives back no path leaves `picked` empty, so the
  // current import list stays as it is.
  const bool chooser = native_dialog::folder_chooser_available();
  ImGui::BeginGroup();
  if (ui::button("Choose folder…")) {
    if (!chooser) ask_for_typed_path(dialog, TypedTransferPath::import_folder);
    else if (auto folder = native_dialog::pick_folder(chooser_title))
      picked = ImportSource{ImportSource::Kind::Folder, *folder};
  }
  if (ui::button("Choose .zip…")) {
    if (!chooser) ask_for_typed_path(dialog, TypedTransferPath::import_zip);
    else if (auto file = native_dialog::pick_file(chooser_title, {zip_filter}))
      picked = ImportSource{ImportSource::Kind::Zip, *file};
  }
  ImGui::EndGroup();
  return picked;
}

// The typed source's row, once a choice found no chooser; what it names
// when "Use folder" or "Use file" takes it.
std::optional<ImportSource> draw_typed_import_source(LibraryTransferDialog& dialog) {
  // With typed_for empty or set to the export's archive, both comparisons fail and no row is
  // drawn.
  const bool folder = dialog.typed_for == TypedTransferPath::import_folder;
  if (!folder && dialog.typed_for != TypedTransferPath::import_zip) return std::nullopt;
  space(4);
  const bool used = folder ? draw_typed_folder_row("##typed_import", dialog.typed, typed_import_folder_hint)
                           : draw_typed_file_row("##typed_import", dialog.typed, typed_import_zip_hint);
  if (!used) return std::nullopt;
  auto path = typed_full_path(dialog.typed.text, folder ? "Type the path of the library folder to import."
                                                        : "Type the path of the .zip to import.");
  if (!path.ok()) {
    // The row stays open with the reason in it, since typed_for is reset only once the path is
    // accepted.
    dialog.typed.message = path.error().message;
    return std::nullopt;
  }
  dialog.typed_for.reset();
  return ImportSource{folder ? ImportSource::Kind::Folder : ImportSource::Kind::Zip, *path};
}

void draw_replace_switch(bool& replace) {
  const char* label = "Replace what is already in this library";
  ui::tick_box(label, &replace);
  ui::record_item(label, true, nullptr, replace);
  // Indents by the width of the box and its gap so that the hint lines up under the label; the
  // Unindent below must take back the same amount.
  ImGui::Indent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
  ImGui::PushTextWrapPos(0.0f);
  weak_text("Leave this off to keep everything this library already has, and only add what is missing.");
  ImGui::PopTextWrapPos();
  ImGui::Unindent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
}

// The footer's row: the main action, "Close", and the chosen size at the
// right. True when the main action was pressed.
bool draw_footer(LibraryTransferDialog& dialog, const TransferListJob& list, const char* action) {
  const bool pressed = accent_button(anything_chosen(list), action);
  ImGui::SameLine();
  if (ui::button("Close")) dialog.close_requested = true;
  const std::string chosen = chosen_text(list);
  const float width = ImGui::CalcTextSize(chosen.c_str()).x;
  ImGui::SameLine();
  // Right-aligns the text without letting it slide under the buttons. With the right edge at 600,
  // a 90 wide text starts at 510; a 450 wide one would start at 150, so it stays at the cursor.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  weak_text(chosen);
  return pressed;
}

// Shared by the chooser and the typed row, so both get the same ".zip" and name-taken handling. A
// refused name shows as the notice until a later attempt passes the check.
void start_export_into(LibraryTransferDialog& dialog, const std::filesystem::path& chosen,
                       const TransferDialogInput& input) {
  auto destination = export_archive_path(chosen);
  if (!destination.ok()) {
    dialog.notice = destination.error();
    return;
  }
  dialog.notice.reset();
  start_library_export(dialog, destination.value(), input.repaint);
}

void start_export_from_chooser(LibraryTransferDialog& dialog, const TransferDialogInput& input) {
  if (dialog.export_list.inventory() == nullptr) return;
  if (!native_dialog::folder_chooser_available()) {
    const auto home = home_folder();
    // The row starts with the suggested name in the home folder, or with the name alone when the
    // home folder is not known.
    ask_for_typed_path(dialog, TypedTransferPath::archive,
                       home.ok() ? (*home / todays_archive_name()).string() : todays_archive_name());
    return;
  }
  auto chosen = native_dialog::save_file(save_title, {zip_filter}, todays_archive_name());
  // No path from the chooser means no export, and an earlier notice stays.
  if (chosen) start_export_into(dialog, *chosen, input);
}

// The archive's typed path, once "Export…" found no chooser.
void draw_typed_archive(LibraryTransferDialog& dialog, const TransferDialogInput& input) {
  if (dialog.typed_for != TypedTransferPath::archive) return;
  space(4);
  if (!draw_typed_file_row("##typed_archive", dialog.typed, typed_archive_hint)) return;
  auto path = typed_full_path(dialog.typed.text, "Type the path of the .zip to write.");
  if (!path.ok()) {
    dialog.typed.message = path.error().message;
    return;
  }
  dialog.typed_for.reset();
  start_export_into(dialog, *path, input);
}

void draw_idle_view(LibraryTransferDialog& dialog, const TransferDialogInput& input) {
  draw_transfer_mode_tabs(dialog);
  space(8);
  // Marks where the body begins below the tabs, so that the height measured further down covers
  // just what changes between tabs and list states.
  const float body_top = ImGui::GetCursorPosY();
  const float h = input.screen_height;
  if (dialog.mode == TransferMode::Export) {
    draw_tall_screen_description(
        "Save a copy of this computer's Ostrel library as a .zip file, as a backup or to import on another computer.",
        h);
    draw_list_state(dialog.export_list, false, false, h);
    draw_typed_archive(dialog, input);
    if (dialog.notice) red_text(*dialog.notice);
  } else {
    draw_tall_screen_description(
        "Add an exported library, or a .ostrel folder copied from another computer, to the library on this "
        "computer.",
        h);
    std::optional<ImportSource> picked = draw_import_source_buttons(dialog);
    ImGui::SameLine();
    draw_import_source_status(dialog.import_list);
    // The typed row is skipped in the frame where a chooser gave a source, so a single source
    // reaches the job below.
    if (!picked) picked = draw_typed_import_source(dialog);
    if (picked) start_transfer_list_job(dialog.import_list, dialog.library_folder, picked, input.repaint);
    // Starting a job above has already set the list to Loading, so the old source's scans and the
    // replace switch vanish in this same frame.
    if (dialog.import_list.inventory() != nullptr) {
      space(6);
      draw_list_state(dialog.import_list, true, dialog.replace, h);
      space(2);
      ImGui::Separator();
      space(2);
      // Drawn after the list, so a change of the switch reaches the list's selectable scans in the
      // next frame.
      draw_replace_switch(dialog.replace);
      space(4);
    }
  }
  // The footer never moves up while the screen keeps its height.
  if (h != dialog.saved_screen_height) {
    dialog.saved_screen_height = h;
    dialog.body_height = 0.0f;
  }
  // Measured before the padding is added; otherwise the padding would count as content and the
  // remembered height could grow.
  const float used = ImGui::GetCursorPosY() - body_top;
  // The modal's first frame only measures itself, with text wrapped to no
  // width: its height is not one the footer should keep.
  if (!ImGui::IsWindowAppearing()) dialog.body_height = std::max(dialog.body_height, used);
  // Rounds to 1/32 of a point, so tiny float differences add no padding: 0.01 becomes 0, while
  // 49.99 becomes 50. On the appearing frame the result can be negative and is ignored.
  const float pad = std::round((dialog.body_height - used) * 32.0f) / 32.0f;
  if (pad > 0.0f) space(pad);
  space(8);
  ImGui::Separator();
  space(4);
  if (dialog.mode == TransferMode::Export) {
    if (draw_footer(dialog, dialog.export_list, "Export…")) start_export_from_chooser(dialog, input);
  } else {
    if (draw_footer(dialog, dialog.import_list, "Import")) start_library_import(dialog, input.open_roll, input.repaint);
  }
}

}  // namespace

void close_library_transfer_popup() {
  if (!ImGui::IsPopupOpen(popup_id)) return;
  // ImGui closes the popup that is currently begun, so the modal has to be entered before
  // CloseCurrentPopup can act on it. EndPopup belongs only to a begin that returned true.
  if (ImGui::BeginPopupModal(popup_id, nullptr, ImGuiWindowFlags_NoTitleBar)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

bool accent_button(bool enabled, const char* text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Borrows theme colours meant for check marks and sliders, with the window background as text
  // colour, so the button follows the theme. The four pushes match PopStyleColor(4).
  ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_CheckMark]);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_SliderGrabActive]);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_SliderGrab]);
  ImGui::PushStyleColor(ImGuiCol_Text, style.Colors[ImGuiCol_WindowBg]);
  const bool clicked = ui::button(text, ImVec2(0, 0), enabled);
  ImGui::PopStyleColor(4);
  return clicked;
}

bool draw_import_export_button(bool scan_running) {
  // The width is worked out before the button exists, from its label and the padding on both
  // sides, to place it at the right edge. SameLine means another item must already stand on this
  // row.
  const float width = ImGui::CalcTextSize(import_export_label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  const std::string hover =
      fmt::format("Back up the library to a .zip, or add one from another computer ({})", "Ctrl+I");
  return ui::button(import_export_label, ImVec2(0, 0), !scan_running, hover.c_str());
}

TransferDialogFrame show_library_transfer_dialog(LibraryTransferDialog& dialog, const TransferDialogInput& input) {
  TransferDialogFrame frame;
  // When the modal is not drawn, the caller gets a default frame, and nothing was begun that would
  // need an EndPopup.
  if (!begin_modal(popup_id)) return frame;
  // An item with no height that gives the window its width; the wrap position below uses the same
  // constant, so long texts break there instead of widening the dialog.
  ImGui::Dummy(ImVec2(transfer_dialog_width, 0.0f));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + transfer_dialog_width);
  heading_text("Library");
  space(4);
  if (dialog.transfer) draw_running_view(*dialog.transfer);
  else if (dialog.result) draw_result_view(dialog);
  else draw_idle_view(dialog, input);
  ImGui::PopTextWrapPos();
  // Outside the dialog: a click on the dimmed backdrop.
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  frame.escape = ui::escape_here();
  // The appearing frame is left out so that the click that opened the dialog does not count as one
  // outside it. The false turns off clipping, so the whole window rectangle is tested. This must
  // run before EndPopup, while the dialog is still the current window.
  frame.backdrop_clicked = ImGui::IsMouseClicked(0) && !ImGui::IsWindowAppearing() &&
                           !ImGui::IsMouseHoveringRect(at, ImVec2(at.x + size.x, at.y + size.y), false);
  ImGui::EndPopup();
  return frame;
}

// open_library_transfer_dialog both shows this text and keeps it to compare with the message line
// later. An unavailable library brings its own message, which is used without the added sentence.
std::string transfer_open_failure_text(const library::LibraryRootError& failure) {
  if (failure.is_unavailable()) return failure.error.message;
  return fmt::format("Import / Export cannot open: the library folder cannot be found ({:#}).", failure.error);
}

}  // namespace ostrel::gui
