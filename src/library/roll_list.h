// The rolls of the library: one entry per folder of "scans" that holds an
// "image.tiff", newest first, with the roll's record when it reads and the
// size of its folder.
#pragma once

#include "pipeline/roll/dust_map_reach.h"
#include "records/session.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

// What this run's reopening kept of a roll whose scan was killed: its
// whole strips and the columns they reach. `frames_due` until the window
// has looked for the roll's frames again.
struct RecoveredReach {
  uint32_t strips = 0;
  uint32_t width_px = 0;
  bool frames_due = true;
  bool note_kept = false;  // the roll's folder holds the recovery note until its card has shown it
  // No scan was cut short: the finished scan file's reduced levels were
  // damaged and were made again from its full-size level.
  bool damaged_levels = false;
  friend bool operator==(const RecoveredReach&, const RecoveredReach&) = default;
};

struct RollListEntry {
  std::filesystem::path folder;
  std::string name;          // the folder's own name; empty when it is not UTF-8
  std::string display_name;  // roll_folder_display_name(name)
  std::optional<SessionJson> session;
  uint64_t size_bytes = 0;
  bool preview_requested = false;           // the preview loader was asked (the preview itself is kept by the screens)
  std::optional<RecoveredReach> recovered;  // set by the window once it recovered the roll's scan
  std::optional<std::string> not_opened;    // why the roll is never opened (its scan file is a link)
  std::optional<std::string> scan_fault;    // what was wrong with its scan file, as last logged
  // Set by the window when the roll's cut-short scan could not be put right
  // (its disk full): why the roll cannot be opened, in a sentence.
  std::optional<std::string> unrecovered;
  // The roll can be put right later (the disk had no room for it), not
  // its scan file being damaged: its card says it cannot be opened "yet".
  bool unrecovered_for_now = false;
  // Set by the window while the open roll's last save failed: the record
  // the card shows holds changes the disk does not.
  bool record_unsaved = false;
  // How far the roll's infrared dust map reached when the entry was read.
  pipeline::DustMapReach dust_map_reach;
};

// The rolls of the current library, sorted by name in descending byte order
// (folder names start with the scan's date and time). Empty without a
// library folder or a readable "scans" folder.
std::vector<RollListEntry> list_library_rolls();

// The same for a given "scans" folder.
std::vector<RollListEntry> list_rolls_in(const std::filesystem::path& scans_folder);

// The next roll folder of an open listing of "scans", in the order the file
// system gives: a directory by its own type (links are not followed) that
// holds "image.tiff" and whose name does not start with "."; none at the end
// of the listing.
std::optional<RollListEntry> next_scan_folder(std::filesystem::directory_iterator& it);

// A fresh entry for one roll folder. The record is only read: a damaged
// "session.json" is left where it is for the roll's opening to deal with.
RollListEntry load_roll_list_entry(const std::filesystem::path& folder);

// "20240317-142530-5f3a9c1e" -> "2024-03-17  14:25"; other names unchanged.
std::string roll_folder_display_name(std::string_view name);

// Total size of the regular files under `folder`; links, devices and
// whatever cannot be read count 0.
uint64_t dir_size_bytes(const std::filesystem::path& folder);

}  // namespace ostrel::library
