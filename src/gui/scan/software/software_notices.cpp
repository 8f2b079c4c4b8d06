/*
 * Draws the update confirmation and the button rows afresh on each call, from the question handed
 * in. A press comes back as a flag raised in that question. Nothing here lowers a flag again, so
 * the caller clears it before asking anew.
 */
#include "gui/scan/software/software_notices.h"

#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

namespace ostrel::gui {
namespace {

// Keeps the current size and changes only the face. Push and pop of the colour hang on the same
// null test, so ImGui's style stack stays balanced.
void strong_text(std::string_view s, const ImVec4* colour = nullptr) {
  ImGui::PushFont(font(FontFace::bold, ImGui::GetFontSize()));
  if (colour != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
  ui::text_wrapped(s);
  if (colour != nullptr) ImGui::PopStyleColor();
  ImGui::PopFont();
}

void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

}  // namespace

std::optional<std::string> software_comparison_line(std::optional<uint32_t> scanner, std::optional<uint32_t> carried) {
  if (!scanner || !carried) return std::nullopt;
  // Hexadecimal without a prefix: a version held as 26 reads "1a".
  return fmt::format("The scanner has software {:x}; this Ostrel includes {:x}.", *scanner, *carried);
}

void draw_scanner_update_confirmation(ScannerUpdateQuestion& q) {
  strong_text(q.headline);
  space(4);
  if (auto line = software_comparison_line(q.scanner_software, q.carried_software)) ui::text_wrapped(*line);
  space(8);
  const ImVec4 amber(1.0f, 200 / 255.0f, 0.0f, 1.0f);
  strong_text("⚠  DO NOT disconnect or power off Velket during the update.", &amber);
  space(4);
  ui::text_wrapped("Interrupting the write can leave the scanner unable to boot until it is re-flashed.");
  space(4);
  ui::text_wrapped(
      "The scanner's factory record and the other files on its storage are kept. Keep the scanner powered until it "
      "reports complete.");
  space(8);
  draw_update_buttons(q.confirmed, q.cancelled);
}

void draw_update_buttons(bool& confirmed, bool& cancelled) {
  if (ui::button("Update now")) confirmed = true;
  ImGui::SameLine();
  if (ui::button("Cancel")) cancelled = true;
}

void draw_restore_buttons(RestoreQuestion& q) {
  if (q.can_restore) {
    if (ui::button("It's a Velket, restore its software")) q.confirmed = true;
    // Belongs to the branch: without the first button, Cancel would otherwise join the line of
    // whatever was drawn before.
    ImGui::SameLine();
  }
  if (ui::button("Cancel")) q.cancelled = true;
}

}  // namespace ostrel::gui
