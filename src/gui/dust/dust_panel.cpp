/*
 * Draws the panel from top to bottom and applies what the user did on the way. The controls only
 * report clicks; the model functions change the roll and tell through `DustEdit` whether its
 * settings or its repair changed. These answers are gathered over all kinds and switches and acted
 * on at the end, so presets and switches share one save and one drop of the focus render. Removing
 * heals saves separately, and the first save that fails is the one returned.
 */
#include "gui/dust/dust_panel.h"

#include "gui/dust/dust_controls.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/dust/dust_panel_model.h"
#include "gui/dust/manual_detection.h"
#include "gui/focus/focus_work.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"

#include <imgui.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace ostrel::gui {
namespace {

void panel_title(const char* text) { strong_text(text); }

void draw_job_progress(const ManualDetectionJob& job, const RepaintHandle& repaint) {
  // Progress is counted in thousandths: 640 draws the bar at 0.64, and 1000 gives 1.0, where the
  // detecting line takes its place. A relaxed load is enough because the number is only drawn.
  const float p = static_cast<float>(manual_run_shares(job).progress->load(std::memory_order_relaxed)) / 1000.0f;
  if (p < 0.999f) ui::progress_bar(p, -1.0f, reading_frames_label);
  else draw_detecting_row();
  // The feed asks for frames as it goes; the spinner and the end need a
  // few more.
  repaint.after(std::chrono::milliseconds(200));
}

void draw_kind_status(const std::optional<KindStatus>& status) {
  if (!status) return;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ui::text(status->text);
  ImGui::PopStyleColor();
  ui::record_item(status->text.c_str(), true, status->tooltip.empty() ? nullptr : status->tooltip.c_str());
}

// Keeps the first failure: a later save, good or bad, does not replace it.
void merge_saved(Result<void>& into, Result<void> saved) {
  if (into.ok() && !saved.ok()) into = std::move(saved);
}

}  // namespace

Result<void> draw_dust_panel(RollSession& roll, const DustPanelInputs& inputs) {
  Result<void> saved;
  ImGui::Separator();
  panel_title(inputs.linter ? "Linter" : "Dust");
  if (roll.panel_request == PanelSection::dust) {
    ImGui::SetScrollHereY(0.0f);
    // The request is used up here; left set, it would scroll the panel back to its title at every
    // redraw.
    roll.panel_request = PanelSection::none;
  }
  if (roll.manual_detection) draw_job_progress(*roll.manual_detection, inputs.repaint);

  // The click is only noted here. The run starts near the end, after the preset and switch edits
  // of this redraw are in the roll.
  bool rerun = false;
  if (inputs.linter) {
    const RerunButton button = rerun_detection_button(roll, inputs.detection_available, inputs.live_scan);
    rerun = ui::button(rerun_detection_id, ImVec2(0, 0), button.enabled, button.tooltip);
  }

  const std::optional<uint32_t> panel_frame = dust_panel_frame(roll);
  const std::vector<uint32_t> edited = dust_edited_frames(roll);
  // Indexed by the kind's numeric value, so infrared is entry 2 even when it is the only kind
  // drawn. Entries of kinds that are not drawn stay empty.
  std::array<std::optional<uint64_t>, 3> counts{};
  bool refused = false;
  const std::vector<DefectKind> kinds =
      inputs.linter ? std::vector<DefectKind>{DefectKind::Dust, DefectKind::Scratches, DefectKind::Infrared}
                    : std::vector<DefectKind>{DefectKind::Infrared};
  if (panel_frame) {
    for (const DefectKind kind : kinds)
      counts[static_cast<size_t>(kind)] = frame_defect_count(roll, *panel_frame, static_cast<size_t>(kind));
    refused = frame_infrared_refused(roll, *panel_frame);
  }

  DustEdit edit;
  for (const DefectKind kind : kinds) {
    // The preset buttons have the same labels for every kind; the pushed id keeps ImGui from
    // taking them for the same widgets.
    ImGui::PushID(static_cast<int>(kind));
    ImGui::Dummy(ImVec2(0, 6));
    draw_dust_kind_title(kind, counts);
    draw_kind_status(dust_kind_status(roll, kind, refused));
    if (kind == DefectKind::Infrared) draw_dust_gaps(roll_dust_gaps(roll));
    const PresetRow row = dust_preset_row(roll, kind);
    int choice = row.choice;
    bool changed = false;
    draw_dust_preset_choices(row.enabled, row.mixed, choice, changed);
    if (changed && row.enabled) {
      // A choice is a position in the row, not the stored level: "Cautious" is choice 1 but level
      // 0, hence the conversion.
      const DustEdit preset = apply_dust_preset(roll, kind, level_of_preset_choice(choice));
      // Combined with "or", so that a kind left alone does not wipe out the change of an earlier
      // one.
      edit.changed = edit.changed || preset.changed;
      edit.repair_changed = edit.repair_changed || preset.repair_changed;
    }
    ImGui::PopID();
  }

  ImGui::Dummy(ImVec2(0, 6));
  std::vector<DefectSwitchRequest> requests;
  if (inputs.linter) {
    draw_dust_switch_grid(panel_frame, roll, edited, requests);
  } else {
    const DefectColumn infrared = infrared_column();
    // With a single group there is no grid to name the rows, so the flag's name serves as the
    // label of each box.
    draw_dust_group_switch(roll, panel_frame, edited, {"Remove", infrared.kinds}, DefectFlag::Remove, requests);
    ImGui::SameLine();
    draw_dust_group_switch(roll, panel_frame, edited, {"Show mask", infrared.kinds}, DefectFlag::Mask, requests);
  }
  // Applied once all the switches are drawn, so they all show the roll as it was before this
  // redraw's clicks.
  const DustEdit switched = apply_defect_switches(roll, requests);
  edit.changed = edit.changed || switched.changed;
  edit.repair_changed = edit.repair_changed || switched.repair_changed;

  if (!panel_frame) {
    ImGui::Dummy(ImVec2(0, 4));
    ui::text(inputs.linter ? "Select a frame to edit dust/scratch removal." : "Select a frame to edit dust removal.");
  }

  ImGui::Dummy(ImVec2(0, 12));
  const bool opened = roll.opened_frame.has_value();
  draw_heal_row(opened, roll);
  if (opened) ui::text_wrapped(roll.heal_mode ? heal_hint : heal_off_hint);
  // The test of `opened` comes first because the frame number is dereferenced after it.
  const bool has_heals = opened && !spots_for_frame(roll, *roll.opened_frame).empty();
  if (ui::button(remove_heals_label, ImVec2(0, 0), has_heals) && remove_opened_frame_heals(roll))
    merge_saved(saved, save_roll_session(roll));

  if (rerun) rerun_detection(roll, inputs.detection_available, inputs.repaint);
  // The focus view's picture was healed by the old repair: render it again.
  if (edit.repair_changed) drop_focus_render(roll);
  // A "Show mask" click sets `changed` alone: it is saved here, but the focus render above is
  // kept.
  if (edit.changed) merge_saved(saved, save_roll_session(roll));
  return saved;
}

}  // namespace ostrel::gui
