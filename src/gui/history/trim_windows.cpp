/*
 * Words and draws the insides of the trim windows, anew on each frame, from values the caller
 * passes in. The confirmation puts its text together from the two wording functions and ends with
 * its button row, which can also be drawn alone. Presses only ever set an answer flag to true, so
 * the caller has to start from cleared flags. Style and wrap settings pushed here are popped
 * before the function returns, as ImGui keeps them on stacks shared with the rest of the
 * interface.
 */
#include "gui/history/trim_windows.h"

#include "gui/widgets/dialog_rows.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

constexpr float body_width = 440.0f;

}  // namespace

std::string trim_explanation(uint64_t frame_count) {
  return fmt::format(
      "Everything on this scan that holds no detected frame is removed from disk: the blank leader and trailer, and "
      "the spaces between strips. Only the {} detected frame{} and a margin around each are kept.",
      frame_count, frame_count == 1 ? "" : "s");
}

std::string trim_freed_text(const TrimConfirmation& c) {
  // The sizes are unsigned, so a plan larger than the file would wrap to an enormous number; it
  // counts as 0 freed instead.
  const uint64_t freed = c.file_bytes > c.new_bytes ? c.file_bytes - c.new_bytes : 0;
  // The tile total is the sum of both counts: 40 kept and 80 dropped read "80 of 120 tiles".
  return fmt::format("Frees about {} of {} ({} of {} tiles).", format_byte_size(freed), format_byte_size(c.file_bytes),
                     c.dropped_tiles, c.kept_tiles + c.dropped_tiles);
}

void draw_trim_confirmation(const TrimConfirmation& c, ImVec4 error_colour, TrimAnswer& answer) {
  // The wrap position is an x within the window, not a width, hence the cursor's own x is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + body_width);
  heading_text(trim_confirmation_title);
  // An invisible item of the full width keeps the window from shrinking to its text; its height
  // adds a small gap.
  ImGui::Dummy(ImVec2(body_width, 4));
  strong_text(c.title);
  space(8);
  // Wrapped at the body's width, so that the window has its size at once.
  ImGui::PushStyleColor(ImGuiCol_Text, error_colour);
  ui::text("This deletes scan data permanently.");
  ImGui::PopStyleColor();
  space(4);
  ui::text(trim_explanation(c.frame_count));
  space(4);
  ui::text(
      "Any frame the detector did not find is deleted forever. This cannot be undone, and the scan cannot be "
      "re-detected afterwards.");
  space(8);
  ui::text(trim_freed_text(c));
  if (c.replanned) {
    space(4);
    weak_text("The scan changed since these numbers were worked out: they are new. Check them, then trim again.");
  }
  space(10);
  // Ended before the buttons, which are laid out without the body's wrapping.
  ImGui::PopTextWrapPos();
  draw_trim_confirmation_buttons(answer);
}

void draw_trim_confirmation_buttons(TrimAnswer& answer) {
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(160, 40, 40, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(185, 55, 55, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(140, 30, 30, 255));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  if (ui::button("Trim")) answer.confirm = true;
  // Takes off all four colours before "Cancel" is drawn, so that only the destructive button is
  // red. The number must match the pushes above.
  ImGui::PopStyleColor(4);
  ImGui::SameLine();
  if (ui::button("Cancel")) answer.cancel = true;
}

void draw_trim_progress(std::string_view label, float progress) {
  constexpr float width = 320.0f;
  heading_text(trim_progress_title);
  ImGui::Dummy(ImVec2(width, 4));
  ui::text(label);
  space(6);
  // The bar and its label are clamped alike, so they agree: 0.456 shows "46%" and 1.2 shows
  // "100%". The bar fills a wider window but is not narrower than 320.
  ui::progress_bar(std::clamp(progress, 0.0f, 1.0f), std::max(width, ImGui::GetContentRegionAvail().x),
                   fmt::format("{:.0f}%", std::clamp(progress, 0.0f, 1.0f) * 100.0f));
  ui::text("Rewriting image.tiff…");
}

void draw_message_window(std::string_view text, std::optional<ImVec4> colour, bool& close) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + body_width);
  ImGui::Dummy(ImVec2(body_width, 0));
  // The push and the pop below test the same optional, which keeps the colour stack balanced when
  // no colour is given.
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ui::text(text);
  if (colour) ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  space(8);
  draw_ok_row(close);
}

}  // namespace ostrel::gui
