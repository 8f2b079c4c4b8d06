/*
 * Turns a move record into JSON text and back, and keeps it as a file in the per-user folder. Both
 * directions pass through a stored form made only of text and flags, where paths and names are
 * escaped so that any byte sequence survives JSON. Recovery after an interrupted move relies on
 * the round trip being exact, because it renames and deletes by these names.
 */
#include "library/move_record.h"

#include "base/replace_file.h"
#include "base/text.h"
#include "library/file_errors.h"
#include "library/tree_copy.h"
#include "records/record.h"

#include <unistd.h>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// The record as it is stored: every path and name as escaped text.
struct StoredMove {
  std::string from;
  std::string to;
  // One of `way_names`, so the file does not depend on the enumerators' numbers.
  std::string way;
  bool to_existed = false;
  bool to_had_marker = false;
  std::string probe;
  std::vector<std::string> entries;
};

inline const auto& describe(records::RecordTag<StoredMove>) {
  using namespace records;
  // Every key is required, so a record lacking one is refused as a whole; a field added here makes
  // records written without it unreadable. The array form is refused too.
  static const auto desc =
      record<StoredMove>("LibraryMove", required("from", &StoredMove::from), required("to", &StoredMove::to),
                         required("way", &StoredMove::way), required("to_existed", &StoredMove::to_existed),
                         required("to_had_marker", &StoredMove::to_had_marker), required("probe", &StoredMove::probe),
                         required("entries", &StoredMove::entries))
          .object_only();
  return desc;
}

// Indexed by the value of MoveWay, so the order must follow the enumerators, and a new enumerator
// needs its name at the same position.
constexpr std::string_view way_names[] = {"undecided", "rename", "copy"};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expects a digit that `is_hex` accepted; anything else would be taken for an upper-case letter.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// "%" always becomes "%25"; the bytes above ASCII are escaped too when the
// text is not UTF-8, which JSON cannot carry. Every "%XX" is read back.
std::string escape_bytes(std::string_view raw) {
  const bool utf8 = is_valid_utf8(raw);
  std::string out;
  for (const char c : raw) {
    // Where char is signed, a byte such as 0xE9 is negative and would fail the comparison with
    // 0x80.
    const auto byte = static_cast<unsigned char>(c);
    // In text that is not UTF-8 every high byte is escaped, even those forming valid sequences:
    // "caf" followed by byte E9 becomes "caf%E9". Escaping "%" itself keeps a name like "a%41"
    // apart from an escape: it is stored as "a%2541".
    if (c == '%' || (!utf8 && byte >= 0x80)) out += fmt::format("%{:02X}", byte);
    else out += c;
  }
  return out;
}

std::string unescape_bytes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands, so "50%" stays "50%". Decoded
    // bytes are not looked at again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// GCC 12 warns (-Warray-bounds) about the record layer's unknown-keys branch
// inlined for a record smaller than its key map, although that branch never
// runs for a record without one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

std::string move_record_json(const MoveRecord& record) {
  // Filled by position in the order of StoredMove's fields; swapping two of the same type would
  // still compile.
  StoredMove stored{escape_bytes(record.from.native()),
                    escape_bytes(record.to.native()),
                    std::string(way_names[static_cast<size_t>(record.way)]),
                    record.to_existed,
                    record.to_had_marker,
                    escape_bytes(record.probe),
                    {}};
  for (const std::string& name : record.entries) stored.entries.push_back(escape_bytes(name));
  return records::write_json(stored);
}

Result<MoveRecord> parse_move_record(std::string_view text) {
  StoredMove stored = OSTREL_TRY(records::read_json<StoredMove>(text));
  MoveRecord record;
  record.from = unescape_bytes(stored.from);
  record.to = unescape_bytes(stored.to);
  bool known = false;
  for (size_t i = 0; i < std::size(way_names); ++i) {
    if (stored.way == way_names[i]) {
      record.way = static_cast<MoveWay>(i);
      known = true;
    }
  }
  // Refused rather than left as `undecided`, with which recovery would settle no entry and still
  // remove the record.
  if (!known) return fail_fmt("unknown way {}", quoted_for_message(stored.way));
  record.to_existed = stored.to_existed;
  record.to_had_marker = stored.to_had_marker;
  record.probe = unescape_bytes(stored.probe);
  for (const std::string& name : stored.entries) record.entries.push_back(unescape_bytes(name));
  return record;
}

#pragma GCC diagnostic pop

fs::path move_record_path(const fs::path& user_dir) { return user_dir / move_record_file_name; }

Result<void> write_move_record(const fs::path& user_dir, const MoveRecord& record) {
  OSTREL_TRY(create_folder(user_dir));
  // The text replaces the old file as a whole, so an interrupted write does not leave half a
  // record under this name.
  return replace_file_contents(move_record_path(user_dir), move_record_json(record));
}

void remove_move_record(const fs::path& user_dir) {
  // The folder is synced only when a name was really removed; without the sync, a power loss could
  // bring the record back.
  if (::unlink(move_record_path(user_dir).c_str()) == 0) sync_folder(user_dir);
}

}  // namespace ostrel::library
