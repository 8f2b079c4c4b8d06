/*
 * Draws the Aspect choice and carries it to the open roll. The combo and the custom window write
 * the ratio or Auto into the pane's state and raise `aspect_changed`. The hand-over consumes that
 * flag once: a roll being scanned takes the choice directly, while for a finished roll it only
 * raises the re-detection question. When no question is open, the roll's own setting is copied
 * back over the pane's.
 */
#include "gui/scan/pane/aspect_rows.h"

#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_session.h"
#include "gui/scan/pane/film_texts.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"

#include <fmt/format.h>
#include <imgui.h>

#include <utility>

namespace ostrel::gui {
namespace {

void draw_custom_window(ScanPaneState& scan_pane) {
  FilmPaneState& pane = scan_pane.film_pane;
  if (!pane.custom_aspect_open) return;
  // Parsed before the fields are drawn, so Apply is enabled by, and uses, the text as it stood at
  // the start of this frame.
  const auto ratio = parse_custom_ratio(pane.custom_aspect_width, pane.custom_aspect_height);
  const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(300, 0));
  bool open = true;
  ImGui::Begin("Custom Aspect Ratio", &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  if (ui::hold_keyboard()) open = false;
  ui::text_wrapped(fmt::format("Frame width : height. The height is fixed at {:g} mm.", model_film_height_mm));
  ImGui::Dummy(ImVec2(0, 4));
  ui::input_text("##custom_width", pane.custom_aspect_width, "", 48.0f);
  ImGui::SameLine();
  ui::text(":");
  ImGui::SameLine();
  ui::input_text("##custom_height", pane.custom_aspect_height, "", 48.0f);
  ImGui::Dummy(ImVec2(0, 4));
  ui::text(custom_aspect_width_line(pane.custom_aspect_width, pane.custom_aspect_height));
  ImGui::Dummy(ImVec2(0, 8));
  const bool apply = ui::button("Apply", ImVec2(0, 0), ratio.has_value());
  ImGui::SameLine();
  const bool cancel = ui::button("Cancel##aspect");
  ImGui::End();
  // Apply, Cancel, the title bar's close button and the keyboard hold's result all close the
  // window; only Apply touches the aspect.
  if (apply || cancel || !open) pane.custom_aspect_open = false;
  if (apply && ratio) {
    scan_pane.new_roll_aspect = {ratio->first, ratio->second};
    scan_pane.new_roll_aspect_auto = false;
    pane.aspect_changed = true;
  }
}

// The roll's own Aspect becomes the pane's.
void show_roll_aspect(ScanPaneState& pane, const RollSession& roll) {
  // A roll on Auto, or one with a zero in its ratio, leaves the pane's last fixed ratio in place,
  // so "Custom…" still has numbers to start from.
  pane.new_roll_aspect_auto = roll.aspect_auto;
  if (!roll.aspect_auto && roll.aspect_w != 0 && roll.aspect_h != 0)
    pane.new_roll_aspect = {roll.aspect_w, roll.aspect_h};
}

}  // namespace

std::string aspect_choice_text(const ScanPaneState& pane) {
  if (pane.new_roll_aspect_auto) return "Auto";
  return aspect_ratio_label(pane.new_roll_aspect.width, pane.new_roll_aspect.height);
}

void draw_aspect_rows(ScanPaneState& pane, float width) {
  ImGui::Spacing();
  ImGui::Separator();
  strong_text("Aspect", 15.0f);
  auto& aspect = pane.new_roll_aspect;
  // The ratio is kept while Auto is on. The marks in the list therefore need `fixed` as well as a
  // match, or a preset would be marked beside Auto.
  const bool fixed = !pane.new_roll_aspect_auto;
  if (ui::begin_combo("##aspect", aspect_choice_text(pane), width)) {
    if (ui::selectable("Auto", !fixed)) {
      pane.new_roll_aspect_auto = true;
      pane.film_pane.aspect_changed = true;
    }
    // Gathers whether the ratio matches a preset. A fixed ratio that matches none, such as 5:4
    // when no preset has those numbers, marks "Custom…" instead.
    bool preset = false;
    for (const AspectPreset& p : aspect_presets) {
      const bool current = aspect.width == p.width && aspect.height == p.height;
      preset = preset || current;
      if (ui::selectable(std::string(p.label).c_str(), fixed && current)) {
        aspect = {p.width, p.height};
        pane.new_roll_aspect_auto = false;
        pane.film_pane.aspect_changed = true;
      }
    }
    if (ui::selectable("Custom…", fixed && !preset)) {
      // Choosing "Custom…" only fills the fields from the current ratio and opens the window. The
      // aspect stays as it is until Apply.
      pane.film_pane.custom_aspect_width = std::to_string(aspect.width);
      pane.film_pane.custom_aspect_height = std::to_string(aspect.height);
      pane.film_pane.custom_aspect_open = true;
    }
    ImGui::EndCombo();
  }
  draw_custom_window(pane);
}

bool give_roll_pane_aspect(const ScanPaneState& pane, std::optional<std::string>& status, RollSession& roll) {
  // A roll turned to Auto has its frames measured afresh.
  if (pane.new_roll_aspect_auto && !roll.aspect_auto) roll.aspect_auto_settled = false;
  // Assigned only after the test above, which needs the roll's old setting to notice a turn to
  // Auto.
  roll.aspect_auto = pane.new_roll_aspect_auto;
  if (roll.aspect_auto) return false;
  const auto [w, h] = pane.new_roll_aspect;
  // The two numbers are compared, not their quotient: 6:4 counts as different from 3:2.
  if (roll.aspect_w == w && roll.aspect_h == h) return false;
  if (auto saved = apply_frame_aspect_ratio(roll, w, h); !saved.ok())
    status = fmt::format("The roll's new aspect could not be saved: {}", saved.error().chain());
  // True even when the save failed: the failure is reported through `status` and does not change
  // the answer.
  return true;
}

bool pane_aspect_differs(const ScanPaneState& pane, const RollSession& roll) {
  if (pane.new_roll_aspect_auto != roll.aspect_auto) return true;
  return !pane.new_roll_aspect_auto &&
         (roll.aspect_w != pane.new_roll_aspect.width || roll.aspect_h != pane.new_roll_aspect.height);
}

void hand_pane_aspect_to_roll(const ScanPaneParts& parts, RollSession* roll, bool& redetect_question_open) {
  // Read and cleared together, before the roll is looked at, so one change is handed over at most
  // once. With no roll open the choice simply stays in the pane.
  const bool changed = std::exchange(parts.pane.film_pane.aspect_changed, false);
  if (roll == nullptr) return;
  // A roll being scanned finds its frames at the new aspect as it grows.
  if (roll_is_scanning(parts.running.scans, roll->id)) {
    // The result is dropped because a growing roll needs no question before its frames are found
    // at the new aspect.
    if (changed) (void)give_roll_pane_aspect(parts.pane, parts.status, *roll);
    return;
  }
  // A finished roll's frames, and the edits on them, are replaced only
  // when the photographer says so.
  if (changed && pane_aspect_differs(parts.pane, *roll)) redetect_question_open = true;
  // While it is not asked, the pane shows the open roll's own Aspect: a
  // cancelled question leaves the roll as it was, and the pane says so.
  if (!redetect_question_open) show_roll_aspect(parts.pane, *roll);
}

}  // namespace ostrel::gui
