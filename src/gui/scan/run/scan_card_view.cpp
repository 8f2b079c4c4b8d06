/*
 * Draws the scan cards with ImGui and collects clicks as presses. For each slot draw_card gathers
 * the open roll, the listed record, the state, the look and the text, draws the content, and then
 * has finish_card put the background beneath it. Pause, resume, stop, dismiss and show are
 * returned to the caller and not carried out here; the auto stop tick is written straight to the
 * slot. The draw list is split before the content and merged in finish_card, so the two must run
 * as a pair.
 */
#include "gui/scan/run/scan_card_view.h"

#include "gui/roll/roll_open.h"
#include "gui/roll/roll_title.h"
#include "gui/scan/run/scan_card.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace ostrel::gui {
namespace {

// Alpha runs from 0 to 1 and is rounded to a byte: 0.86 gives 219.
ImU32 colour_u32(const CardColour& c, float alpha = 1.0f) {
  return IM_COL32(c[0], c[1], c[2], static_cast<int>(255.0f * alpha + 0.5f));
}

ImVec4 colour_vec(const CardColour& c) { return ImVec4(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f); }

// Fill of a card under the pointer and off screen: lightened a little.
CardColour lightened(const CardColour& c) {
  // Moves each channel a twentieth of the way to white, as 12.75 is 5% of 255: 42 becomes 53 and
  // 255 stays 255.
  CardColour out{};
  for (size_t i = 0; i < 3; ++i)
    out[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(c[i] * 0.95f + 12.75f + 0.5f), 0, 255));
  return out;
}

// Wrapped at the card's edge, as a longer line would run past it.
void coloured_text(const std::string& s, const CardColour& c) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(c));
  ui::text_wrapped(s);
  ImGui::PopStyleColor();
}

// The card's dot in the border's colour, centred in a row `row` high.
void draw_dot(const CardLook& look, float row) {
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float square = 0.7f * line;
  // Drawing on the draw list does not move the cursor, so the Dummy below takes up the dot's room
  // and lets the text follow on the same line.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + square / 2, at.y + row / 2), 0.3f * line,
                                              colour_u32(look.border));
  ImGui::Dummy(ImVec2(square, row));
  ImGui::SameLine();
}

void draw_title_row(const ScanSlot& slot, ScanCardState state, const CardLook& look) {
  draw_dot(look, ImGui::GetTextLineHeight());
  ui::text(scan_card_word(state));
  ImGui::SameLine();
  ui::text(slot.name);  // a device text, drawn as it is
}

using Press = ScanCardPress::Kind;

// Puts the card's roll on screen: the open roll, else its folder opened.
ScanCardPress show_press(const ScanSlot& slot, const RollSession* roll) {
  // The id here is the roll's, not the slot's key that the scan presses carry. Without an open
  // roll the id stays 0 and the folder tells which roll is meant.
  if (roll != nullptr) return {Press::show_open_roll, roll->id, {}};
  return {Press::open_library_roll, 0, slot.roll_folder};
}

// The label's width plus the frame padding on both sides, which is how ImGui sizes a button by
// itself. draw_folded_row needs the figure before the buttons are drawn.
float button_width(const char* label) { return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x; }

constexpr const char* shown_label = "Shown ◀";
constexpr const char* show_label = "Show";

// One width for either word: the × beside it stands in the same place on
// every card.
float show_button_width() { return std::max(button_width(shown_label), button_width(show_label)); }

// Which buttons appear follows the slot: pause or resume and stop while a capture is active, ×
// once finished. Between the two, while the scan is being finished, just the show button is left.
void draw_controls(std::vector<ScanCardPress>& presses, ScanSlot& slot, bool on_screen, const RollSession* roll) {
  if (slot.active_scan) {
    // The checkbox works on a copy, and the slot is written just on the frame in which it is
    // clicked.
    bool auto_stop = slot.auto_stop;
    if (ImGui::Checkbox("Auto stop", &auto_stop)) slot.auto_stop = auto_stop;
    ui::record_item("Auto stop", true, "End this scan when no more frames appear");
    if (ImGui::IsItemHovered()) ui::hover_text_now("End this scan when no more frames appear");
    ImGui::SameLine();
    // A scan paused for memory offers Resume in the same way as one that is held.
    const bool running = slot.active_scan->run_state == ScanRunState::Running;
    if (running) {
      if (ui::button("Pause", ImVec2(0, 0), true,
                     "Stop the scanner at its current step; the scan carries on from there when you resume"))
        presses.push_back({Press::pause_scan, slot.key, {}});
    } else if (ui::button("Resume", ImVec2(0, 0), true, "Restart the scanner from where it stopped")) {
      presses.push_back({Press::resume_scan, slot.key, {}});
    }
    ImGui::SameLine();
    if (ui::button("Stop")) presses.push_back({Press::stop_scan, slot.key, {}});
  }
  if (slot.finished_at) {
    if (ui::button("×", ImVec2(0, 0), true, "Dismiss this card"))
      presses.push_back({Press::dismiss_scan, slot.key, {}});
    ImGui::SameLine();
  }
  const char* show = on_screen ? shown_label : show_label;
  if (ui::button(show, ImVec2(show_button_width(), 0), !on_screen, "Put this roll on screen"))
    presses.push_back(show_press(slot, roll));
}

// One line: the dot, the state, the roll's title cut to what is left
// beside the buttons, and the buttons at the line's end.
void draw_folded_row(std::vector<ScanCardPress>& presses, ScanSlot& slot, ScanCardState state, const CardLook& look,
                     const std::string& title, bool on_screen, const RollSession* roll, float right) {
  // Kept before anything is drawn, so that the buttons start at the row's top although the text
  // beside them is moved down to the frame padding.
  const float top = ImGui::GetCursorScreenPos().y;
  draw_dot(look, ImGui::GetFrameHeight());
  ImGui::AlignTextToFramePadding();
  ui::text(scan_card_word(state));
  ImGui::SameLine();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // A folded card belongs to a finished scan, so the buttons to make room for are × and the show
  // button. A button added to draw_controls for finished scans must be counted here too.
  const float buttons = button_width("×") + spacing + show_button_width();
  // What is left between the cursor and the buttons: with right at 600, buttons 100 wide, spacing
  // 8 and the cursor at 200, the title gets 292. On a narrow card this may fall below zero, hence
  // the clamp in the next call.
  const float room = right - buttons - spacing - ImGui::GetCursorScreenPos().x;
  ui::text(cut_to_width(title, std::max(0.0f, room),
                        [](std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; }));
  ImGui::SameLine();
  // The buttons end at the right edge, but on a card too narrow for that they start after the text
  // and do not cover it.
  ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, right - buttons), top));
  draw_controls(presses, slot, on_screen, roll);
}

}  // namespace

// The first list entry with the slot's folder gives the title. Both sides go through
// comparable_folder, so that two spellings of a folder are compared in one form.
std::string scan_card_roll_title(const ScanSlot& slot, const std::vector<library::RollListEntry>& library_rolls) {
  for (const library::RollListEntry& e : library_rolls)
    if (comparable_folder(e.folder) == comparable_folder(slot.roll_folder)) return roll_card_title(e);
  return slot.roll_folder.filename().string();
}

// finished_at is tested first, as it is read further on. The limit is inclusive: a card finished
// at 100 s folds from 110 s on.
bool scan_card_folded(const ScanSlot& slot, const CardText& text, std::chrono::steady_clock::time_point now) {
  return slot.finished_at && text.warnings.empty() && now - *slot.finished_at >= finished_card_unfolded_for;
}

namespace {

// The card's fill and border under what the group drew, the room after it,
// and a click on the card's own ground puts its roll on screen. `hover`:
// the text a folded card shows under the pointer.
void finish_card(std::vector<ScanCardPress>& presses, const ScanSlot& slot, const RollSession* roll, ImVec2 top,
                 float width, float pad, const CardLook& look, bool on_screen, const std::string& hover) {
  // Must run straight after EndGroup: the last item is then the whole group, and its lower edge
  // gives the card's height, which is not known before the content is drawn.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y + pad);
  // Channel 0 lies under channel 1, which holds the content, so the fill can be drawn last and
  // still end up behind the text.
  draw->ChannelsSetCurrent(0);
  const bool hovered = ImGui::IsMouseHoveringRect(top, bottom);
  CardColour fill = look.fill;
  if (hovered && !on_screen) fill = lightened(fill);
  draw->AddRectFilled(top, bottom, colour_u32(fill, 0.86f), 6.0f);
  draw->AddRect(top, bottom, colour_u32(look.border), 6.0f, 0, look.border_width);
  draw->ChannelsMerge();
  // The hover text is empty on an unfolded card, so folded ones sit closer together.
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + (hover.empty() ? 6.0f : 3.0f)));
  // Moving the cursor alone does not make the window's content grow; an item has to follow it,
  // even one without height.
  ImGui::Dummy(ImVec2(width, 0));
  // A button under the pointer takes precedence over the card's own text.
  if (hovered && !hover.empty() && !ImGui::IsAnyItemHovered()) ui::hover_text_now(hover.c_str());
  // Without the last test, a click on Stop or × would also put the roll on screen.
  if (hovered && !on_screen && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered())
    presses.push_back(show_press(slot, roll));
}

void draw_card(const ScanCardsParts& parts, std::vector<ScanCardPress>& presses, ScanSlot& slot,
               std::chrono::steady_clock::time_point now) {
  const RollSession* roll = card_roll(parts.rolls, parts.current_roll, slot);
  // With no current roll the comparison is false, as an empty optional equals no id.
  const bool on_screen = roll != nullptr && parts.current_roll == roll->id;
  const ScanCardState word = scan_card_state(slot, roll);
  const CardLook look = scan_card_look(slot, word, on_screen);
  const SessionJson* listed = nullptr;
  const pipeline::DustMapReach* listed_reach = nullptr;
  // Entries without a record are passed over, and of several that match the last is kept. The
  // pointers lead into library_rolls and serve for this call.
  for (const library::RollListEntry& e : parts.library_rolls)
    if (e.session && comparable_folder(e.folder) == comparable_folder(slot.roll_folder)) {
      listed = &*e.session;
      listed_reach = &e.dust_map_reach;
    }
  const CardText text = scan_card_text(slot, roll, now, listed, listed_reach);
  const bool folded = scan_card_folded(slot, text, now);
  const std::string title = scan_card_roll_title(slot, parts.library_rolls);

  ImGui::PushID("job_card");
  // The slot's key keeps equal labels apart: without it the "Stop" buttons of two cards would
  // share one ImGui id.
  ImGui::PushID(static_cast<int>(slot.key));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  // Content goes to the upper channel first; finish_card fills the lower one and merges them.
  draw->ChannelsSetCurrent(1);
  const float pad = folded ? 3.0f : 8.0f;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top.x + pad, top.y + pad));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(top.x + width - pad);
  // Dark text for the light green fill. It is popped under the same condition after the content,
  // so look must not change in between.
  if (look.new_card) ImGui::PushStyleColor(ImGuiCol_Text, colour_vec({24, 44, 28}));
  if (folded) {
    draw_folded_row(presses, slot, word, look, title, on_screen, roll, top.x + width - pad);
  } else {
    draw_title_row(slot, word, look);
    ui::text_wrapped(title);
    ui::text_wrapped(text.details);
    if (text.dust) coloured_text(text.dust->text, text.dust->colour);
    if (text.infrared) coloured_text(text.infrared->text, text.infrared->colour);
    // A new card gets a darker shade of the warning colour, since the usual one is too pale on
    // light green.
    const CardColour warning = look.new_card ? CardColour{110, 75, 30} : CardColour{220, 150, 60};
    for (const std::string& w : text.warnings) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour_vec(warning));
      ui::text_wrapped(w);
      ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 4));
    draw_controls(presses, slot, on_screen, roll);
  }
  if (look.new_card) ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The folded card hides its details, so they go into the hover text together with the title in
  // full.
  finish_card(presses, slot, roll, top, width, pad, look, on_screen,
              folded ? fmt::format("{}\n{}", title, text.details) : std::string());
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace

// Draws the cards and asks for the frames they will need. A card finished 4 s ago asks for one in
// 6001 ms: the cast to milliseconds drops the fraction, and the extra millisecond makes sure the
// fold is due by then.
std::vector<ScanCardPress> draw_scan_cards(const ScanCardsParts& parts) {
  std::vector<ScanCardPress> presses;
  std::vector<ScanSlot>& scans = parts.running.scans;
  if (scans.empty()) return presses;
  // The newest scan on top; each is looked up again in case a click removed it.
  std::vector<uint64_t> serials;
  for (auto it = scans.rbegin(); it != scans.rend(); ++it) serials.push_back(it->key);
  // Read once, so that the cards and the repaint times below share the same moment.
  const auto now = monotonic_now(parts.clock);
  for (const uint64_t serial : serials) {
    auto it = std::find_if(scans.begin(), scans.end(), [&](const ScanSlot& s) { return s.key == serial; });
    if (it != scans.end()) draw_card(parts, presses, *it, now);
  }
  // The duration on a running card moves on.
  const bool running = std::any_of(scans.begin(), scans.end(), [](const ScanSlot& s) { return !s.finished_at; });
  // Unfinished includes a scan whose capture is over but whose files are still being completed, as
  // its duration keeps counting too.
  if (running) parts.repaint.after(std::chrono::milliseconds(1000));
  // A finished card folds once it has been up for a while: one frame then.
  for (const ScanSlot& s : scans)
    if (s.finished_at && now - *s.finished_at < finished_card_unfolded_for)
      parts.repaint.after(
          std::chrono::duration_cast<std::chrono::milliseconds>(finished_card_unfolded_for - (now - *s.finished_at)) +
          std::chrono::milliseconds(1));
  return presses;
}

}  // namespace ostrel::gui
