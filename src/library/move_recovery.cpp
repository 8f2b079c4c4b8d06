#include "library/move_recovery.h"

#include "base/file_io.h"
#include "base/platform.h"
#include "base/stale_temporaries.h"
#include "library/library_folders.h"
#include "library/location.h"
#include "library/move_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* recovery_log = "ostrel::library_move";

bool present(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string shown(const fs::path& path) { return log::escape_outside_text(path.native()); }

// One settling: what it did, and whether anything is left for a later start.
struct Settling {
  const MoveRecord& record;
  const FileOps& ops;
  std::vector<LibraryNote>& notes;
  int moved = 0;    // entries renamed (back into the old folder, or on into the new one)
  int removed = 0;  // copies removed (partial ones in the new folder, or old ones)
  bool unsettled = false;

  void warn(std::string text) { notes.push_back({log::Level::warn, std::move(text)}); }

  void rename_entry(const fs::path& from, const fs::path& to) {
    if (const int err = ops.rename(from, to)) {
      warn(fmt::format("[library] could not move {} to {}: {}", shown(from), shown(to), os_error_text(err)));
      unsettled = true;
    } else {
      ++moved;
    }
  }

  // Removes one copy, which `original` must still stand beside; a copy whose
  // original is gone may be the only one left, and stays.
  void remove_copy(const fs::path& copy, const fs::path& original) {
    if (!present(original)) {
      warn(fmt::format("[library] kept {}: {} is not there", shown(copy), shown(original)));
      unsettled = true;
    } else if (const int err = ops.remove_entry(copy)) {
      warn(fmt::format("[library] could not delete {}: {}", shown(copy), os_error_text(err)));
      unsettled = true;
    } else {
      ++removed;
    }
  }

  // Settles each entry towards `destination`: one that was renamed out of
  // `source` goes on; a copy in `source` goes once its counterpart stands
  // in `destination`.
  void settle_entries(const fs::path& source, const fs::path& destination) {
    for (const std::string& name : record.entries) {
      if (!present(source / name)) continue;
      if (record.way == MoveWay::rename && !present(destination / name))
        rename_entry(source / name, destination / name);
      else if (record.way == MoveWay::copy) remove_copy(source / name, destination / name);
    }
  }

  void undo() {
    settle_entries(record.to, record.from);
    if (!record.to_had_marker) {
      ::unlink((record.to / marker_file_name).c_str());
      // A kill while the marker was written leaves the writer's temporary.
      remove_stale_temporaries(record.to);
    }
    if (!record.to_existed) ::rmdir(record.to.c_str());
    notes.push_back({log::Level::warn,
                     fmt::format("[library] an interrupted library move to {} was undone; the library stays in {} "
                                 "(entries put back: {}, partial copies removed: {})",
                                 shown(record.to), shown(record.from), moved, removed)});
  }

  void finish() {
    settle_entries(record.from, record.to);
    if (!unsettled) remove_empty_library_folder(record.from);
    notes.push_back(
        {log::Level::info,
         fmt::format("[library] an interrupted library move to {} was finished (entries moved: {}, old copies "
                     "deleted from {}: {})",
                     shown(record.to), moved, shown(record.from), removed)});
  }
};

}  // namespace

std::vector<LibraryNote> settle_interrupted_move(const fs::path& user_dir, const FileOps& ops) {
  std::vector<LibraryNote> notes;
  const fs::path path = move_record_path(user_dir);
  const auto text = read_regular_file_if_present(path, move_record_max_bytes);
  if (!text.ok()) {
    notes.push_back({log::Level::warn, fmt::format("[library] cannot read the record of an interrupted library move: "
                                                   "{:#}",
                                                   text.error())});
    return notes;
  }
  if (!text->has_value()) return notes;
  const auto record = parse_move_record(**text);
  if (!record.ok()) {
    notes.push_back({log::Level::warn,
                     fmt::format("[library] {} is damaged ({:#}); an interrupted library move cannot be settled from "
                                 "it",
                                 shown(path), record.error())});
    return notes;
  }

  // The pointer tells whether the switch was made: it names the new folder
  // from that moment on.
  const bool switched = same_folder(read_library_location(user_dir).folder, record->to);
  if (!record->probe.empty()) {
    ::unlink((record->from / record->probe).c_str());
    ::unlink((record->to / record->probe).c_str());
  }
  Settling settling{*record, ops, notes};
  if (switched) settling.finish();
  else settling.undo();
  if (settling.unsettled) {
    notes.push_back({log::Level::warn, fmt::format("[library] the interrupted library move to {} is not settled yet; "
                                                   "the next start tries again",
                                                   shown(record->to))});
  } else {
    remove_move_record(user_dir);
  }
  reset_library_location_cache();
  return notes;
}

std::vector<LibraryNote> settle_interrupted_move() {
  auto user_dir = ostrel_user_dir();
  if (!user_dir.ok()) return {};
  return settle_interrupted_move(user_dir.value());
}

void log_library_notes(const std::vector<LibraryNote>& notes) {
  for (const LibraryNote& note : notes) OSTREL_LOG_AT(note.level, recovery_log, "{}", note.text);
}

}  // namespace ostrel::library
