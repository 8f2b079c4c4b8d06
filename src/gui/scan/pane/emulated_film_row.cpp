/*
 * Draws the emulated film buttons and applies the one pressed. The refusal is worked out once per
 * drawing; it disables all the buttons and replaces their hover text, so the reason can be read on
 * any of them. The press is acted on after the loop.
 */
#include "gui/scan/pane/emulated_film_row.h"

#include "gui/scan/pane/emulated_film.h"
#include "gui/widgets/ui.h"
#include "scanners/usb/usb.h"

#include <imgui.h>

#include <string>

namespace ostrel::gui {

void draw_emulated_film_row(ScanPaneState& pane, const ScannerTasksState& tasks, const SelectedScannerFacts& facts,
                            float width) {
  if (!emulated_film_row_shown(facts, usb::emulated_scanner_switch())) return;
  const std::optional<std::string> refusal = emulated_film_refusal(tasks, facts);
  const std::string hover = refusal ? *refusal : std::string(emulated_film_hover);
  ImGui::Spacing();
  const std::string label(emulated_film_label);
  ImGui::TextUnformatted(label.c_str());
  ui::record_item(label.c_str(), true, std::string(emulated_film_hover).c_str());
  // Two buttons a line: the pane is too narrow for four.
  const float half = width / 2.0f - ImGui::GetStyle().ItemSpacing.x / 2.0f;
  // Points into the constant table of choices, so it stays valid after the loop; null means no
  // button was pressed.
  const EmulatedFilmChoice* pressed = nullptr;
  for (size_t i = 0; i < emulated_film_choices.size(); ++i) {
    const EmulatedFilmChoice& choice = emulated_film_choices[i];
    if (i % 2 == 1) ImGui::SameLine();
    const std::string button(choice.label);
    if (ui::button(button.c_str(), ImVec2(half, 0), !refusal, hover.c_str())) pressed = &choice;
  }
  // The identity can be dereferenced here: the row is shown only when `facts.identity` holds a
  // value.
  if (pressed != nullptr && !refusal)
    apply_emulated_film_choice(pane.scanner_notes, tasks.task_bodies.clock(), *facts.identity, *pressed);
}

}  // namespace ostrel::gui
