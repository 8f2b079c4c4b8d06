/*
 * Draws the tab's body once per GUI frame and turns what its controls hand back into changes to
 * the roll. processing_targets works out which frames are in play, and the functions that show and
 * apply the conversion start from it, so the chooser reads and changes the same frames. The draw
 * takes the targets, the selection flag and the single flag once at its top, while the shown
 * conversion is worked out again after a pick. Results of the saves go to the screen messages
 * through report.
 */
#include "gui/processing/processing_panel.h"

#include "gui/dust/dust_panel.h"
#include "gui/processing/choosers.h"
#include "gui/processing/finetune_block.h"
#include "gui/processing/orientation_rows.h"
#include "gui/processing/orientation_section.h"
#include "gui/processing/own_calibration.h"
#include "gui/processing/profile_picker.h"
#include "gui/processing/selection_histogram.h"
#include "gui/roll/finetune_grade.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"
#include "legacy/tables/loader.h"
#include "roll_model/film_process.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

void title(const char* text) { strong_text(text); }

void draw_conversion_section(ScreenMessages& messages, RollSession& roll) {
  if (!roll_is_c41(roll.session)) return;
  uint8_t choice = conversion_no_choice;
  const uint8_t shown = shown_conversion(roll);
  draw_conversion_chooser(shown, conversion_target_text(roll), choice);
  if (choice != conversion_no_choice) report(messages, apply_conversion_choice(roll, choice));
  // Read again because the pick above may just have changed it; the lines below then fit the new
  // state in the same draw.
  const uint8_t now = shown_conversion(roll);
  // A mixed state is handled like Legacy. Missing tables come first, and the analysis status shows
  // only when they are loaded.
  if (now == conversion_legacy || now == conversion_mixed) {
    if (legacy::shared_legacy_tables() == nullptr)
      ui::text_wrapped(fmt::format("Tables not found at {}", legacy::legacy_tables_path().string()));
    else if (roll.analysis_status) ui::text_wrapped(*roll.analysis_status);
  }
}

}  // namespace

std::vector<uint32_t> processing_targets(const RollSession& roll) {
  std::vector<uint32_t> targets;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    // Walking roll.frames gives roll order and skips selected numbers that have no frame. With
    // frames 1, 0, 2, 3 and a selection of 3 and 1, the result is 1, 3.
    if (roll.selected.empty() || roll.selected.count(f.number) != 0) targets.push_back(f.number);
  }
  return targets;
}

namespace {

// Whether the selection holds every numbered frame of the roll.
bool whole_roll_selected(const RollSession& roll) {
  // all_of holds for an empty range, so the first test is what keeps an empty selection from
  // counting as the whole roll. The caller asks about that case separately.
  return !roll.selected.empty() && std::ranges::all_of(roll.frames, [&](const pipeline::FrameSpan& f) {
    return f.number == 0 || roll.selected.contains(f.number);
  });
}

}  // namespace

// With frames 1 and 2 on Levels and 3 on Legacy, no selection gives mixed, while selecting 3 alone
// gives Legacy.
uint8_t shown_conversion(const RollSession& roll) {
  const auto code = [](ColourMethod m) { return m == ColourMethod::legacy ? conversion_legacy : conversion_levels; };
  // Mixed only when the frames differ among themselves: a roll whose every
  // frame has its own Legacy reads Legacy, whatever the roll's own method.
  const std::vector<uint32_t> targets = processing_targets(roll);
  // Without a target there is no first frame to compare with, and front() on an empty vector is
  // undefined, so the roll's own method answers.
  if (targets.empty()) return code(roll.roll_method);
  const ColourMethod first = frame_method(roll, targets.front());
  for (const uint32_t n : targets)
    if (frame_method(roll, n) != first) return conversion_mixed;
  return code(first);
}

std::string conversion_target_text(const RollSession& roll) {
  if (roll.selected.size() == 1) return "this frame";
  if (roll.selected.empty()) return "every frame on the roll";
  return fmt::format("the {} selected frames", roll.selected.size());
}

Result<void> apply_conversion_choice(RollSession& roll, uint8_t choice) {
  if (choice != conversion_levels && choice != conversion_legacy) return {};
  const uint8_t shown = shown_conversion(roll);
  // Leaving before the snapshot means a repeated pick adds no undo step and writes nothing. A
  // mixed state equals neither choice, so it goes on.
  if (shown == choice) return {};
  const ColourMethod method = choice == conversion_legacy ? ColourMethod::legacy : ColourMethod::levels;
  // The snapshot has to come before the first change, since it holds the state that undo returns
  // to.
  push_undo_snapshot_now(roll, EditKind::Conversion, false);
  const std::vector<uint32_t> targets = processing_targets(roll);
  std::vector<uint32_t> changed;
  // Collected before the methods are rewritten: afterwards these frames would already report the
  // new method, and no preview would be invalidated.
  for (const uint32_t n : targets)
    if (frame_method(roll, n) != method) changed.push_back(n);
  // Every frame selected is the whole roll: the roll takes the method, so
  // that frames found again at another length or scanned on keep it.
  if (roll.selected.empty() || whole_roll_selected(roll)) {
    roll.roll_method = method;
    // Entries left here would go on overriding the roll's new method for their frames.
    roll.frame_methods.clear();
  } else {
    for (const uint32_t n : targets) {
      // The map keeps just the exceptions. On a Levels roll, picking Legacy for frame 5 adds an
      // entry, and picking Levels for it later erases that entry.
      if (method == roll.roll_method) roll.frame_methods.erase(n);
      else roll.frame_methods[n] = method;
    }
  }
  for (const uint32_t n : changed) invalidate_frame_preview(roll, n);
  roll.analysis_key = {};
  return save_roll_session(roll);
}

bool single_frame(const RollSession& roll) {
  // The size test comes first, so begin() is dereferenced only when there is an element.
  return roll.selected.size() == 1 && roll.frame_analysis.count(*roll.selected.begin()) != 0;
}

std::string profile_chooser_text(const RollSession& roll, const ProfileDb& profiles) {
  if (roll.selected.empty()) return "Profile\u2026";
  if (!single_frame(roll)) return fmt::format("Apply to {} frames\u2026", roll.selected.size());
  const std::optional<size_t> matched = matching_profile(roll, profiles.profiles);
  return matched ? profiles.profiles[*matched].name : std::string("Custom");
}

void draw_processing_panel(const ProcessingPanelParts& parts, RollSession& roll, float width) {
  ScreenMessages& messages = parts.shared.messages;
  const std::vector<uint32_t> targets = processing_targets(roll);
  const bool selection = !roll.selected.empty();
  const bool single = single_frame(roll);
  // Kept for the comparison after the conversion section. A pick that gives just some frames their
  // own method leaves the roll's method alone, so it is not remembered as the last one.
  const ColourMethod method_before = roll.roll_method;

  if (roll.panel_request == PanelSection::conversion) {
    ImGui::SetScrollY(0.0f);
    // A request is answered once; left standing, it would pull the scroll position back on each
    // draw.
    roll.panel_request = PanelSection::none;
  }
  report(messages, draw_invert_reset_row(roll, roll.opened_frame.has_value(), roll.opened_frame, selection, targets));
  if (roll.invert) {
    ImGui::Dummy(ImVec2(0, 4));
    draw_conversion_section(messages, roll);
    if (roll.roll_method != method_before) parts.shared.tab.last_roll_method = roll.roll_method;
    Result<void> saved;
    draw_own_calibration(roll, targets, single, saved);
    report(messages, saved);
  }
  report(messages,
         draw_dust_panel(roll, {parts.dust.switch_on,
                                parts.dust.switch_on && parts.dust.preflight.kind != DustPreflight::Kind::not_supported,
                                roll_is_scanning(parts.scans, roll.id), parts.repaint}));
  ImGui::Separator();
  if (roll.panel_request == PanelSection::transform) {
    // Scrolls to the current cursor position, which is why this stands directly before the
    // section's title and not with the request at the top.
    ImGui::SetScrollHereY(0.0f);
    roll.panel_request = PanelSection::none;
  }

  title("Transform");
  const bool can_transform = selection || roll.opened_frame.has_value();
  report(messages, draw_turn_mirror_row(can_transform, roll));
  if (!can_transform) ui::text(transform_hint);
  ImGui::Dummy(ImVec2(0, 6));

  Result<void> orientation_saved;
  draw_orientation_section(roll, orientation_saved, parts.shared.tab.orientation_model);
  report(messages, orientation_saved);
  parts.shared.tab.last_auto_rotate = roll.auto_rotate;
  ImGui::Separator();

  draw_histogram(roll);

  if (selection) {
    // Handled inside the branch because the block has a position to scroll to only when it is
    // drawn.
    if (roll.panel_request == PanelSection::finetune) {
      ImGui::SetScrollHereY(0.0f);
      roll.panel_request = PanelSection::none;
    }
    ImGui::Dummy(ImVec2(0, 8));
    // The block edits a copy of the selection's own correction, handed back
    // to the frames the moment it changes.
    Correction correction = finetune_correction(roll);
    if (draw_finetune_block(correction, roll.neutral_pick, roll.selected.size()))
      report(messages, apply_finetune_correction(roll, correction));
  }

  ImGui::Dummy(ImVec2(0, 2));
  title("Profile");
  draw_profile_section(parts.shared, roll, width, single);
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Separator();
}

}  // namespace ostrel::gui
