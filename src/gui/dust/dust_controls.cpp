/*
 * Draws the dust and scratch controls of a roll and works out what they show. The switches read
 * the roll's per-frame options and heat maps, fold them into one state per column and flag, and
 * append a request when clicked; they get the roll as const, so the caller has to apply the
 * requests. The preset row likewise answers through references. The heal row is the exception: it
 * writes the mode and the size straight into the roll.
 */
#include "gui/dust/dust_controls.h"

#include "roll_model/defect_preset.h"
#include "gui/roll/frame_defects.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// The kind's numeric value is the index here, as it is for heat_maps and the counts, so the order
// of the enum and of these arrays must agree.
const DefectOption& option_of(const RollSession& roll, uint32_t frame, DefectKind kind) {
  return frame_defect_options(roll, frame)[static_cast<size_t>(kind)];
}

bool flag_of(const DefectOption& option, DefectFlag flag) {
  return (flag == DefectFlag::Remove ? option.remove : option.show_mask) != 0;
}

bool has_infrared(const std::vector<DefectKind>& kinds) {
  return std::find(kinds.begin(), kinds.end(), DefectKind::Infrared) != kinds.end();
}

const char* switch_tooltip(DefectFlag flag, bool infrared) {
  if (flag == DefectFlag::Remove)
    return infrared ? "Repair the dust the infrared frames show, at its preset"
                    : "Repair the dust and scratches the linter found, at their presets";
  return infrared ? "Show the infrared's dust mask, in yellow"
                  : "Show the linter's masks: dust in red, scratches in cyan";
}

const char* flag_name(DefectFlag flag) { return flag == DefectFlag::Remove ? "Remove" : "Show mask"; }

}  // namespace

DefectKindLook defect_kind_look(DefectKind kind) {
  switch (kind) {
    case DefectKind::Dust: return {{255, 40, 40}, "Dust", "Dust the linter finds in the picture"};
    case DefectKind::Scratches: return {{40, 200, 255}, "Scratches", "Scratches the linter finds in the picture"};
    case DefectKind::Infrared:
      return {{255, 220, 0},
              "Infrared dust",
              "Dust, hairs and scratches seen in the roll's infrared frames, which show them and not the picture"};
  }
  return {};
}

std::string defect_count_text(uint64_t count) {
  return fmt::format("\u00b7 {} defect{}", count, count == 1 ? "" : "s");
}

DefectColumn linter_column() { return {"Linter", {DefectKind::Dust, DefectKind::Scratches}}; }
DefectColumn infrared_column() { return {"Infrared", {DefectKind::Infrared}}; }

DefectSwitchState defect_switch_state(const RollSession& roll, DefectFlag flag, const std::vector<DefectKind>& kinds,
                                      std::optional<uint32_t> current_frame, const std::vector<uint32_t>& targets) {
  DefectSwitchState s;
  if (kinds.empty()) return s;
  // The value stands for the whole column but is read from its first kind. Without a current
  // frame, Remove shows as on and the mask as off.
  s.value = current_frame ? flag_of(option_of(roll, *current_frame, kinds.front()), flag) : flag == DefectFlag::Remove;
  if (!targets.empty()) {
    // Any target or kind that differs from the first target's first kind makes the state mixed:
    // with dust removed and scratches not on one frame, the Linter box is half ticked.
    const bool first = flag_of(option_of(roll, targets.front(), kinds.front()), flag);
    for (const uint32_t frame : targets) {
      for (const DefectKind kind : kinds) s.mixed = s.mixed || flag_of(option_of(roll, frame, kind), flag) != first;
    }
  }
  // One map among the column's kinds is enough for the switch to be enabled.
  const bool map = std::any_of(kinds.begin(), kinds.end(),
                               [&](DefectKind k) { return roll.heat_maps[static_cast<size_t>(k)].has_value(); });
  const bool infrared = has_infrared(kinds);
  s.enabled = map && !targets.empty();
  // The missing map is named first, since selecting a frame would not enable the switch then.
  if (!map) s.tooltip = infrared ? "This roll has no infrared dust map" : "This roll has not been linted";
  else if (targets.empty()) s.tooltip = "Select a frame";
  else s.tooltip = switch_tooltip(flag, infrared);
  return s;
}

// Rotates by one: presets 3, 0, 1, 2 become choices 0, 1, 2, 3.
int preset_choice_of_level(uint8_t level) { return (acting_preset(level) + 1) % 4; }
// Adding 3 undoes that rotation without going below zero: choice 0 gives 3, choice 2 gives 1.
uint8_t level_of_preset_choice(int choice) { return static_cast<uint8_t>((choice + 3) % 4); }

void draw_defect_legend(DefectKind kind, std::optional<uint64_t> count) {
  const DefectKindLook look = defect_kind_look(kind);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  // Reserves the dot's place in the layout, since drawing to the list does not move the cursor.
  ImGui::Dummy(ImVec2(10.0f, line));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5.0f, at.y + line / 2.0f), 4.0f,
                                              IM_COL32(look.colour[0], look.colour[1], look.colour[2], 255), 12);
  ImGui::SameLine();
  ui::text(look.name);
  ui::record_item(look.name, true, look.tooltip);
  if (count) {
    ImGui::SameLine();
    ui::text(defect_count_text(*count));
  }
}

void draw_dust_kind_title(DefectKind kind, const std::array<std::optional<uint64_t>, 3>& counts) {
  draw_defect_legend(kind, counts[static_cast<size_t>(kind)]);
}

void draw_dust_group_switch(const RollSession& roll, std::optional<uint32_t> current_frame,
                            const std::vector<uint32_t>& targets, const DefectColumn& column, DefectFlag flag,
                            std::vector<DefectSwitchRequest>& requests) {
  const DefectSwitchState s = defect_switch_state(roll, flag, column.kinds, current_frame, targets);
  // A half-ticked box shows unticked underneath, so a click ticks it.
  bool shown = s.value && !s.mixed;
  // What follows ## counts for the id but is not shown: both rows show "Linter" and still keep
  // separate ids.
  const std::string label = fmt::format("{}##{}", column.label, flag_name(flag));
  ImGui::BeginDisabled(!s.enabled);
  ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, s.mixed);
  const bool changed = ImGui::Checkbox(label.c_str(), &shown);
  ImGui::PopItemFlag();
  ImGui::EndDisabled();
  ui::record_item(fmt::format("{}/{}", flag_name(flag), column.label).c_str(), s.enabled, s.tooltip, shown);
  // One request covers all the column's kinds, so a click on a half-ticked box asks for all of
  // them to be ticked.
  if (changed && s.enabled) requests.push_back({column.kinds, flag, shown});
}

void draw_defect_switch_rows(const std::vector<DefectColumn>& columns, std::optional<uint32_t> current_frame,
                             const RollSession& roll, const std::vector<uint32_t>& targets,
                             std::vector<DefectSwitchRequest>& requests) {
  // The extra column holds the row's name. EndTable may be called only after BeginTable returned
  // true.
  if (!ImGui::BeginTable("##defect_switches", static_cast<int>(columns.size()) + 1)) return;
  for (const DefectFlag flag : {DefectFlag::Remove, DefectFlag::Mask}) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ui::text(flag_name(flag));
    for (const DefectColumn& column : columns) {
      ImGui::TableNextColumn();
      draw_dust_group_switch(roll, current_frame, targets, column, flag, requests);
    }
  }
  ImGui::EndTable();
}

void draw_dust_switch_grid(std::optional<uint32_t> current_frame, const RollSession& roll,
                           const std::vector<uint32_t>& targets, std::vector<DefectSwitchRequest>& requests) {
  draw_defect_switch_rows({linter_column(), infrared_column()}, current_frame, roll, targets, requests);
}

void draw_dust_preset_choices(bool enabled, bool mixed, int& choice, bool& changed) {
  ImGui::BeginDisabled(!enabled);
  for (int i = 0; i < static_cast<int>(preset_choice_labels.size()); ++i) {
    if (i > 0) ImGui::SameLine();
    const char* label = preset_choice_labels[static_cast<size_t>(i)];
    const bool highlighted = !mixed && choice == i;
    // Mixed presets highlight nothing, so a click then counts even on the current choice;
    // otherwise a click on the highlighted one changes nothing. The width of its own text leaves
    // room for the next choice on the line.
    if (ui::selectable(label, highlighted, enabled, nullptr, ImVec2(ImGui::CalcTextSize(label).x, 0)) && !highlighted) {
      choice = i;
      changed = true;
    }
  }
  ImGui::EndDisabled();
}

void draw_detecting_row() {
  const float r = ImGui::GetTextLineHeight() / 2.0f - 1.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(2.0f * r + 2.0f, ImGui::GetTextLineHeight()));
  const ImVec2 centre(at.x + r + 1.0f, at.y + ImGui::GetTextLineHeight() / 2.0f);
  // The angle comes from the time alone: 6 radians a second is nearly one turn, and the arc of 4.2
  // radians covers two thirds of the circle.
  const auto start = static_cast<float>(ImGui::GetTime() * 6.0);
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, r, start, start + 4.2f, 16);
  list->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
  ImGui::SameLine();
  ui::text(detecting_label);
}

void draw_heal_row(bool enabled, RollSession& roll) {
  const char* tooltip = enabled ? heal_tooltip : heal_disabled_tooltip;
  // A tick box, so that the mode shows whether it is on: a selectable reads
  // as a label.
  bool ticked = roll.heal_mode;
  ImGui::BeginDisabled(!enabled);
  const bool toggled = ui::tick_box(heal_label, &ticked);
  ImGui::EndDisabled();
  ui::record_item(heal_label, enabled, tooltip, roll.heal_mode);
  if (toggled && enabled) {
    roll.heal_mode = ticked;
    // Turning healing on ends the neutral pick; turning it off leaves the pick as it is.
    if (roll.heal_mode) roll.neutral_pick = false;
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!enabled);
  ImGui::SetNextItemWidth(140.0f);
  // A copy, so that the roll's size changes only after the checks below. The finite test is needed
  // because std::clamp passes NaN through.
  float size = roll.heal_size;
  if (ImGui::SliderFloat("##heal_size", &size, heal_size_min, heal_size_max, "size %.0f",
                         ImGuiSliderFlags_AlwaysClamp) &&
      enabled && std::isfinite(size))
    roll.heal_size = std::clamp(size, heal_size_min, heal_size_max);
  ImGui::EndDisabled();
  ui::record_item(heal_size_label, enabled);
}

}  // namespace ostrel::gui
