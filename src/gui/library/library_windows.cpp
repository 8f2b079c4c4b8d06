/*
 * Draws the modal windows of the library location, one call a frame for as long as the caller
 * wants that window. The windows share one popup id: each enters through begin_window, lays out
 * its text and buttons, and leaves through end_window. Clicks go back through flags the caller
 * owns, which are raised here and not lowered. The move window also writes to the shared progress,
 * where its Cancel button sets the cancel flag. In a frame that draws no window,
 * close_library_window_if_open has to run, since the popup stays open in ImGui until it is closed.
 */
#include "gui/library/library_windows.h"

#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ostrel::gui {
namespace {

// One popup for the four windows: the controller shows at most one a frame.
constexpr const char* popup_id = "##library_dialog";
constexpr float content_width = 480.0f;

// False means that nothing was pushed and no popup is current, so the caller must return at once
// without end_window. After true, end_window has to run on every path.
bool begin_window(float min_width) {
  if (!begin_modal(popup_id)) return false;
  // The wrap position is an x within the window, not a width, so the cursor's x is added to give a
  // text column of 480 from where the text starts.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + content_width);
  // An unseen item without height: it takes part in the content width, so short text does not make
  // the window narrower than `min_width`. 0 asks for no minimum.
  ImGui::Dummy(ImVec2(min_width, 0));
  return true;
}

// The wrap position belongs to the popup's window, so it is popped before EndPopup makes the
// parent current again.
void end_window() {
  ImGui::PopTextWrapPos();
  ImGui::EndPopup();
}

void bold(std::string_view s) { strong_text(s); }

void mono(std::string_view s) {
  ImGui::PushFont(font(FontFace::mono, mono_points));
  ui::text(s);
  ImGui::PopFont();
}

void coloured(std::string_view s, const ImVec4& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ui::text(s);
  ImGui::PopStyleColor();
}

// A turning arc, so that the user sees the program is not stuck.
void spinner(float radius) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 centre(at.x + radius, at.y + line * 0.5f);
  // The angle comes from the clock, not from a count of frames: 6 radians a second is a turn in
  // about 1.05 s at any frame rate.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // 4.2 radians is about 240 degrees, and the open third is what makes the turning visible.
  draw->PathArcTo(centre, radius, start, start + 4.2f, 16);
  draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), false, 2.0f);
  // Drawing on the draw list does not move the layout cursor. This item reserves the space, so
  // that the text after SameLine starts beside the arc.
  ImGui::Dummy(ImVec2(radius * 2.0f, line));
  ui::record_item("spinner", true);
}

void spinner_row(std::string_view text) {
  spinner(6.0f);
  ImGui::SameLine();
  weak_text(text);
}

// The order of the tests matters: a folder that holds a library is used as it is, whether or not
// there is a current one. `size` is read only where a move is offered, so it may be 0 without
// `current`.
void confirm_explanation(bool is_library, const std::optional<std::filesystem::path>& current, uint64_t size) {
  if (is_library) {
    ui::text("This folder already holds a Ostrel library. Ostrel will use it as it is.");
    if (current)
      ui::text(fmt::format("The current library stays in {}, untouched; choose that folder again to go back to it.",
                           current->string()));
    return;
  }
  if (current) {
    bold("Move the library");
    ui::text(
        fmt::format("Everything in the current library ({}: scans, films, profiles, settings, scanner "
                    "calibration and logs) is moved from {} to the new folder. Nothing is left behind.",
                    format_byte_size(size), current->string()));
    space(6);
    bold("Start a new library");
    ui::text(
        fmt::format("The new folder starts empty: no scans, no films or profiles, and no scanner calibration, "
                    "so each scanner has to be zeroed again. The current library stays in {}, untouched; "
                    "choose that folder again to go back to it.",
                    current->string()));
    return;
  }
  ui::text(
      "The current library is not available, so it cannot be moved. A new library starts empty: no scans, no films "
      "or profiles, and no scanner calibration, so each scanner has to be zeroed again.");
}

}  // namespace

// A total of 0 gives 0 rather than a division by zero. 3 of 4 bytes gives 0.75; 5 of 4 is held at
// 1.
float move_fraction(uint64_t copied, uint64_t total) {
  if (total == 0) return 0.0f;
  return std::min(1.0f, static_cast<float>(copied) / static_cast<float>(total));
}

void show_confirm_window(const std::filesystem::path& target, bool is_library, bool on_network_drive,
                         const ImVec4& error_colour, const std::optional<std::filesystem::path>& current,
                         uint64_t current_size, ConfirmFlags& flags) {
  if (!begin_window(0.0f)) return;
  heading_text(library_folder_title);
  space(6);
  ui::text("New folder:");
  mono(target.string());
  if (on_network_drive) {
    space(6);
    ImGui::PushFont(font(FontFace::bold, body_points));
    coloured(network_warning_text, error_colour);
    ImGui::PopFont();
  }
  space(8);
  confirm_explanation(is_library, current, current_size);
  space(8);
  ImGui::Separator();
  weak_text(library_disk_note);
  space(10);
  if (is_library) {
    // The button stands left of || so that it is drawn in every frame. The other way round, a flag
    // already raised would skip the call and the button would vanish.
    flags.use = ui::button("Use this library") || flags.use;
  } else {
    // Without a current library there is nothing to move. SameLine has the same condition, so that
    // "Start a new library" then begins the row itself.
    if (current) flags.move = ui::button("Move the library") || flags.move;
    if (current) ImGui::SameLine();
    flags.new_library = ui::button("Start a new library") || flags.new_library;
  }
  ImGui::SameLine();
  flags.cancel = ui::button("Cancel") || flags.cancel;
  end_window();
}

void show_move_window(const std::filesystem::path& to, uint64_t copied, uint64_t total, MoveProgress& progress,
                      bool cancelling) {
  if (!begin_window(380.0f)) return;
  heading_text(moving_title);
  space(6);
  ui::text(fmt::format("To {}", to.string()));
  space(6);
  if (total > 0) {
    ui::progress_bar(move_fraction(copied, total), content_width, "");
    weak_text(fmt::format("{} of {}   {}", format_byte_size(copied), format_byte_size(total),
                          library::snapshot_progress_text(progress)));
  } else {
    spinner_row("Working…");
  }
  space(6);
  weak_text(
      "Keep the disk connected and leave Ostrel open until this is done. The library in its old folder is deleted "
      "only once everything has been copied.");
  space(8);
  // Until the total is known there is neither button nor note. A click sets the flag in the
  // progress but not `cancelling`, which is the caller's value, so the note replaces the button in
  // a later frame.
  if (cancelling) {
    weak_text("Cancelling…");
  } else if (total > 0 && ui::button("Cancel")) {
    progress.cancel.store(true);
  }
  end_window();
}

void show_message_window(const LibraryDialog::Message& message, const ImVec4& error_colour, bool& dismissed) {
  if (!begin_window(0.0f)) return;
  heading_text(library_folder_title);
  space(6);
  if (message.error) coloured(message.text, error_colour);
  else ui::text(message.text);
  space(10);
  dismissed = ui::button("OK") || dismissed;
  end_window();
}

// Draws the notice and collects clicks; the looking itself does not happen here, and the spinner
// turns whatever its outcome. There is no button that merely dismisses the window.
void show_library_not_found_window(const std::filesystem::path& configured,
                                   const std::optional<std::filesystem::path>& default_folder, NotFoundFlags& flags) {
  if (!begin_window(0.0f)) return;
  heading_text(not_found_title);
  space(6);
  ui::text("The Ostrel library is kept in");
  mono(configured.string());
  ui::text("and that folder is not available.");
  space(6);
  ui::text(
      "Connect its drive and Ostrel carries on by itself. Until then nothing can be scanned or saved, and its scans, "
      "films, profiles and scanner calibration are out of reach.");
  space(10);
  spinner_row("Looking for it…");
  space(10);
  flags.choose = ui::button("Choose another folder…") || flags.choose;
  if (default_folder) {
    ImGui::SameLine();
    const std::string hover = default_folder->string();
    flags.use_default = ui::button("Use the default folder", ImVec2(0, 0), true, hover.c_str()) || flags.use_default;
  }
  end_window();
}

bool library_window_escape() { return ui::escape_goes_to(popup_id); }

void close_library_window_if_open() {
  if (!ImGui::IsPopupOpen(popup_id)) return;
  // CloseCurrentPopup acts on the popup being drawn, so the modal has to be entered once more to
  // be closed. EndPopup is due only when the begin call returned true.
  if (ImGui::BeginPopupModal(popup_id, nullptr, ImGuiWindowFlags_NoTitleBar)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace ostrel::gui
