/*
 * Lays out the correction controls as five columns driven by one table, so the drawing code is the
 * same for density, the colours and contrast. Each column edits its field of the caller's
 * correction through a member pointer, and the change flags are joined into the block's result.
 * Buttons and key caps share the two step functions, which hold the value to the axis range.
 */
#include "gui/processing/finetune_block.h"

#include "gui/roll/frame_levels_steps.h"
#include "gui/widgets/correction_keys.h"
#include "gui/widgets/edit_icons.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <string>

namespace ostrel::gui {

// Each entry gives the field, lower and upper limit, step and decimals, then key and cap colour
// for up and for down. Contrast has its own range and a finer step, since its neutral value is 1
// and not 0.
const std::array<FinetuneAxis, 5> finetune_axes = {{
    {&Correction::d,
     -30.0f,
     30.0f,
     1.0f,
     1,
     density_keys.raise_key,
     {45, 45, 45},
     density_keys.lower_key,
     {225, 225, 225},
     correction_axis_hover(density_keys)},
    {&Correction::c,
     -30.0f,
     30.0f,
     0.1f,
     1,
     cyan_keys.raise_key,
     {90, 200, 210},
     cyan_keys.lower_key,
     {215, 90, 85},
     correction_axis_hover(cyan_keys)},
    {&Correction::m,
     -30.0f,
     30.0f,
     0.1f,
     1,
     magenta_keys.raise_key,
     {215, 105, 190},
     magenta_keys.lower_key,
     {90, 190, 110},
     correction_axis_hover(magenta_keys)},
    {&Correction::y,
     -30.0f,
     30.0f,
     0.1f,
     1,
     yellow_keys.raise_key,
     {215, 190, 90},
     yellow_keys.lower_key,
     {90, 130, 215},
     correction_axis_hover(yellow_keys)},
    {&Correction::contrast,
     0.5f,
     5.0f,
     0.05f,
     2,
     grade_keys.raise_key,
     {10, 10, 10},
     grade_keys.lower_key,
     {150, 150, 150},
     correction_axis_hover(grade_keys)},
}};

float finetune_step_up(const FinetuneAxis& axis, float value) { return std::min(value + axis.step, axis.upper); }
float finetune_step_down(const FinetuneAxis& axis, float value) { return std::max(value - axis.step, axis.lower); }

namespace {

ImU32 colour_of(const uint8_t (&rgb)[3]) { return IM_COL32(rgb[0], rgb[1], rgb[2], 255); }

bool draw_axis(const FinetuneAxis& axis, Correction& copy, size_t index, float column) {
  bool changed = false;
  float& value = copy.*axis.value;
  // The columns repeat the labels "+", "−" and "##value"; the pushed index keeps their ImGui ids
  // apart.
  ImGui::PushID(static_cast<int>(index));
  ImGui::BeginGroup();
  // Moves right from the current cursor, so the cursor has to be put back to start_x before each
  // further item, or the offsets would add up.
  const auto centred = [&](float width) { ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (column - width) / 2); };
  const float start_x = ImGui::GetCursorPosX();
  centred(22.0f);
  // The caps press their keys: the upper one steps up, as "+" does.
  if (channel_key_button(axis.upper_key, colour_of(axis.upper_rgb), axis.hover.c_str())) {
    value = finetune_step_up(axis, value);
    changed = true;
  }
  ImGui::SetCursorPosX(start_x);
  centred(22.0f);
  if (ImGui::SmallButton("+")) {
    value = finetune_step_up(axis, value);
    changed = true;
  }
  ui::record_item(fmt::format("+ {}", axis.upper_key).c_str(), true, axis.hover.c_str());
  ImGui::SetCursorPosX(start_x);
  const float drag_width = std::min(52.0f, column);
  centred(drag_width);
  ImGui::SetNextItemWidth(drag_width);
  const std::string format = fmt::format("%.{}f", axis.decimals);
  // The drag works on a copy at display precision. The stored value is replaced when the drag
  // reports a change, so merely drawing the column never rounds it.
  float shown = shown_at_precision(value, axis.decimals);
  if (ImGui::DragFloat("##value", &shown, axis.step / 5.0f, axis.lower, axis.upper, format.c_str(),
                       ImGuiSliderFlags_AlwaysClamp)) {
    value = shown;
    changed = true;
  }
  ui::record_item(fmt::format("value {}", axis.upper_key).c_str(), true, axis.hover.c_str());
  ImGui::SetCursorPosX(start_x);
  centred(22.0f);
  if (ImGui::SmallButton("\u2212")) {
    value = finetune_step_down(axis, value);
    changed = true;
  }
  ui::record_item(fmt::format("\u2212 {}", axis.lower_key).c_str(), true, axis.hover.c_str());
  ImGui::SetCursorPosX(start_x);
  centred(22.0f);
  if (channel_key_button(axis.lower_key, colour_of(axis.lower_rgb), axis.hover.c_str())) {
    value = finetune_step_down(axis, value);
    changed = true;
  }
  ImGui::EndGroup();
  ImGui::PopID();
  return changed;
}

}  // namespace

bool draw_finetune_block(Correction& copy, bool& neutral_pick, size_t selected_count) {
  bool changed = false;
  ui::text("Correction");
  ImGui::SameLine();
  const float clear_width = ImGui::CalcTextSize("Clear").x + 2 * ImGui::GetStyle().FramePadding.x;
  // Right-aligns the button, but never moves it left over the title in a narrow panel.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - clear_width));
  if (ui::button("Clear", ImVec2(0, 0), !neutral_correction(copy), finetune_clear_tooltip)) {
    copy.c = copy.m = copy.y = copy.d = 0.0f;
    copy.contrast = 1.0f;
    changed = true;
  }
  if (selected_count > 1) ui::text(fmt::format("Applies to all {} selected frames.", selected_count));
  ImGui::Dummy(ImVec2(0, 4));

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Five columns have four gaps between them: 300 px with a spacing of 8 gives (300 - 32) / 5 =
  // 53.6 each. The minimum of 22 matches the width used to centre the buttons.
  const float column = std::max((ImGui::GetContentRegionAvail().x - 4 * spacing) / 5.0f, 22.0f);
  for (size_t i = 0; i < finetune_axes.size(); ++i) {
    if (i > 0) ImGui::SameLine(0, spacing);
    // draw_axis stands left of the ||; the other way round, a change in one column would skip
    // drawing the columns after it for that frame.
    changed = draw_axis(finetune_axes[i], copy, i, column) || changed;
  }
  ImGui::Dummy(ImVec2(0, 6));
  // Flipping the switch is not reported as a change, because the correction itself stays as it
  // was.
  if (ui::selectable(neutral_pick_label, neutral_pick, true, neutral_pick_tooltip,
                     ImVec2(ImGui::CalcTextSize(neutral_pick_label).x + 8, 0)))
    neutral_pick = !neutral_pick;
  return changed;
}

}  // namespace ostrel::gui
