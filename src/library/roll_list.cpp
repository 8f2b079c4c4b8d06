/*
 * Builds the library's roll list by walking "scans" and reading a record, a folder size and the
 * dust map's reach for each roll found. The walk hands out one roll per call and keeps its place
 * in the caller's iterator, so a listing can be taken in steps or drained and sorted at once.
 * Unreadable parts leave a field empty or an entry out instead of failing the list.
 */
#include "library/roll_list.h"

#include "base/file_io.h"
#include "base/text.h"
#include "library/location.h"
#include "pipeline/roll/dust_map_reach.h"
#include "pipeline/roll/roll_reopen.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

// A roll's record is at most a few megabytes; a far larger file is not one.
constexpr uint64_t session_size_limit = 256ull << 20;

}  // namespace

std::string roll_folder_display_name(std::string_view name) {
  // Counted in characters, not bytes.
  std::vector<std::string_view> chars;
  // Splits at UTF-8 lead bytes, so that the positions tested below count characters.
  for (size_t i = 0; i < name.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    // A sequence cut off at the end takes just the bytes that are left.
    n = std::min(n, name.size() - i);
    chars.push_back(name.substr(i, n));
    i += n;
  }
  // Only the length and the two hyphens are tested, not whether the rest are digits. The seconds
  // and the suffix are left out of the result.
  if (chars.size() < 16 || chars[8] != "-" || chars[15] != "-") return std::string(name);
  auto piece = [&](size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += chars[i];
    return s;
  };
  return fmt::format("{}-{}-{}  {}:{}", piece(0, 4), piece(4, 6), piece(6, 8), piece(9, 11), piece(11, 13));
}

uint64_t dir_size_bytes(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // The entry's own type: a link is neither followed nor counted, so a link back to a parent
    // cannot make the recursion endless.
    const fs::file_status st = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(st)) {
      total += dir_size_bytes(it->path());
    } else if (fs::is_regular_file(st)) {
      const uintmax_t size = it->file_size(entry_ec);
      if (!entry_ec) total += size;
    }
  }
  return total;
}

RollListEntry load_roll_list_entry(const fs::path& folder) {
  RollListEntry entry;
  entry.folder = folder;
  const std::string last = folder.filename().string();
  // A name that is not UTF-8 leaves both names empty; `folder` still identifies the roll.
  entry.name = is_valid_utf8(last) ? last : std::string();
  entry.display_name = roll_folder_display_name(entry.name);
  // A missing, oversized or damaged record leaves `session` empty, and the roll is still listed.
  if (auto text = read_regular_file(folder / session_file_name, session_size_limit); text.ok()) {
    if (auto session = read_session_json(text.value()); session.ok()) entry.session = std::move(session).value();
  }
  entry.size_bytes = dir_size_bytes(folder);
  entry.dust_map_reach = pipeline::read_dust_map_reach(folder);
  if (pipeline::roll_scan_link(folder)) entry.not_opened = pipeline::linked_scan_words(folder);
  return entry;
}

std::optional<RollListEntry> next_scan_folder(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An entry that cannot be read ends nothing but itself; a listing that
    // fails to move on is over.
    if (ec) {
      it = fs::directory_iterator();
      break;
    }
    std::error_code entry_ec;
    // Its own type: a link to a folder is not a roll of this library.
    if (!fs::is_directory(it->symlink_status(entry_ec)) || entry_ec) continue;
    (void)fs::status(it->path() / "image.tiff", entry_ec);
    // The check follows links, so a roll whose "image.tiff" is a link to an existing file is
    // listed, and loading it can then set `not_opened`.
    if (entry_ec) continue;
    if (it->path().filename().string().starts_with(".")) continue;
    RollListEntry entry = load_roll_list_entry(it->path());
    // Moves on before returning, so the next call starts at the following entry. If that fails,
    // the end iterator makes the next call return none.
    it.increment(ec);
    if (ec) it = fs::directory_iterator();
    return entry;
  }
  return std::nullopt;
}

std::vector<RollListEntry> list_rolls_in(const fs::path& scans_folder) {
  std::vector<RollListEntry> rolls;
  std::error_code ec;
  fs::directory_iterator it(scans_folder, ec);
  if (ec) return rolls;
  while (std::optional<RollListEntry> entry = next_scan_folder(it)) rolls.push_back(std::move(*entry));
  // The listing comes in no set order. Names beginning with date and time put the newest first,
  // and empty names go last.
  std::sort(rolls.begin(), rolls.end(), [](const RollListEntry& a, const RollListEntry& b) { return a.name > b.name; });
  return rolls;
}

std::vector<RollListEntry> list_library_rolls() {
  auto root = library_root();
  if (!root.ok()) return {};
  return list_rolls_in(root.value() / "scans");
}

}  // namespace ostrel::library
