// What a library archive carries and how the export, the import and the
// transfer job name it. Every carried file is named by its path relative to
// the top of the library folder, "/" between components ("film_db.json",
// "scans/<roll>/image.tiff"); inside an archive that text is the entry name.
// Each path falls into one category, or into none and is never carried.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

enum class TransferCategory : uint8_t { roll, films, scanners, profiles, settings, logs };

struct TransferKind {
  TransferCategory category = TransferCategory::films;
  std::string roll;  // the roll folder's name; empty for the other categories
  friend bool operator==(const TransferKind&, const TransferKind&) = default;
};

// One file that can be carried.
struct TransferItem {
  std::optional<uint64_t> entry_index;  // its entry in the archive it was listed from
  std::string path;                     // library-relative
  TransferKind kind;
  uint64_t size = 0;  // the file's size, or the entry's size as the central directory records it
  friend bool operator==(const TransferItem&, const TransferItem&) = default;
};

// What the user chose: rolls one by one, and whole categories.
struct TransferChoice {
  std::set<std::string> rolls;
  bool films = false;
  bool scanners = false;
  bool profiles = false;
  bool settings = false;
  bool logs = false;
};

// Counters of one category. An export counts entries written in `added`;
// an import counts what was new, overwritten, or left as it was.
struct TransferCounts {
  uint64_t added = 0;
  uint64_t replaced = 0;
  uint64_t already_here = 0;
  friend bool operator==(const TransferCounts&, const TransferCounts&) = default;
};

// The outcome of an export or import that succeeded.
struct TransferSummary {
  TransferCounts rolls;
  TransferCounts films;
  TransferCounts profiles;
  TransferCounts scanners;
  TransferCounts settings;
  TransferCounts logs;
  uint64_t bytes = 0;
  friend bool operator==(const TransferSummary&, const TransferSummary&) = default;
};

// The one message an export or import run sends when it ends: its summary,
// or its error (a cancelled run's error says so by its kind).
using LibraryArchiveEvent = Result<TransferSummary>;

// The category of a library-relative path, or none when it is never
// carried (the marker, "location.json", files directly in "scans",
// folders inside a scanner folder, unknown top-level folders, ...).
// Names are compared byte for byte, letter case included.
std::optional<TransferKind> classify_library_path(std::string_view path);

// Whether the name is exactly 24 hexadecimal digits (a scanner's folder).
bool is_scanner_folder_name(std::string_view name);

bool is_transfer_item_chosen(const TransferItem& item, const TransferChoice& choice);
// The sum of the chosen items' sizes.
uint64_t chosen_transfer_bytes(const std::vector<TransferItem>& items, const TransferChoice& choice);
// True when the list is empty or none of its items is chosen.
bool no_transfer_item_chosen(const std::vector<TransferItem>& items, const TransferChoice& choice);

}  // namespace ostrel::library
