/*
 * Draws the caption anew in each interface frame and saves the roll when a rename ends.
 * draw_roll_caption_area opens the window, builds the text line and the scan state from the roll
 * and the scans, and passes them to draw_roll_caption, which draws the rows from top to bottom.
 * Each name row is either a clickable text or, during a rename, its input fields. The switch
 * between the two is held in RenameFlags, read from the window's storage before the rows and
 * written back after them. Typing changes the roll in memory and marks its record unwritten; the
 * end of the rename calls save_roll_session.
 */
#include "gui/frame_view/roll_caption.h"

#include "base/text.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/scan/run/scan_card.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_inputs.h"
#include "gui/widgets/ui_style.h"
#include "library/roll_list.h"
#include "roll_model/frame_lookup.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

namespace ostrel::gui {
namespace {

constexpr float name_points = 22.0f;
constexpr float twin_points = 13.0f;
constexpr float line_points = 12.0f;
constexpr float frame_points = 15.0f;
constexpr float field_width = 280.0f;

// Turns 0 to 255 channels into the 0 to 1 floats ImGui's style colours take, fully opaque.
ImVec4 rgb(uint8_t r, uint8_t g, uint8_t b) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }

// Pops the font in its destructor, so the early returns in the rows below leave ImGui's font stack
// balanced. A copy would pop a second time, hence no copying.
struct FontScope {
  explicit FontScope(float points) { ImGui::PushFont(font(FontFace::regular, points)); }
  ~FontScope() { ImGui::PopFont(); }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

// The renames open on the caption, kept in the caption window's memory
// under the roll's id: they last across frames until Enter is pressed in a
// field or the focus leaves their fields, and are never saved.
struct RenameFlags {
  bool renaming_roll = false;
  // Set by the click that opens the rename and cleared once the field is active; while it is set,
  // missing focus does not end the rename.
  bool focus_roll_name = false;
  bool renaming_frame = false;
  bool focus_frame_name = false;
};

// ImGui::GetID hashes the name with the ID stack, so this and store_flags must both run inside the
// PushID of the roll's id. A key not stored yet reads as false.
RenameFlags load_flags() {
  ImGuiStorage* memory = ImGui::GetStateStorage();
  return {memory->GetBool(ImGui::GetID("renaming_roll")), memory->GetBool(ImGui::GetID("focus_roll_name")),
          memory->GetBool(ImGui::GetID("renaming_frame")), memory->GetBool(ImGui::GetID("focus_frame_name"))};
}

void store_flags(const RenameFlags& f) {
  ImGuiStorage* memory = ImGui::GetStateStorage();
  memory->SetBool(ImGui::GetID("renaming_roll"), f.renaming_roll);
  memory->SetBool(ImGui::GetID("focus_roll_name"), f.focus_roll_name);
  memory->SetBool(ImGui::GetID("renaming_frame"), f.renaming_frame);
  memory->SetBool(ImGui::GetID("focus_frame_name"), f.focus_frame_name);
}

// ImGui reports 0 when no item is active or navigated to, so an id of 0 must be refused or it
// would match that state.
bool item_holds_focus(ImGuiID id) { return id != 0 && (ImGui::GetActiveID() == id || GImGui->NavId == id); }

// Whether the field drawn last was left with Enter in this frame.
bool confirmed_with_enter() {
  // Tab or a click elsewhere deactivates a field too, so the key is tested as well; key repeats do
  // not count. It must run right after the field, before another item is drawn.
  return ImGui::IsItemDeactivated() &&
         (ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false));
}

// `text` in the current font, cut with "…" to the caption's width.
std::string fitted(std::string_view text, float width) {
  // The end pointer is passed because a string_view need not end in a null character.
  return cut_to_width(text, width,
                      [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
}

// A clickable text: true when clicked this frame.
bool clickable_text(const std::string& shown, const char* tooltip, bool text_cursor) {
  ui::text(shown);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered && text_cursor) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ui::record_item(fmt::format("caption:{}", shown).c_str(), true, tooltip);
  return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

// Shows the name, or the name and twin-check fields while renaming. A rename ends by Enter in
// either field or when neither holds the focus.
void draw_roll_name_row(RollSession& roll, RenameFlags& flags, float width) {
  ScanMeta& scan = roll.session.scan;
  if (!flags.renaming_roll) {
    const std::string_view trimmed = trim_blanks(scan.name);
    FontScope f(name_points);
    const std::string shown = trimmed.empty() ? std::string(roll_name_hint) : fitted(trimmed, width);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 255, 255));
    const bool clicked = clickable_text(shown, roll_name_tooltip, false);
    ImGui::PopStyleColor();
    if (clicked) {
      flags.renaming_roll = true;
      flags.focus_roll_name = true;
    }
    return;
  }
  ImGuiID name_id = 0;
  ImGuiID twin_id = 0;
  bool entered = false;
  // What is typed lives in the record in memory; closing the roll or
  // switching away writes it even while the rename is open.
  {
    FontScope f(name_points);
    // Applies to the next item, so it stands before the name field, and is repeated in each frame
    // until the focus has arrived.
    if (flags.focus_roll_name) ImGui::SetKeyboardFocusHere();
    if (ui::input_text("##roll_name", scan.name, roll_name_hint, field_width)) roll.record_unwritten = true;
    name_id = ImGui::GetItemID();
    entered = confirmed_with_enter();
  }
  {
    FontScope f(twin_points);
    if (ui::input_text("##twin_check", scan.twin_check, twin_check_hint, field_width)) roll.record_unwritten = true;
    twin_id = ImGui::GetItemID();
    entered = entered || confirmed_with_enter();
  }
  // Enter confirms the rename: it ends and is written at once.
  if (entered) {
    flags.renaming_roll = false;
    flags.focus_roll_name = false;
    (void)save_roll_session(roll);
    return;
  }
  // The focus asked for arrives a frame later; until then the rename waits.
  if (flags.focus_roll_name) {
    if (ImGui::GetActiveID() == name_id) flags.focus_roll_name = false;
    // Without this return the first frame of a rename, in which no field has the focus yet, would
    // count as focus lost and close it at once.
    return;
  }
  // Tabbing from one field to the other keeps the rename open; the focus
  // leaving both ends it and writes the record.
  if (item_holds_focus(name_id) || item_holds_focus(twin_id)) return;
  flags.renaming_roll = false;
  flags.focus_roll_name = false;
  (void)save_roll_session(roll);
}

// An unnamed frame is shown by its place in the list, not its number: with frames 4, 7 and 9,
// frame 7 shows "2". A frame not in the list shows "0".
void draw_frame_name_row(RollSession& roll, uint32_t frame, RenameFlags& flags, float width) {
  const std::optional<size_t> at = frame_index(roll.frames, frame);
  const size_t position = at ? *at + 1 : 0;
  const std::string position_text = std::to_string(position);
  const auto named = roll.frame_names.find(frame);
  FontScope f(frame_points);
  if (!flags.renaming_frame) {
    const std::string_view trimmed = named == roll.frame_names.end() ? std::string_view() : trim_blanks(named->second);
    const std::string shown = trimmed.empty() ? position_text : fitted(trimmed, width - 2.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 2.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(230, 230, 230));
    const bool clicked = clickable_text(shown, frame_name_tooltip, true);
    ImGui::PopStyleColor();
    if (clicked) {
      flags.renaming_frame = true;
      flags.focus_frame_name = true;
    }
    return;
  }
  // The map never holds an empty name: the field works on a copy and an
  // emptied name leaves the map while it is typed.
  std::string text = named == roll.frame_names.end() ? std::string() : named->second;
  if (flags.focus_frame_name) ImGui::SetKeyboardFocusHere();
  // The position is the hint, so an emptied field shows what the caption will fall back to.
  if (ui::input_text("##caption_frame_name", text, position_text.c_str(), field_width)) {
    if (text.empty()) roll.frame_names.erase(frame);
    else roll.frame_names[frame] = text;
    roll.record_unwritten = true;
  }
  const ImGuiID id = ImGui::GetItemID();
  const bool entered = confirmed_with_enter();
  // Enter is let through even while the focus is still awaited, so it ends the rename in that case
  // too.
  if (flags.focus_frame_name && !entered) {
    if (ImGui::GetActiveID() == id) flags.focus_frame_name = false;
    return;
  }
  if (!entered && item_holds_focus(id)) return;
  flags.focus_frame_name = false;
  flags.renaming_frame = false;
  // Looked up again, since typing may have erased or added the entry. A name of blanks alone is
  // not empty and got past the check above; it is removed here before the save.
  if (const auto kept = roll.frame_names.find(frame);
      kept != roll.frame_names.end() && trim_blanks(kept->second).empty())
    roll.frame_names.erase(kept);
  (void)save_roll_session(roll);
}

}  // namespace

std::string roll_caption_line(const RollSession& roll) {
  const std::string folder_name = roll.folder.filename().string();
  std::string line = is_valid_utf8(folder_name) ? library::roll_folder_display_name(folder_name) : std::string();
  if (roll.session.film) {
    const FilmSnapshot& film = *roll.session.film;
    const std::string named = join_present({film.manufacturer, film.series, film.speed_design}, " ");
    if (!named.empty()) line += caption_separator + named;
  }
  const std::string_view twin = trim_blanks(roll.session.scan.twin_check);
  if (!twin.empty()) line += fmt::format("{}Twin check {}", caption_separator, twin);
  return line;
}

std::optional<ScanCardState> roll_scan_state(const std::vector<ScanSlot>& scans, const RollSession& roll) {
  for (const ScanSlot& slot : scans) {
    // A dismissed card no longer speaks for the roll; the first other slot with its id decides,
    // before the roll's own record is asked.
    if (slot.roll_id != roll.id || slot.dismissed) continue;
    return scan_card_state(slot, &roll);
  }
  // Tested before the unsaved state, so a roll that is both shows as stopped.
  if (roll.session.scan.stopped) return ScanCardState::Stopped;
  if (roll_unsaved(&roll)) return ScanCardState::Unsaved;
  return std::nullopt;
}

void draw_scan_state_badge(std::optional<ScanCardState> scan_state) {
  if (!scan_state) return;
  const ScanCardState card_state = *scan_state;
  const CardColour c = scan_card_accent(card_state);
  const ImU32 colour = IM_COL32(c[0], c[1], c[2], 255);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Draw list shapes take no room in the layout, so this reserves 8.4 by 12 points. The circle
  // sits at its middle (4.2, 6.0); a radius of 3.6 leaves 0.6 points at each side.
  ImGui::Dummy(ImVec2(8.4f, 12.0f));
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 4.2f, at.y + 6.0f), 3.6f, colour, 12);
  ImGui::SameLine(0.0f, 0.0f);
  FontScope f(line_points);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(c[0], c[1], c[2]));
  ui::text(scan_card_word(card_state));
  ImGui::PopStyleColor();
}

void draw_scan_stop_reason(const RollSession& roll, std::optional<ScanCardState> scan_state, float width) {
  // The state may come from the scan's card, so the record's reason is checked separately before
  // it is read.
  if (scan_state != ScanCardState::Stopped || !roll.session.scan.stopped) return;
  FontScope f(line_points);
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(220, 150, 60));
  // The wrap position is counted from the window's left edge: a cursor at 10 and a width of 300
  // wrap at 310.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ui::text_wrapped(*roll.session.scan.stopped);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void draw_roll_caption(const std::string& line, RollSession& roll, std::optional<ScanCardState> scan_state,
                       float width) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1.0f));
  ImGui::PushID(static_cast<int>(roll.id));
  RenameFlags flags = load_flags();
  draw_roll_name_row(roll, flags, width);
  {
    FontScope f(line_points);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(205, 205, 205));
    ui::text(fitted(line, width));
    ImGui::PopStyleColor();
  }
  draw_scan_state_badge(scan_state);
  draw_scan_stop_reason(roll, scan_state, width);
  if (roll.opened_frame) {
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    draw_frame_name_row(roll, *roll.opened_frame, flags, width);
  }
  // Stored under the same pushed id as loaded. A click in this frame thus brings up the input
  // field in the next one.
  store_flags(flags);
  ImGui::PopID();
  ImGui::PopStyleVar();
}

void draw_roll_caption_area(const std::vector<ScanSlot>& scans, const RepaintHandle& repaint, RollSession& roll,
                            ImVec2 view_min, float view_width) {
  constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::SetNextWindowPos(ImVec2(view_min.x + 10.0f, view_min.y + 8.0f));
  // Replaces the alpha of the opaque black pushed below, giving a background about 59% opaque.
  ImGui::SetNextWindowBgAlpha(150.0f / 255.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 1));
  // ImGui needs End after Begin whatever Begin returns, so the result is not used.
  ImGui::Begin("##roll_caption", nullptr, flags);
  // The view's width less the area's place and padding on both sides.
  const float width = std::max(40.0f, view_width - 2.0f * 10.0f - 2.0f * 10.0f);
  // A view 500 points wide gives texts 460; one of 60 would leave 20 and is held at 40.
  draw_roll_caption(roll_caption_line(roll), roll, roll_scan_state(scans, roll), width);
  // A window sized to its content learns its size in its first frame.
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
  // Another frame is asked for only on a change, so the repaints stop once the height settles.
  if (bottom != roll.caption_bottom) {
    roll.caption_bottom = bottom;
    repaint.after(std::chrono::milliseconds(0));
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

}  // namespace ostrel::gui
