/*
 * Draws the form where the user picks what an import or export takes, and edits the caller's
 * TransferChoice in place. Each frame draw_library_transfer_choices first prunes the chosen roll
 * names against the inventory, then draws the roll list, then a row for each category that has
 * files. scan_selectable is the one rule for which rolls may be chosen; counting, "Select all",
 * the rows and the pruning all go by it. The categories come from three parallel lists (texts,
 * tallies, switches) matched by index, so their order has to agree. Widget ids carry "import" or
 * "export" to keep the two forms apart.
 */
#include "gui/library/transfer_choices.h"

#include "base/text.h"
#include "base/text_cut.h"
#include "gui/widgets/dialog_text.h"
#include "gui/widgets/format.h"
#include "gui/widgets/ui.h"
#include "gui/widgets/ui_style.h"
#include "library/roll_list.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>

namespace ostrel::gui {
namespace {

constexpr size_t title_chars_shown = 48;
// In bytes: a category smaller than this shows no size.
constexpr uint64_t size_shown_from = 1'000'000;

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, "  ·  ")); }

// The text at the right end of the current row, in the weak style.
void right_weak_text(std::string_view s, float row_start_y) {
  const float width = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  // Flush right if there is room. In a narrow row the text starts right after the previous item
  // instead, and runs past the edge rather than over the label.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
  // Set after SameLine, which moves the cursor's y as well. Callers add the frame padding to the
  // row's y, so that this unframed text lines up with the checkbox label.
  ImGui::SetCursorPosY(row_start_y);
  weak_text(s);
}

// A checkbox with a bold label; `mixed` draws it partly ticked.
bool bold_checkbox(const std::string& label, bool& value, bool enabled, bool mixed = false) {
  ImGui::PushFont(font(FontFace::bold, body_points));
  if (!enabled) ImGui::BeginDisabled();
  // The flag changes how the box is drawn and not `value`, which the caller passes as false for a
  // partly ticked box. Each push here has its pop under the same condition, in reverse order.
  if (mixed) ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, true);
  const bool clicked = ui::tick_box(label.c_str(), &value);
  if (mixed) ImGui::PopItemFlag();
  if (!enabled) ImGui::EndDisabled();
  ui::record_item(label.c_str(), enabled, nullptr, value);
  ImGui::PopFont();
  return clicked;
}

// The number of rolls "Select all" would choose, which decides whether the "Scans" box is ticked,
// mixed or disabled.
size_t selectable_count(const LibraryInventory& inventory, bool is_import, bool replace) {
  return static_cast<size_t>(std::count_if(inventory.rolls.begin(), inventory.rolls.end(),
                                           [&](const auto& r) { return scan_selectable(r, is_import, replace); }));
}

void choose_all_selectable(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                           bool replace) {
  // Cleared first, so that the result is exactly the selectable rolls, whatever was chosen before.
  choice.rolls.clear();
  for (const auto& r : inventory.rolls)
    if (scan_selectable(r, is_import, replace)) choice.rolls.insert(r.name);
}

void draw_scan_choice_header(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                             bool replace, size_t selectable, float right_screen_x) {
  const float y = ImGui::GetCursorPosY();
  weak_text(fmt::format("{} of {} chosen", choice.rolls.size(), inventory.rolls.size()));
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto button_width = [&](const char* s) { return ImGui::CalcTextSize(s).x + style.FramePadding.x * 2; };
  // The edge comes in screen coordinates while SetCursorPos takes window ones, so the window's
  // position is taken off.
  const float right = right_screen_x - ImGui::GetWindowPos().x;
  // The buttons are placed from the right edge leftwards. With the edge at 400 and widths of 90
  // and 70, "Deselect all" starts at 310 and "Select all" at 310 - 8 - 70 = 232. The widths are
  // measured without the "##" suffix, which ImGui does not show.
  const float deselect_x = right - button_width("Deselect all");
  const float select_x = deselect_x - 8.0f - button_width("Select all");
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(select_x, y));
  const std::string select_id = fmt::format("Select all##{}", is_import ? "import" : "export");
  // Comparing the sizes is enough to tell that something is left to select, because the choice was
  // pruned to selectable rolls earlier in the frame.
  if (ui::button(select_id.c_str(), ImVec2(0, 0), choice.rolls.size() < selectable))
    choose_all_selectable(inventory, choice, is_import, replace);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(deselect_x, y));
  const std::string deselect_id = fmt::format("Deselect all##{}", is_import ? "import" : "export");
  if (ui::button(deselect_id.c_str(), ImVec2(0, 0), !choice.rolls.empty())) choice.rolls.clear();
}

// One roll's row: its checkbox and, at the right, its size.
void draw_scan_choice_row(const library::TransferRoll& roll, library::TransferChoice& choice, bool is_import,
                          bool replace) {
  const bool enabled = scan_selectable(roll, is_import, replace);
  // The set of names is the only state: the box works on a copy, and a click is written back as an
  // insert or an erase.
  bool chosen = choice.rolls.contains(roll.name);
  // The folder name after "##" keeps the ids apart when two rolls show the same name and title.
  const std::string label = scan_row_label(roll.name, roll.title) + "##" + roll.name;
  const float y = ImGui::GetCursorPosY();
  if (!enabled) ImGui::BeginDisabled();
  if (ui::tick_box(label.c_str(), &chosen)) {
    if (chosen) choice.rolls.insert(roll.name);
    else choice.rolls.erase(roll.name);
  }
  if (!enabled) ImGui::EndDisabled();
  ui::record_item(label.c_str(), enabled, nullptr, chosen);
  const std::string size = format_byte_size(roll.bytes);
  // The note follows `already_here` alone, so with `replace` on it still marks the rolls that
  // would be replaced.
  right_weak_text(is_import && roll.already_here ? fmt::format("already here  ·  {}", size) : size,
                  y + ImGui::GetStyle().FramePadding.y);
}

void draw_scan_choice_rows(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                           bool replace, float list_height, float width) {
  // Each form scrolls on its own.
  const char* id = is_import ? "##import_scans" : "##export_scans";
  // The height the full list needs. A short list takes just that, a longer one stops at
  // `list_height` and scrolls: 3 rows of 24 give 72, 100 rows give the limit.
  const float rows = static_cast<float>(inventory.rolls.size()) * ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild(id, ImVec2(width, std::min(list_height, rows)), false);
  // Only the rows in sight are laid out: an archive may list tens of
  // thousands of rolls.
  ImGuiListClipper clipper;
  // The clipper counts in int, so the size is capped before the cast. No row height is given, so
  // ImGui measures the first row and takes the others to be equal; a row of another height would
  // upset the scrolling.
  clipper.Begin(static_cast<int>(std::min<size_t>(inventory.rolls.size(), INT_MAX)));
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
      draw_scan_choice_row(inventory.rolls[static_cast<size_t>(row)], choice, is_import, replace);
  }
  ImGui::EndChild();
}

}  // namespace

// The order is shared with inventory_tallies and choice_switches; a category added or moved here
// has to change there too. Empty nouns, as for Settings, mean that no count is shown.
const std::vector<TransferCategoryRow>& transfer_category_rows() {
  static const std::vector<TransferCategoryRow> rows = {
      {"Film types and Zero calibrations", "The films you have zeroed.", "film", "films"},
      {"Scanner calibrations",
       "A copy of what each Velket keeps in itself: its flat field and its sensor's rotation.", "scanner",
       "scanners"},
      {"Processing profiles", "The grades saved on the Processing tab.", "profile", "profiles"},
      {"Settings", "EXIF defaults and export folder naming.", "", ""},
      {"Logs", "Only useful for troubleshooting.", "file", "files"},
  };
  return rows;
}

// In the order of transfer_category_rows. The pointers lead into `inventory`, which has to outlive
// the list.
std::vector<const CategoryTally*> inventory_tallies(const LibraryInventory& inventory) {
  return {&inventory.films, &inventory.scanners, &inventory.profiles, &inventory.settings, &inventory.logs};
}

// In the order of transfer_category_rows. The pointers lead into `choice`, so ticking a box
// through one changes the choice directly.
std::vector<bool*> choice_switches(library::TransferChoice& choice) {
  return {&choice.films, &choice.scanners, &choice.profiles, &choice.settings, &choice.logs};
}

// Builds the text at the right of a category row. For an import with 5 films, 2 new ones give "2
// of 5 films new", none gives "5 films, already here" and five give "5 films, all new"; a single
// new film gives "1 film, new". An export shows the plain count and ignores `count_new`.
std::vector<std::string> category_count_parts(const TransferCategoryRow& row, const CategoryTally& tally,
                                              bool is_import) {
  const bool nouns = !row.singular.empty();
  const uint64_t n = tally.count;
  const uint64_t k = tally.count_new;
  const std::string base = fmt::format("{} {}", n, n == 1 ? row.singular : row.plural);
  std::vector<std::string> parts;
  if (is_import) {
    if (k > 0) {
      // A category without nouns says just "new" or "already here" on import and has no count part
      // on export, so the list can come back empty.
      if (!nouns) parts.emplace_back("new");
      else if (k < n) parts.push_back(fmt::format("{} of {} new", k, base));
      else if (k == 1) parts.push_back(fmt::format("{}, new", base));
      else parts.push_back(fmt::format("{}, all new", base));
    } else {
      parts.push_back(nouns ? fmt::format("{}, already here", base) : std::string("already here"));
    }
  } else if (nouns) {
    parts.push_back(base);
  }
  if (tally.bytes >= size_shown_from) parts.push_back(format_byte_size(tally.bytes));
  return parts;
}

// The list gets what the screen leaves after a reserve for the rest of the form, between 66 and a
// cap. An import on 1080 has 400 left and is capped at 208; an export on 700 gets 700 - 470 = 230;
// an import on 600 would get -20 and is raised to 66.
float scan_list_max_height(float screen_height, bool is_import) {
  const bool tall = screen_height >= 800.0f;
  const float cap = tall && is_import ? 208.0f : 238.0f;
  const float reserve = tall ? (is_import ? 680.0f : 650.0f) : (is_import ? 620.0f : 470.0f);
  return std::min(cap, std::max(66.0f, screen_height - reserve));
}

std::string scan_row_label(std::string_view folder_name, std::string_view title) {
  const std::string name = library::roll_folder_display_name(folder_name);
  if (title.empty()) return name;
  return fmt::format("{} - {}", name, first_chars(title, title_chars_shown));
}

// An export may take any roll. An import may take a roll that is already here only with `replace`
// on.
bool scan_selectable(const library::TransferRoll& roll, bool is_import, bool replace) {
  return !is_import || replace || !roll.already_here;
}

// Drops chosen names that the inventory does not list or that may not be chosen now: when
// `replace` goes off during an import, the chosen rolls that are already here leave the choice.
void prune_transfer_choice(library::TransferChoice& choice, const LibraryInventory& inventory, bool is_import,
                           bool replace, uint64_t* name_comparisons) {
  // Every frame, over choices of tens of thousands of rolls: an inventory
  // lists its rolls in ascending byte order of their names, so each chosen
  // name is found by halving.
  const auto before = [&](const library::TransferRoll& r, const std::string& n) {
    // Counts the comparisons of the search when the caller passes a counter; null means no
    // counting.
    if (name_comparisons != nullptr) ++*name_comparisons;
    return r.name < n;
  };
  std::erase_if(choice.rolls, [&](const std::string& name) {
    const auto it = std::lower_bound(inventory.rolls.begin(), inventory.rolls.end(), name, before);
    // lower_bound gives the first name not less than the one sought, which may be another roll or
    // the end, so equality is tested too. In an unsorted inventory the search could miss a listed
    // roll and drop it from the choice.
    return it == inventory.rolls.end() || it->name != name || !scan_selectable(*it, is_import, replace);
  });
}

void draw_scans_choice(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                       bool replace, float list_height) {
  const size_t selectable = selectable_count(inventory, is_import, replace);
  uint64_t total = 0;
  for (const auto& r : inventory.rolls) total += r.bytes;
  const size_t chosen = choice.rolls.size();
  // Counts can stand for sets here because pruning has left only selectable names. The test for
  // more than 0 keeps the box unticked when nothing can be chosen, where 0 would equal 0. In the
  // mixed state `all` is false, so a click selects everything.
  bool all = selectable > 0 && chosen == selectable;
  const bool mixed = chosen > 0 && chosen < selectable;
  const float y = ImGui::GetCursorPosY();
  const std::string label = fmt::format("Scans##{}", is_import ? "import" : "export");
  if (bold_checkbox(label, all, selectable > 0, mixed)) {
    if (all) choose_all_selectable(inventory, choice, is_import, replace);
    else choice.rolls.clear();
  }
  const size_t n = inventory.rolls.size();
  right_weak_text(fmt::format("{} {}  ·  {}", n, n == 1 ? "film strip" : "film strips", format_byte_size(total)),
                  y + ImGui::GetStyle().FramePadding.y);
  space(3);
  // A rounded frame behind the list: drawn on the lower channel once the
  // list's height is known.
  constexpr float pad_x = 12.0f;
  constexpr float pad_y = 10.0f;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  space(pad_y);
  ImGui::Indent(pad_x);
  // Clips at the right padding, so long titles stay within the frame. The height of 100000 stands
  // for no limit downwards, as the list's end is not known yet; `true` keeps the clip already in
  // force as well.
  ImGui::PushClipRect(top_left, ImVec2(top_left.x + width - pad_x, top_left.y + 100000.0f), true);
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2 * pad_x);
  draw_scan_choice_header(inventory, choice, is_import, replace, selectable, top_left.x + width - pad_x);
  ImGui::Separator();
  draw_scan_choice_rows(inventory, choice, is_import, replace, list_height, width - 2 * pad_x);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::PopClipRect();
  ImGui::Unindent(pad_x);
  // The layout has already added the item spacing below the group, so that much is taken off the
  // bottom padding.
  space(pad_y - ImGui::GetStyle().ItemSpacing.y);
  const ImVec2 bottom_right(top_left.x + width, ImGui::GetCursorScreenPos().y);
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg), 6.0f);
  draw->ChannelsMerge();
}

void draw_transfer_choice_row(const TransferCategoryRow& row, const CategoryTally& tally, bool& chosen, bool is_import,
                              bool tall) {
  // Returns before anything is pushed. The test is on files, not on `count`.
  if (tally.files == 0) return;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  const float y = ImGui::GetCursorPosY();
  const std::string label = fmt::format("{}##{}", row.title, is_import ? "import" : "export");
  // The return value is not needed: `chosen` refers to the switch in the choice itself.
  bold_checkbox(label, chosen, true);
  const std::vector<std::string> parts = category_count_parts(row, tally, is_import);
  if (!parts.empty()) right_weak_text(joined(parts), y + ImGui::GetStyle().FramePadding.y);
  if (tall && !is_import) {
    // The box's width plus its gap to the label, so that the description starts under the label's
    // text.
    ImGui::Indent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
    weak_text(row.description);
    ImGui::Unindent(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x);
  }
  ImGui::PopStyleVar();
}

void draw_library_transfer_choices(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                                   bool replace, float screen_height) {
  if (!inventory.rolls.empty()) {
    // Has to come before the drawing, which compares the number of chosen rolls with the number of
    // selectable ones.
    prune_transfer_choice(choice, inventory, is_import, replace);
    draw_scans_choice(inventory, choice, is_import, replace, scan_list_max_height(screen_height, is_import));
    space(4);
  }
  // The same limit of 800 as in scan_list_max_height, whose reserves differ on either side of it;
  // descriptions appear on export from this height on.
  const bool tall = screen_height >= 800.0f;
  const auto tallies = inventory_tallies(inventory);
  const auto switches = choice_switches(choice);
  const auto& rows = transfer_category_rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    // draw_transfer_choice_row would draw nothing for such a category either, but the gap after it
    // would remain.
    if (tallies[i]->files == 0) continue;
    draw_transfer_choice_row(rows[i], *tallies[i], *switches[i], is_import, tall);
    space(4);
  }
}

}  // namespace ostrel::gui
