// The middle of the library Import / Export dialog: what a library (or an
// archive) holds, as scans one by one and five whole categories, with a
// checkbox each. It keeps no state of its own beyond the TransferChoice it
// edits; the texts it shows are worked out by the functions below, apart
// from the drawing, so that they can be checked without a screen.
#pragma once

#include "library/library_transfer.h"
#include "library/library_transfer_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

using LibraryInventory = library::TransferInventory;
using CategoryTally = library::TransferTally;

// One category row's words: its title, what it is, and its nouns (none for
// the settings, which show no count).
struct TransferCategoryRow {
  std::string_view title;
  std::string_view description;
  std::string_view singular;  // empty: the row has no count
  std::string_view plural;
};

// The five rows, in the order they are shown.
const std::vector<TransferCategoryRow>& transfer_category_rows();

// The inventory's tallies in the same order.
std::vector<const CategoryTally*> inventory_tallies(const LibraryInventory& inventory);
// The choice's switches in the same order.
std::vector<bool*> choice_switches(library::TransferChoice& choice);

// The count text's parts of one row: "1 of 3 profiles new", "3 profiles,
// all new", "already here", …, then the size once it passes 999,999 bytes.
std::vector<std::string> category_count_parts(const TransferCategoryRow& row, const CategoryTally& tally,
                                              bool is_import);

// How tall the scan list may be on a screen `screen_height` points tall.
float scan_list_max_height(float screen_height, bool is_import);

// A scan's row label: its display name, then " - " and the title's first
// 48 characters (with "…" when it was longer) when it has one.
std::string scan_row_label(std::string_view folder_name, std::string_view title);

// Whether a scan can be ticked in this form.
bool scan_selectable(const library::TransferRoll& roll, bool is_import, bool replace);

// Drops chosen names that the inventory no longer offers, and, in the
// import form without Replace, the names of scans already here. It runs in
// every frame: each chosen name costs a few comparisons of names, counted
// into `name_comparisons` when given.
void prune_transfer_choice(library::TransferChoice& choice, const LibraryInventory& inventory, bool is_import,
                           bool replace, uint64_t* name_comparisons = nullptr);

// The Scans row with its list, then the five category rows. `screen_height`
// decides the list's height and whether descriptions show.
void draw_library_transfer_choices(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                                   bool replace, float screen_height);

// The checkbox that ticks every selectable scan, and the list under it.
void draw_scans_choice(const LibraryInventory& inventory, library::TransferChoice& choice, bool is_import,
                       bool replace, float list_height);

// One category's checkbox with its count text; nothing when the source
// holds no file of it.
void draw_transfer_choice_row(const TransferCategoryRow& row, const CategoryTally& tally, bool& chosen,
                              bool is_import, bool tall);

}  // namespace ostrel::gui
