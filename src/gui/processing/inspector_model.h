// The frame inspector's model: which frame it shows, the rows that list
// what has been done to that frame (its conversion, its dust repair, an
// automatic turn, every recorded edit and heal), the row selection kept in
// the roll, and what each action of the list or the History line does to
// the roll. Built afresh every window frame; drawing is inspector_view.h.
#pragma once

#include "base/result.h"
#include "gui/roll/frame_edits_removal_steps.h"
#include "gui/roll/roll_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::gui {

// A row's identity: (tag, value). Tags 0 conversion, 1 defect repair and
// 2 automatic turn carry the value 0; tag 3 an edit by its seq, tag 4 a
// heal spot by its index in the roll's list. The same pair is what
// remove_frame_edits takes.
using InspectorRowId = InspectorRow;
inline constexpr uint64_t inspector_row_conversion = 0;
inline constexpr uint64_t inspector_row_repair = 1;
inline constexpr uint64_t inspector_row_auto_turn = 2;

// Whether a row's change is switched on, off, or cannot be switched.
enum class RowSwitch : uint8_t { off, on, none };

struct InspectorRowInfo {
  InspectorRowId id;
  std::string label;
  std::string hover;
  uint64_t badge = 0;  // an edit_icon_code
  bool removable = false;
  RowSwitch switch_state = RowSwitch::none;
  EditKind kind = EditKind::Conversion;  // what a change to the row is
};

struct InspectorUndo {};
struct InspectorRedo {};
struct InspectorSwitch {
  InspectorRowId id;
  bool on = false;
};
struct InspectorClick {
  size_t index = 0;
  bool shift = false;
  bool command = false;
};
struct InspectorRemove {
  std::vector<InspectorRowId> ids;
};
using InspectorAction =
    std::variant<std::monostate, InspectorUndo, InspectorRedo, InspectorSwitch, InspectorClick, InspectorRemove>;

inline constexpr const char* no_frame_text = "Select a single frame to see what has been done to it.";
inline constexpr const char* no_rows_text = "Nothing done to this frame yet.";

// The opened frame, else the only selected frame; none when that frame is
// not in the roll's list.
std::optional<uint32_t> inspected_frame(const RollSession& roll);

// The frame's rows in the order they are shown.
std::vector<InspectorRowInfo> build_inspector_rows(const RollSession& roll, uint32_t frame);

// A new frame (none counts) empties the row selection and the anchor;
// otherwise selected ids no row has any more are dropped.
void keep_inspector_selection(RollSession& roll, std::optional<uint32_t> frame,
                              const std::vector<InspectorRowInfo>& rows);

// The selection rules of a click on row `index` (Shift extends from the
// anchor, Ctrl toggles, a plain click selects the row alone and points the
// Processing screen at it).
void apply_inspector_click(RollSession& roll, const std::vector<InspectorRowInfo>& rows, uint32_t frame, size_t index,
                           bool shift, bool command);

// Carries out the frame's one action. Switch, Click and Remove without a
// frame do nothing; a switch of an edit that has vanished records nothing.
Result<void> carry_out_inspector_action(RollSession& roll, std::optional<uint32_t> frame,
                                        const std::vector<InspectorRowInfo>& rows, const InspectorAction& action);

}  // namespace ostrel::gui
