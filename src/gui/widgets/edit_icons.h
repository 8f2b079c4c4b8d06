// The small vector icons that mark each kind of edit (the frame inspector's
// rows, the Undo and Redo buttons) and the coloured letter badges of the
// Finetune rows, drawn by the program itself into any square.
//
// An icon code: bits 0-7 the icon number (0..11); bits 8-15 a variant (the
// "plus" variant of icons 5 and 6, the quarter turns of icon 7); bits 16-23
// a marker (icon 7: a dot at the centre); bits 32-63 the second colour of
// icon 4, packed like ImGui's colours (red in the lowest byte).
#pragma once

#include "records/edit_op.h"

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace ostrel::gui {

enum EditIcon : uint8_t {
  icon_frame = 0,
  icon_defects = 1,
  icon_heal_spot = 2,
  icon_levels = 3,
  icon_colour = 4,
  icon_density = 5,
  icon_grade = 6,
  icon_turn = 7,
  icon_mirror_h = 8,
  icon_mirror_v = 9,
  icon_undo = 10,
  icon_redo = 11,
};
inline constexpr int edit_icon_count = 12;

uint64_t edit_icon_code(uint8_t icon, uint8_t variant = 0, bool marker = false, ImU32 second = 0);

// The icon of an inspector row showing this edit.
uint64_t edit_op_icon_code(const EditOp& op);

// Each of the four bytes as x * factor + 0.5, held to 0..255.
ImU32 scale_colour(ImU32 colour, float factor);

// Point i of the arc, for every i from `first` to `last` (both included):
// centre + radius_factor * unit * (cos a, sin a), a = start + i * sweep /
// steps. No points when last < first.
std::vector<ImVec2> arc_points(ImVec2 centre, float radius_factor, float unit, float start, float sweep, int steps,
                               int first, int last);

// Paints the icon centred in the rectangle, in the unit min(w, h) / 16;
// `dim` fades its colours first (a row that is switched off).
void draw_edit_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, uint64_t code, ImU32 colour, bool dim);

// A square button carrying the icon, recorded and hovered under `tooltip`;
// true when clicked while enabled.
bool draw_icon_button(const char* id, uint64_t code, bool enabled, const char* tooltip);
inline bool icon_button(const char* id, uint64_t code, bool enabled, const char* tooltip) {
  return draw_icon_button(id, code, enabled, tooltip);
}

// Black on a pale fill (luma above 140), else white.
ImU32 badge_text_colour(ImU32 fill);

// A 22 x 18 point badge with the letter centred on its fill; true while
// hovered (the hover text then shows).
bool draw_channel_badge(const char* text, ImU32 fill, const char* hover);

// The same badge as a key cap that presses its key: true in the frame it
// is clicked. Recorded as "key {text}".
bool channel_key_button(const char* text, ImU32 fill, const char* hover);

}  // namespace ostrel::gui
