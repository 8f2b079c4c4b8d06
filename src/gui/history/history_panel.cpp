/*
 * Draws the scan history column and carries out what its cards ask. Each frame draw_scan_history
 * works out flags per card from the running scans and open rolls, draws the cards in view and lets
 * them note requests, such as list indices, in a shared CardSlots. After the last card these
 * become changes to the HistoryState or the HistoryRequests handed back. A delete spans frames:
 * the first click stores the folder as pending, and the question then drawn on that card leads to
 * delete_history_roll. The list must not change while cards are drawn, because indices and entry
 * references point into it.
 */
#include "gui/history/history_panel.h"

#include "base/log.h"
#include "gui/dust/dust_gap_text.h"
#include "gui/frame_view/roll_switch.h"
#include "gui/history/history_busy.h"
#include "gui/history/roll_card.h"
#include "gui/history/trim_prepare.h"
#include "gui/library/roll_preview_strip.h"
#include "gui/library/transfer_dialog_view.h"
#include "gui/roll/recovery_lines.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_recovery.h"
#include "gui/scan/run/roll_scanning.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/keyboard_hold.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"
#include "library/location.h"
#include "library/roll_delete.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

constexpr ImU32 box_fill = IM_COL32(36, 36, 36, 219);
constexpr ImU32 box_border = IM_COL32(58, 58, 58, 255);
constexpr ImU32 shown_border = IM_COL32(120, 170, 230, 255);
constexpr ImU32 hover_border = IM_COL32(180, 180, 180, 255);
constexpr ImU32 placeholder_fill = IM_COL32(28, 28, 28, 255);
const ImVec4 delete_text(200 / 255.0f, 60 / 255.0f, 60 / 255.0f, 1.0f);
const ImVec4 confirm_text(230 / 255.0f, 100 / 255.0f, 80 / 255.0f, 1.0f);
const ImVec4 scanning_colour(120 / 255.0f, 200 / 255.0f, 120 / 255.0f, 1.0f);
const ImVec4 error_text(220 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1.0f);
constexpr float box_padding = 8.0f;
constexpr float title_points = 15.0f;
constexpr auto notice_time = std::chrono::seconds(6);

constexpr const char* trim_hover = "Delete everything on this scan that holds no detected frame, to free disk space";
constexpr const char* trim_blocked_hover = "Not while a scan, export or lint is running";
constexpr const char* delete_blocked_hover = "Not while this roll is being scanned";

// What a card shows that its list entry alone cannot tell; draw_scan_history fills it just before
// the card is drawn.
struct CardFlags {
  bool shown = false;
  bool scanning = false;
  bool awaiting_delete = false;
  bool trim_blocked = false;
};

// Per frame: what the cards asked for, acted on after the last one.
struct CardSlots {
  // These are indices into `library_rolls`, meaningful only for the list as it stood while this
  // frame's cards were drawn.
  std::optional<size_t> open;
  std::optional<size_t> ask_delete;
  std::optional<size_t> remove;
  std::optional<size_t> trim;
  bool cancel_delete = false;
  std::vector<size_t> recoveries_shown;  // cards that showed a recovery whose note is kept
};

// A framed box with rounded corners around what `body` draws, the frame
// drawn behind it once its height is known.
template <class Body>
void framed_box(Body&& body) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The body goes to channel 1 and the box to channel 0, which the merge puts underneath although
  // it is added later. ImGui does not nest splits of one draw list, so a body must not draw
  // another framed box in the same window.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(top_left.x + box_padding, top_left.y + box_padding));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2 * box_padding);
  // The wrap position is relative to the window, and the cursor already stands one padding in.
  // With 300 px available the body is 284 px wide, and text wraps 8 px short of the right edge.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 2 * box_padding);
  body(width - 2 * box_padding);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so its bottom edge is the height of
  // everything the body drew.
  const ImVec2 bottom_right(top_left.x + width, ImGui::GetItemRectMax().y + box_padding);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top_left, bottom_right, box_fill, 6.0f);
  draw->AddRect(top_left, bottom_right, box_border, 6.0f, 0, 1.0f);
  draw->ChannelsMerge();
  // The cursor was placed by hand, so an item of no height follows to make the layout count the
  // bottom padding and go on below the box.
  ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
  ImGui::Dummy(ImVec2(width, 0));
}

bool same_folder(const fs::path& a, const fs::path& b) { return comparable_folder(a) == comparable_folder(b); }

bool listed_in(const std::vector<fs::path>& folders, const fs::path& folder) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return same_folder(f, folder); });
}

// Painted straight into the draw list, so it takes no room in the layout. With a 20 px text line
// the dot's cell is 14 px wide, the dot's centre lies at (11, 12) from the corner with radius 6,
// and the word starts at x 22.
void draw_scanning_badge(ImVec2 at, ImVec4 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float row = ImGui::GetTextLineHeight();
  const float square = 0.7f * row;
  const ImVec2 text_size = ImGui::CalcTextSize("Scanning");
  const ImVec2 pad(4.0f, 2.0f);
  draw->AddRectFilled(at, ImVec2(at.x + square + 4.0f + text_size.x + 2 * pad.x, at.y + row + 2 * pad.y),
                      IM_COL32(0, 0, 0, 170), 3.0f);
  const ImU32 c = ImGui::GetColorU32(colour);
  draw->AddCircleFilled(ImVec2(at.x + pad.x + square / 2, at.y + pad.y + row / 2), 0.3f * row, c);
  draw->AddText(ImVec2(at.x + pad.x + square + 4.0f, at.y + pad.y), c, "Scanning");
}

// The preview across the card, or its placeholder; a click on it asks for
// the roll to be put on screen.
void draw_card_thumbnail(HistoryParts& state, const library::RollListEntry& entry, size_t index, const CardFlags& flags,
                         const std::string& title, float width, CardSlots& slots) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const auto it = state.roll_previews.by_folder.find(entry.folder);
  // A preview marked loaded but with no width or height falls through to the placeholder.
  const bool loaded = it != state.roll_previews.by_folder.end() && it->second.state == RollPreview::State::loaded &&
                      it->second.width > 0 && it->second.height > 0;
  if (loaded) {
    draw_roll_preview_strip(state.roll_previews, *state.textures, entry.folder, width);
  } else {
    // A quarter of the width, but at least 12 px: a 284 px card gets 71 px, and the minimum
    // applies below 48 px of width.
    const float height = std::max(12.0f, 0.25f * width);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + height), placeholder_fill, 3.0f);
    const bool failed = it != state.roll_previews.by_folder.end() && it->second.state == RollPreview::State::failed;
    const char* word = roll_card_placeholder_word(entry, failed);
    const ImVec2 size = ImGui::CalcTextSize(word);
    draw->AddText(ImVec2(at.x + (width - size.x) / 2, at.y + (height - size.y) / 2),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled), word);
    ImGui::Dummy(ImVec2(width, height));
    ui::record_item(word, false);
  }
  const ImVec2 min = at;
  // The height comes from the item just laid out, strip or placeholder, and is kept to at least 12
  // px so that there is an area to click.
  const ImVec2 max(at.x + width, std::max(ImGui::GetItemRectMax().y, at.y + 12.0f));
  // A plain rectangle test would also answer under a popup or another window lying on top;
  // IsWindowHovered rules that out.
  const bool hovered = ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (flags.shown) draw->AddRect(min, max, shown_border, 3.0f, 0, 2.0f);
  else if (hovered) draw->AddRect(min, max, hover_border, 3.0f, 0, 1.5f);
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) slots.open = index;
  if (flags.scanning) draw_scanning_badge(ImVec2(min.x + 4.0f, min.y + 4.0f), scanning_colour);
  // Recorded as the card's title, so that it is found the way it reads.
  ImGui::SetCursorScreenPos(min);
  // Covers the thumbnail a second time as one item. The cursor went back to its top first, so the
  // layout still ends just below it instead of counting the height twice.
  ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
  ui::record_item(fmt::format("{}##thumb{}", title, index).c_str(), true, nullptr, flags.shown);
}

void draw_roll_card_buttons(const library::RollListEntry& entry, size_t index, const CardFlags& flags,
                            CardSlots& slots) {
  // Red words read on a dark fill, not on the style's blue.
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(52, 52, 52, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(72, 72, 72, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(84, 84, 84, 255));
  ImGui::PushStyleColor(ImGuiCol_Text, delete_text);
  // ImGui does not display what follows ##, but makes it part of the widget's identity, so the
  // label stays plain while the index sets the card apart.
  const std::string remove = fmt::format("Delete##{}", index);
  if (ui::button(remove.c_str(), ImVec2(0, 0), !flags.scanning, flags.scanning ? delete_blocked_hover : nullptr))
    slots.ask_delete = index;
  if (roll_card_offers_trim(entry)) {
    ImGui::SameLine();
    const std::string trim = fmt::format("Trim…##{}", index);
    if (ui::button(trim.c_str(), ImVec2(0, 0), !flags.trim_blocked,
                   flags.trim_blocked ? trim_blocked_hover : trim_hover))
      slots.trim = index;
  }
  // Must match the four pushes above, or the button colours leak into whatever is drawn next.
  ImGui::PopStyleColor(4);
}

// Takes the place of the button row while the card's folder is the pending one. Only the `remove`
// set here leads to a deletion; the first Delete button merely raises this question.
void draw_roll_delete_confirmation(size_t index, CardSlots& slots) {
  // The question holds the keys while it stands on its card; Escape is its
  // Cancel.
  if (ui::hold_keyboard()) slots.cancel_delete = true;
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, confirm_text);
  ui::text("Delete permanently?");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(160, 40, 40, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(185, 55, 55, 255));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(140, 30, 30, 255));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
  const std::string remove = fmt::format("Delete##confirm{}", index);
  if (ui::button(remove.c_str())) slots.remove = index;
  ImGui::PopStyleColor(4);
  ImGui::SameLine();
  const std::string cancel = fmt::format("Cancel##delete{}", index);
  if (ui::button(cancel.c_str())) slots.cancel_delete = true;
}

void draw_roll_history_card(HistoryParts& state, const library::RollListEntry& entry, size_t index,
                            const CardFlags& flags, CardSlots& slots) {
  // Keeps widgets with equal labels on different cards apart; popped after the box is closed.
  ImGui::PushID(static_cast<int>(index));
  framed_box([&](float width) {
    const std::string title = roll_card_title(entry);
    ImGui::PushFont(font(FontFace::bold, title_points));
    ui::text_wrapped(title);
    ImGui::PopFont();
    space(4);
    draw_card_thumbnail(state, entry, index, flags, title, width, slots);
    // The badge is only paint, so its word is recorded here on its own.
    if (flags.scanning) ui::record_item("Scanning", true);
    space(6);
    ui::text_wrapped(roll_card_film_line(entry));
    if (const auto camera = roll_card_camera_line(entry)) ui::text_wrapped(*camera);
    weak_text(roll_card_origin_line(entry));
    if (entry.unrecovered) ui::text_wrapped(*entry.unrecovered);
    if (const auto recovered = roll_card_recovery_line(entry)) {
      ui::text_wrapped(*recovered);
      // `entry.recovered` is read without a check, so roll_card_recovery_line must give a line
      // only for an entry that has it. The note is dropped later, after the last card.
      if (entry.recovered->note_kept) slots.recoveries_shown.push_back(index);
    }
    // A scan a failure ended: the roll is shorter than its film.
    if (entry.session && entry.session->scan.stopped) {
      ImGui::PushStyleColor(ImGuiCol_Text, error_text);
      ui::text_wrapped(*entry.session->scan.stopped);
      ImGui::PopStyleColor();
    }
    if (entry.not_opened) {
      ImGui::PushStyleColor(ImGuiCol_Text, error_text);
      ui::text_wrapped(*entry.not_opened);
      ImGui::PopStyleColor();
    }
    // Left out during a scan; the roll on screen is passed separately because `rolls` does not
    // hold it while the screens draw.
    if (!flags.scanning) draw_dust_gaps(listed_dust_gaps(state.rolls, state.current, entry));
    weak_text(format_byte_size(entry.size_bytes));
    space(4);
    if (flags.awaiting_delete) draw_roll_delete_confirmation(index, slots);
    else draw_roll_card_buttons(entry, index, flags, slots);
  });
  ImGui::PopID();
}

// None when the library root cannot be found, which delete_history_roll turns into its own
// refusal.
std::optional<fs::path> scans_folder() {
  auto root = library::library_root();
  if (!root.ok()) return std::nullopt;
  return root.value() / "scans";
}

}  // namespace

// Null as well for an empty text or a clock without a time source. A notice posted at 100 s still
// shows at 105.9 s and is gone at 106 s exactly. The pointer leads into `messages`, so it holds
// only until the notice there changes.
const std::string* roll_open_notice_text(const ScreenMessages& messages, const Clock& clock) {
  if (!messages.notice || messages.notice->text.empty() || !clock.monotonic) return nullptr;
  if (clock.monotonic() - messages.notice->posted_at >= notice_time) return nullptr;
  return &messages.notice->text;
}

bool draw_scan_history_header(const HistoryParts& state) {
  bool transfer_pressed = false;
  framed_box([&](float) {
    heading_text("Scan History");
    ImGui::AlignTextToFramePadding();
    ui::text(history_summary(state.library_rolls));
    const bool scanning = std::any_of(state.running.scans.begin(), state.running.scans.end(),
                                      [](const ScanSlot& s) { return capture_running(s); });
    transfer_pressed = draw_import_export_button(scanning);
  });
  // The Library dialog first shows in the next frame: it holds the keys
  // from the click that opens it.
  if (transfer_pressed) ui::hold_keyboard();
  return transfer_pressed;
}

// The checks run in order: work on the folder, a pending recovery, then the library root. Only
// when all three pass is the open roll closed and the folder removed, so a refusal leaves both
// untouched.
std::optional<fs::path> delete_history_roll(const HistoryParts& state, size_t index) {
  if (index >= state.library_rolls.size()) return std::nullopt;
  // A copy, since the list element is erased or reloaded below while its folder is still needed,
  // last of all as the return value.
  const library::RollListEntry entry = state.library_rolls[index];
  std::string title = roll_card_title(entry);
  if (title.empty()) title = entry.folder.filename().string();
  // Stands as the reason if no branch below replaces it, which happens when scans_folder gives
  // none.
  Result<void> removed = fail("the library cannot be found");
  // The last argument is false, so a running analysis does not refuse the delete.
  if (const auto work = roll_folder_in_use(state.running, state.rolls, entry.folder, false)) {
    removed = fail(*work);
  } else if (recovery_pending(state.listed_recovery, entry.folder)) {
    removed = fail("it is still being recovered");
  } else if (const auto scans = scans_folder()) {
    // Its open roll goes first, so that nothing of it writes into the
    // folder while it is removed.
    for (const RollSession& r : state.rolls) {
      if (!same_folder(r.folder, entry.folder)) continue;
      close_unscanned_roll(state.rolls, state.current_roll, state.kept_roll_work, state.running.scans, r.id);
      // The call above is given `rolls` itself and may change it, so the loop must not go on
      // iterating, nor `r` be used again.
      break;
    }
    removed = library::remove_roll_folder(*scans, entry.folder);
  }
  // Looked up by folder instead of by `index`; both outcomes below allow for the card not being
  // found.
  const auto at = std::find_if(state.library_rolls.begin(), state.library_rolls.end(),
                               [&](const library::RollListEntry& e) { return same_folder(e.folder, entry.folder); });
  if (!removed.ok()) {
    OSTREL_WARN("ostrel", "[history] delete failed: {}", removed.error());
    state.history.message = fmt::format("Could not delete {}: {}", title, removed.error().chain());
    // What is left of it is shown as it now is.
    std::error_code ec;
    // symlink_status does not follow links, so the card is reloaded only while the folder itself
    // is still a directory. The error code keeps a failed query from throwing.
    if (at != state.library_rolls.end() && fs::is_directory(fs::symlink_status(entry.folder, ec)))
      *at = library::load_roll_list_entry(entry.folder);
    return std::nullopt;
  }
  // Clears the message of an earlier failed delete, which would otherwise stay above the cards.
  state.history.message.reset();
  if (at != state.library_rolls.end()) state.library_rolls.erase(at);
  // A finished scan's card would go on offering to show a roll that is gone.
  for (ScanSlot& slot : state.running.scans)
    if (slot.finished_at && same_folder(slot.roll_folder, entry.folder)) slot.dismissed = true;
  // Otherwise a later roll at the same path would be drawn with the deleted one's picture.
  state.roll_previews.by_folder.erase(entry.folder);
  // The roll actions close whatever of it is still open.
  return entry.folder;
}

HistoryRequests draw_scan_history(HistoryParts& state, const std::optional<fs::path>& shown_folder) {
  HistoryRequests asked;
  CardSlots slots;
  const std::vector<fs::path> scanning = scanning_folders(state.running.scans);
  // Asked once per frame, as the answer is the same for the whole list.
  const bool busy = history_busy(state.running, state.rolls);
  if (state.history.message) {
    ImGui::PushStyleColor(ImGuiCol_Text, error_text);
    ui::text_wrapped(*state.history.message);
    ImGui::PopStyleColor();
  }
  if (recovery_lines_shown(state.listed_recovery, state.messages)) {
    ImGui::PushTextWrapPos(0.0f);
    draw_recovery_lines(state.listed_recovery, state.messages);
    ImGui::PopTextWrapPos();
  }
  if (const std::string* notice = roll_open_notice_text(state.messages, state.clock)) {
    ui::text_wrapped(*notice);
    space(4);
    state.repaint.after(std::chrono::milliseconds(500));  // so that it goes on time
  }
  ImGui::BeginChild("##history_cards", ImVec2(0, 0), false);
  // Only the cards in view are drawn: a library of thousands of rolls drawn
  // whole every frame keeps a core busy. The others take the room they took
  // when last drawn (a card never drawn, that of the last one drawn), so the
  // list scrolls as it would with all of them.
  std::vector<float>& heights = state.history.card_heights;
  // Heights are kept by position, so a change in the list's length would pair them with the wrong
  // cards. All go back to 0, meaning not yet measured.
  if (heights.size() != state.library_rolls.size()) heights.assign(state.library_rolls.size(), 0.0f);
  // GetCursorPosY inside the child counts from the top of its content, scrolling included, so a
  // card's top compares directly with these bounds.
  const float view_top = ImGui::GetScrollY();
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  float typical = 0.0f;
  for (size_t i = 0; i < state.library_rolls.size(); ++i) {
    const float top = ImGui::GetCursorPosY();
    // Until a card has been measured it borrows the height of the last one drawn in this pass,
    // which is 0 before the first.
    const float room = heights[i] > 0.0f ? heights[i] : typical;
    // A room of 0 forces the card to be drawn, so there is a first measurement to estimate from.
    // With a view from 1000 to 1600 and 300 px cards, one at 640 ends at 940 and is skipped, one
    // at 800 reaches into view and is drawn, and one at 1700 is skipped.
    if (room > spacing && (top + room < view_top || top > view_bottom)) {
      // ImGui adds the item spacing after the dummy by itself. For a measured 300 px and a spacing
      // of 4 the dummy is 296 px, and the cursor moves on by exactly 300.
      ImGui::Dummy(ImVec2(0.0f, room - spacing));
      continue;
    }
    const library::RollListEntry& entry = state.library_rolls[i];
    CardFlags flags;
    flags.shown = shown_folder && same_folder(*shown_folder, entry.folder);
    flags.scanning = listed_in(scanning, entry.folder);
    // Held as a folder instead of an index, so the question stays with its roll when the list
    // changes between frames.
    flags.awaiting_delete =
        state.history.pending_roll_delete && same_folder(*state.history.pending_roll_delete, entry.folder);
    // Trim is blocked on all cards while anything is busy, whereas Delete is disabled only on a
    // card being scanned. An export on one roll thus greys out Trim on another but not its Delete;
    // a delete of the exporting roll is refused in delete_history_roll.
    flags.trim_blocked = busy || flags.scanning || recovery_pending(state.listed_recovery, entry.folder);
    draw_roll_history_card(state, entry, i, flags, slots);
    space(6);
    // Measured from cursor to cursor, so it includes the gap below the card and can stand in for
    // it unchanged when it is skipped.
    heights[i] = ImGui::GetCursorPosY() - top;
    typical = heights[i];
  }
  ImGui::EndChild();

  // Shown on its card: the note has done its work.
  for (const size_t i : slots.recoveries_shown) {
    // Comes before any delete below, which would shift the indices. Clearing `note_kept` keeps the
    // next frame from forgetting the same note again.
    library::RollListEntry& entry = state.library_rolls[i];
    forget_recovery_note(entry.folder);
    entry.recovered->note_kept = false;
  }
  // A card's question and the trim's first show in the next frame: each
  // holds the keys from the click that asks it.
  if (slots.ask_delete || slots.trim) ui::hold_keyboard();
  if (slots.cancel_delete) state.history.pending_roll_delete.reset();
  if (slots.trim && *slots.trim < state.library_rolls.size())
    prepare_scan_trim(state.history, state.library_rolls[*slots.trim]);
  if (slots.ask_delete) {
    // Only one question stands at a time: asking on another card moves it there.
    state.history.pending_roll_delete.reset();
    if (*slots.ask_delete < state.library_rolls.size())
      state.history.pending_roll_delete = state.library_rolls[*slots.ask_delete].folder;
  }
  if (slots.remove) {
    asked.close = delete_history_roll(state, *slots.remove);
    // The question goes away whether or not the delete worked. After a failure `close` is none and
    // the message line carries the reason.
    state.history.pending_roll_delete.reset();
  }
  // Only the folder is handed back; putting the roll on screen is left to the caller, once the
  // frame's drawing is done.
  if (slots.open && *slots.open < state.library_rolls.size()) asked.open = state.library_rolls[*slots.open].folder;
  return asked;
}

}  // namespace ostrel::gui
