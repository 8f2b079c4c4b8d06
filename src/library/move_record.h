// The record of a library move under way, "library_move.json" in the
// per-user folder. It is on the disk before the move touches either folder
// and removed once the move has ended, so a move that was killed (or lost
// its power) leaves it behind, and the next start can finish the move or
// undo it (move_recovery.h).
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

inline constexpr std::string_view move_record_file_name = "library_move.json";
// The largest record that is read; it holds two paths and the names at the
// top of a library.
inline constexpr std::uint64_t move_record_max_bytes = std::uint64_t{1} << 20;

// How the entries travel: not chosen yet (the rename test is under way), by
// renaming them, or by copying them and deleting the old copies after the
// switch.
enum class MoveWay : uint8_t { undecided, rename, copy };

struct MoveRecord {
  std::filesystem::path from;  // the library folder before the move
  std::filesystem::path to;    // the folder it moves to
  MoveWay way = MoveWay::undecided;
  bool to_existed = false;           // the new folder was there before the move
  bool to_had_marker = false;        // and held the library marker
  std::string probe;                 // the name of the rename test's file
  std::vector<std::string> entries;  // the names moved, as the file system holds them
  friend bool operator==(const MoveRecord&, const MoveRecord&) = default;
};

// The record's text. Paths and names keep their exact bytes: a name that is
// not UTF-8 (or holds "%") is written with "%XX" escapes.
std::string move_record_json(const MoveRecord& record);
// The record of a text; the JSON reader's error, or "unknown way {}".
Result<MoveRecord> parse_move_record(std::string_view text);

// The record's place in the per-user folder.
std::filesystem::path move_record_path(const std::filesystem::path& user_dir);

// Writes the record through the durable writer, creating the per-user folder
// when needed.
Result<void> write_move_record(const std::filesystem::path& user_dir, const MoveRecord& record);

// Removes the record and makes its removal durable; failures are ignored
// (a record left behind describes a move that has ended, which the next
// start finds settled).
void remove_move_record(const std::filesystem::path& user_dir);

}  // namespace ostrel::library
