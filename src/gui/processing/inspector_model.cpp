/*
 * Turns the state of one frame into a list of rows and turns clicks on those rows back into
 * changes of the roll. The frame comes from inspected_frame, its rows from build_inspector_rows,
 * and the selection is then matched to them before an action is carried out. Rows are rebuilt from
 * the roll, so what ties them to it is the id, a tag with a number: a sequence number for edits, a
 * list index for heal spots, 0 for the rest. Click indexes refer to the list passed along with
 * them.
 */
#include "gui/processing/inspector_model.h"

#include "gui/roll/frame_window_steps.h"
#include "roll_model/film_process.h"
#include "gui/roll/frame_edits_steps.h"
#include "roll_model/frame_lookup.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/widgets/correction_keys.h"
#include "gui/widgets/edit_icons.h"
#include "gui/widgets/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ostrel::gui {
namespace {

// "−" (U+2212) for a negative value, "+" otherwise (a value that reads as
// 0.0 included), then the magnitude.
std::string signed_value(const char* name, float value) {
  // The sign is read from the value as shown, not as stored: -0.04 becomes zero first and prints
  // as "+0.0".
  const float shown = shown_at_precision(value, 1);
  return fmt::format("{} {}{:.1f}", name, shown < 0 ? "\u2212" : "+", std::fabs(shown));
}

// Splits edits into two kinds, with everything but turns and flips counted as grade. edit_row and
// switch_row both ask here, so a row and its undo step carry the same kind.
bool orientation_op(const EditOp& op) {
  return std::holds_alternative<TurnEdit>(op) || std::holds_alternative<FlipHEdit>(op) ||
         std::holds_alternative<FlipVEdit>(op);
}

// The section of the Processing panel where a row's kind of change is made.
PanelSection panel_section_of(EditKind kind) {
  switch (kind) {
    case EditKind::Conversion: return PanelSection::conversion;
    case EditKind::DefectRepair: return PanelSection::dust;
    case EditKind::Grade: return PanelSection::finetune;
    case EditKind::Orientation: return PanelSection::transform;
    // Heal spots are made on the frame itself, and no row is a frame list.
    case EditKind::HealSpots:
    case EditKind::Frames: return PanelSection::none;
  }
  return PanelSection::none;
}

// The id holds the operation's sequence number, by which switch_row finds it again in the frame's
// list. An operation that is off still gets its row, so that it can be switched back on.
InspectorRowInfo edit_row(const FrameOp& op) {
  InspectorRowInfo row;
  row.id = {inspector_row_edit, op.seq};
  row.badge = edit_op_icon_code(op.set);
  row.removable = true;
  row.switch_state = op.off ? RowSwitch::off : RowSwitch::on;
  row.kind = orientation_op(op.set) ? EditKind::Orientation : EditKind::Grade;
  std::visit(
      [&](const auto& edit) {
        using T = std::decay_t<decltype(edit)>;
        if constexpr (std::is_same_v<T, LevelsEdit>) {
          row.label = "Levels";
          row.hover = "Levels of this frame's own, from Finetune or a profile, in place of the roll's calibration";
        } else if constexpr (std::is_same_v<T, DensityEdit>) {
          row.label = signed_value(density_keys.axis, edit.value);
          row.hover = "The correction's density: plus is denser, minus lighter";
        } else if constexpr (std::is_same_v<T, CyanEdit>) {
          row.label = signed_value(cyan_keys.axis, edit.value);
          row.hover = "The correction's cyan: plus is more cyan, minus more red";
        } else if constexpr (std::is_same_v<T, MagentaEdit>) {
          row.label = signed_value(magenta_keys.axis, edit.value);
          row.hover = "The correction's magenta: plus is more magenta, minus more green";
        } else if constexpr (std::is_same_v<T, YellowEdit>) {
          row.label = signed_value(yellow_keys.axis, edit.value);
          row.hover = "The correction's yellow: plus is more yellow, minus more blue";
        } else if constexpr (std::is_same_v<T, GradeEdit>) {
          row.label = fmt::format("{} {:.2f}", grade_keys.axis, edit.value);
          row.hover = "The paper grade: over 1 is harder, under 1 softer";
        } else if constexpr (std::is_same_v<T, TurnEdit>) {
          row.label = fmt::format("Turn {}°", edit.quarter_turns * 90);
          row.hover = "The frame turned by hand, in place of any turn of ostrel's";
        } else if constexpr (std::is_same_v<T, FlipHEdit>) {
          row.label = "Flip \u2194";
          row.hover = "The frame mirrored left to right";
        } else {
          row.label = "Flip \u2195";
          row.hover = "The frame mirrored top to bottom";
        }
      },
      op.set);
  return row;
}

bool has_row(const std::vector<InspectorRowInfo>& rows, const InspectorRowId& id) {
  return std::any_of(rows.begin(), rows.end(), [&](const InspectorRowInfo& r) { return r.id == id; });
}

// The anchor is stored as an id because positions shift when rows come and go; this gives its
// place in the current list, or none if its row has gone.
std::optional<size_t> row_position(const std::vector<InspectorRowInfo>& rows, const InspectorRowId& id) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) return i;
  return std::nullopt;
}

// Each branch pushes its undo snapshot before it changes the roll, as a later one would already
// contain the change. The branches that return early leave the roll untouched and skip both the
// preview and the save.
Result<void> switch_row(RollSession& roll, uint32_t frame, const InspectorSwitch& sw) {
  const auto [tag, value] = sw.id;
  if (tag == inspector_row_conversion) {
    // The set holds the frames whose conversion is off, so switching on means removing the frame.
    push_undo_snapshot_now(roll, EditKind::Conversion, false);
    if (sw.on) roll.conversion_off.erase(frame);
    else roll.conversion_off.insert(frame);
  } else if (tag == inspector_row_repair) {
    push_undo_snapshot_now(roll, EditKind::DefectRepair, false);
    const auto it = roll.defect_options.find(frame);
    DefectOptions options = it == roll.defect_options.end() ? default_defect_options : it->second;
    // One switch sets all of the frame's options alike. A frame with some on and some off shows as
    // on, and switching it off and on again leaves every option on.
    for (DefectOption& o : options) o.remove = sw.on ? 1 : 0;
    // The map keeps no entry equal to the defaults.
    if (options == default_defect_options) roll.defect_options.erase(frame);
    else roll.defect_options[frame] = options;
  } else if (tag == inspector_row_edit) {
    const auto list = roll.frame_ops.find(frame);
    // An operation that is no longer there ends the call before the snapshot, so no empty undo
    // step is made.
    if (list == roll.frame_ops.end()) return {};
    const auto op =
        std::find_if(list->second.begin(), list->second.end(), [&](const FrameOp& o) { return o.seq == value; });
    if (op == list->second.end()) return {};
    // Copied, since the edit is still needed after calls that may alter the roll and with it the
    // list `op` points into.
    const EditOp edit = op->set;
    push_undo_snapshot_now(roll, orientation_op(edit) ? EditKind::Orientation : EditKind::Grade, false);
    for (FrameOp& o : roll.frame_ops[frame])
      if (o.seq == value) o.off = !sw.on;
    reapply_frame_edits_and_follow(roll, frame, edit, sw.on);
  } else if (tag == inspector_row_spot) {
    push_undo_snapshot_now(roll, EditKind::HealSpots, false);
    if (value < roll.session.heal_spots.size()) roll.session.heal_spots[value].off = !sw.on;
  } else {
    return {};  // the automatic turn has no switch
  }
  invalidate_frame_preview(roll, frame);
  return save_roll_session(roll);
}

}  // namespace

// The opened frame takes precedence over the selection, and without one a selection counts if it
// holds exactly one frame. An opened frame that is not in the roll gives none; it does not fall
// back to the selection.
std::optional<uint32_t> inspected_frame(const RollSession& roll) {
  std::optional<uint32_t> frame = roll.opened_frame;
  if (!frame && roll.selected.size() == 1) frame = *roll.selected.begin();
  if (frame && find_frame(roll.frames, *frame) == nullptr) return std::nullopt;
  return frame;
}

// The fixed rows come first, in the order conversion, dust, automatic turn, and the heals and
// edits follow by sequence number. A frame that is not in the roll gives an empty list.
std::vector<InspectorRowInfo> build_inspector_rows(const RollSession& roll, uint32_t frame) {
  std::vector<InspectorRowInfo> rows;
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr) return rows;

  if (roll.invert) {
    InspectorRowInfo row;
    row.id = {inspector_row_conversion, 0};
    const auto own = roll.frame_methods.find(frame);
    const bool has_own = own != roll.frame_methods.end();
    row.label = "Invert";
    // The method is named for C-41 rolls alone. Such a frame with no method of its own on a legacy
    // roll reads "Invert legacy · roll"; on other film it reads "Invert · roll".
    if (roll_is_c41(roll.session)) {
      const ColourMethod method = has_own ? own->second : roll.roll_method;
      row.label += method == ColourMethod::legacy ? " legacy" : " levels";
    }
    if (!has_own) row.label += " · roll";
    row.hover =
        "The conversion of the film to a positive: the roll's, unless this frame has its own. Switched off, the frame "
        "shows as it is on the film";
    row.switch_state = roll.conversion_off.contains(frame) ? RowSwitch::off : RowSwitch::on;
    row.badge = edit_icon_code(icon_frame);
    row.kind = EditKind::Conversion;
    rows.push_back(std::move(row));
  }

  // Counts not marked valid are left out, and a sum of zero means no dust row at all.
  uint64_t defects = 0;
  if (const auto counts = roll.defect_counts.find(frame); counts != roll.defect_counts.end()) {
    for (const DefectCount& c : counts->second)
      if (c.valid) defects += c.count;
  }
  if (defects > 0) {
    InspectorRowInfo row;
    row.id = {inspector_row_repair, 0};
    row.label = fmt::format("{} {}", "Dust", defects);
    row.hover = "The linter's dust and scratch removal, with the defects it found on this frame";
    const auto options = roll.defect_options.find(frame);
    const DefectOptions& o = options == roll.defect_options.end() ? default_defect_options : options->second;
    // One option that removes is enough for the row to show as on.
    row.switch_state = std::any_of(o.begin(), o.end(), [](const DefectOption& d) { return d.remove != 0; })
                           ? RowSwitch::on
                           : RowSwitch::off;
    row.badge = edit_icon_code(icon_defects);
    row.kind = EditKind::DefectRepair;
    rows.push_back(std::move(row));
  }

  const auto turns_it = roll.quarter_turns.find(frame);
  const uint8_t turns = turns_it == roll.quarter_turns.end() ? 0 : turns_it->second % 4;
  if (turns != 0) {
    const auto detection = roll.orientation_results.find(frame);
    // A frame turned by hand still gets the automatic row when the detection agrees with the turn
    // it has: with automatic rotation on, a confidence of 0.5 or more and class 5, 5 % 4 = 1
    // matches one quarter turn.
    const bool detected_so = roll.auto_rotate && detection != roll.orientation_results.end() &&
                             detection->second.confidence >= 0.5f && detection->second.class_index % 4 == turns;
    if (!roll.turned_by_hand.contains(frame) || detected_so) {
      InspectorRowInfo row;
      row.id = {inspector_row_auto_turn, 0};
      row.label = fmt::format("Auto-turn {}°", turns * 90);
      row.hover = "ostrel turned this frame upright by itself. Turn it by hand to override";
      row.badge = edit_icon_code(icon_turn, turns, true);
      row.kind = EditKind::Orientation;
      rows.push_back(std::move(row));
    }
  }

  // Heals and edits interleave by their sequence number, heals first.
  std::vector<std::pair<std::tuple<uint64_t, int, size_t>, InspectorRowInfo>> ordered;
  // Heal spots belong to the whole roll, so the frame's extent along the strip decides which are
  // listed. The left edge is held at 0.
  const float centre = span->center_x;
  const float half = frame_picture_width(roll, *span) / 2.0f;
  const float left = std::max(centre - half, 0.0f);
  const float right = centre + half;
  const std::vector<Spot>& spots = roll.session.heal_spots;
  for (size_t i = 0; i < spots.size(); ++i) {
    const Spot& s = spots[i];
    // The spot's full width counts, not just its centre. With a left edge of 600, a spot at 590
    // with radius 12 reaches 602 and is listed; with radius 10 it merely touches the edge and is
    // not.
    if (!(s.x + s.r > left && s.x - s.r < right)) continue;
    InspectorRowInfo row;
    // The id is the index in the roll's whole spot list, not among the spots of this frame,
    // because switch_row uses it to index that list.
    row.id = {inspector_row_spot, i};
    row.label = "Heal";
    row.hover = fmt::format("A heal {:.0f} px across", 2.0f * s.r);
    row.switch_state = s.off ? RowSwitch::off : RowSwitch::on;
    row.badge = edit_icon_code(icon_heal_spot);
    row.removable = true;
    row.kind = EditKind::HealSpots;
    ordered.push_back({{s.seq, 1, i}, std::move(row)});
  }
  if (const auto ops = roll.frame_ops.find(frame); ops != roll.frame_ops.end()) {
    for (size_t k = 0; k < ops->second.size(); ++k)
      ordered.push_back({{ops->second[k].seq, 2, k}, edit_row(ops->second[k])});
  }
  // Keys compare by sequence number, then 1 for a heal before 2 for an edit, then list position,
  // so equal sequence numbers still have a fixed order.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, row] : ordered) rows.push_back(std::move(row));
  return rows;
}

void keep_inspector_selection(RollSession& roll, std::optional<uint32_t> frame,
                              const std::vector<InspectorRowInfo>& rows) {
  // Ids such as the conversion row's are the same on every frame, so a selection carried over
  // would mark rows of the new frame that nobody picked.
  if (frame != roll.inspector_frame) {
    roll.inspector_frame = frame;
    roll.inspector_row_selection.clear();
    roll.inspector_anchor.reset();
    return;
  }
  // The anchor is not pruned here; apply_inspector_click looks it up again and treats a missing
  // one as no anchor.
  std::erase_if(roll.inspector_row_selection, [&](const InspectorRowId& id) { return !has_row(rows, id); });
}

// Shift selects a range, command toggles one row and a plain click selects one row and moves the
// panel to it. The first two return early and leave the heal mode and the panel request alone.
void apply_inspector_click(RollSession& roll, const std::vector<InspectorRowInfo>& rows, uint32_t frame, size_t index,
                           bool shift, bool command) {
  if (index >= rows.size()) return;
  std::vector<InspectorRowId>& selected = roll.inspector_row_selection;
  const std::optional<size_t> anchor =
      roll.inspector_anchor ? row_position(rows, *roll.inspector_anchor) : std::nullopt;
  // The anchor stays put, so the next shift click measures from the same row: with the anchor at
  // 2, a click on 5 selects 2 to 5, and one on 0 then selects 0 to 2. With command held the range
  // is added, skipping rows already selected.
  if (anchor && shift) {
    if (!command) selected.clear();
    for (size_t i = std::min(*anchor, index); i <= std::max(*anchor, index); ++i)
      if (std::find(selected.begin(), selected.end(), rows[i].id) == selected.end()) selected.push_back(rows[i].id);
    return;
  }
  const InspectorRowInfo& row = rows[index];
  // A command click moves the anchor too, even when it takes the row out of the selection.
  roll.inspector_anchor = row.id;
  if (command) {
    const auto it = std::find(selected.begin(), selected.end(), row.id);
    if (it != selected.end()) selected.erase(it);
    else selected.push_back(row.id);
    return;
  }
  selected.assign(1, row.id);
  // A heal has no panel section, so its click opens the frame and enters heal mode, ending the
  // neutral pick. Other rows leave heal mode and request their section.
  if (row.kind == EditKind::HealSpots) {
    if (roll.opened_frame != frame) roll.opened_frame = frame;
    roll.neutral_pick = false;
    roll.heal_mode = true;
  } else {
    roll.heal_mode = false;
    roll.panel_request = panel_section_of(row.kind);
  }
}

Result<void> carry_out_inspector_action(RollSession& roll, std::optional<uint32_t> frame,
                                        const std::vector<InspectorRowInfo>& rows, const InspectorAction& action) {
  // Undo and redo concern the roll and come before the frame check, so they work with no frame
  // inspected. The other actions do nothing without one.
  if (std::holds_alternative<InspectorUndo>(action)) return undo_edit_and_save(roll);
  if (std::holds_alternative<InspectorRedo>(action)) return redo_edit_and_save(roll);
  if (!frame) return {};
  if (const auto* sw = std::get_if<InspectorSwitch>(&action)) return switch_row(roll, *frame, *sw);
  if (const auto* click = std::get_if<InspectorClick>(&action)) {
    // Selecting rows changes view state, so this branch does not save the session.
    apply_inspector_click(roll, rows, *frame, click->index, click->shift, click->command);
    return {};
  }
  if (const auto* remove = std::get_if<InspectorRemove>(&action)) return remove_frame_edits_and_save(roll, *frame, remove->ids);
  return {};
}

}  // namespace ostrel::gui
