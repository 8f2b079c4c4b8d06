// What the start does with a library move that a killed run (or a power cut)
// left behind in its record. Before the switch the library still lies in the
// old folder, so the move is undone: entries renamed into the new folder go
// back, and what a copy put there is removed, entry by entry, only when its
// original is still in the old folder. After the switch the library lies in
// the new folder, so the move is finished: entries still in the old folder
// are renamed on, and old copies are deleted once their copy is in the new
// folder. The record goes once everything is settled; a step that fails
// keeps it, and the next start tries again.
#pragma once

#include "base/log.h"
#include "library/file_ops.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::library {

// A line for the log, made before logging is set up.
struct LibraryNote {
  log::Level level = log::Level::info;
  std::string text;
  friend bool operator==(const LibraryNote&, const LibraryNote&) = default;
};

// Settles the move recorded in `user_dir`, if any, and says what it did.
// Reads "location.json" afresh and forgets the cached location afterwards.
std::vector<LibraryNote> settle_interrupted_move(const std::filesystem::path& user_dir,
                                                 const FileOps& ops = system_file_ops());

// The same in the per-user folder; nothing when it is unknown.
std::vector<LibraryNote> settle_interrupted_move();

// Writes the notes to the log (target "ostrel::library_move").
void log_library_notes(const std::vector<LibraryNote>& notes);

}  // namespace ostrel::library
