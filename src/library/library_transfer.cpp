/*
 * Turns a library folder or archive into an inventory of rolls and category tallies. Both kinds of
 * source are reduced to one list of items with library-relative paths, sorted by
 * classify_library_path; an archive first has its root prefix found and its manifest checked.
 * Rolls without a scan file are then dropped, a path index is built over what remains, and the
 * titles and id counts are read through one TransferReader. The index points into the item list,
 * so the list must be final before the index is built. The cancel flag is polled at the start, for
 * each archive entry and for each roll.
 */
#include "library/library_transfer.h"

#include "base/file_io.h"
#include "library/folder_walk.h"
#include "library/library_folders.h"
#include "library/library_archive_path.h"
#include "library/library_archive_reader.h"
#include "library/library_manifest.h"
#include "library/settings_files.h"
#include "records/json_reader.h"
#include "records/record.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <zip.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

namespace ostrel::library {

namespace fs = std::filesystem;

namespace {

// One usable entry of an archive: its safe name, its size as the central
// directory records it, and its index.
struct ListedEntry {
  std::string name;
  // Stays 0 when the archive records no size, so byte totals can be lower than what is really
  // stored.
  uint64_t size = 0;
  // The position in the archive, not in the list: folders and unsafe names are skipped, so the two
  // differ.
  uint64_t index = 0;
};

// A null flag means that the job cannot be cancelled.
bool cancelled(const TransferJobControl& control) {
  return control.cancel != nullptr && control.cancel->load();
}

// The callback is optional, and calling an empty std::function would throw.
void report(const TransferJobControl& control, std::string_view text) {
  if (control.progress) control.progress(text);
}

// stat rather than lstat, so a link to a folder counts as one; a path that cannot be examined
// counts as no folder.
bool is_folder_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The text without Unicode white space at either end.
std::string transfer_trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // U8_NEXT gives a negative value for ill-formed UTF-8. Trimming stops there, so broken bytes
    // stay in the text.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  // The backward scan is bounded by `begin`: text of nothing but white space leaves begin == end
  // and comes out empty, and no character is trimmed from both sides.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

// Every entry that is not a folder and has a safe name. Each entry is
// opened once, which reaches its local header; an entry the reader cannot
// decode (encrypted, or another compression method) is still listed, and
// fails only when it is read.
Result<std::vector<ListedEntry>> list_archive(const ZipArchive& archive, const TransferJobControl& control) {
  std::vector<ListedEntry> listed;
  const uint64_t count = archive.entry_count();
  listed.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (cancelled(control)) return fail("cancelled");
    zip_stat_t st;
    zip_stat_init(&st);
    // A successful call may still leave fields unset, so the valid bits are tested before the
    // name, and further down the size, is used.
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
      return fail(Error(fmt::format("cannot read entry {} of the archive", i),
                        Error(zip_error_strerror(zip_get_error(archive.get())))));
    const std::string_view raw = st.name;
    // Opened as raw data: that finds the local header and reads its field
    // lengths, without a decompressor that listing has no use for.
    zip_file_t* file = zip_fopen_index(archive.get(), i, ZIP_FL_COMPRESSED);
    if (file != nullptr) {
      zip_fclose(file);
    } else {
      const int code = zip_error_code_zip(zip_get_error(archive.get()));
      // These three codes mean only that the entry cannot be decoded here. Any other code ends the
      // whole listing.
      if (code != ZIP_ER_NOPASSWD && code != ZIP_ER_COMPNOTSUPP && code != ZIP_ER_ENCRNOTSUPP)
        return fail(Error(fmt::format("cannot read {} from the archive", raw),
                          Error(zip_error_strerror(zip_get_error(archive.get())))));
      // Clears the tolerated error, so that it does not linger on the archive and get taken for
      // the cause of a later failure.
      zip_error_clear(archive.get());
    }
    // Tested only after the entry was opened, so a folder entry whose header cannot be read still
    // fails the listing. A trailing backslash marks a folder too.
    if (raw.ends_with('/') || raw.ends_with('\\')) continue;
    auto name = safe_archive_entry_name(raw);
    if (!name) continue;
    listed.push_back({std::move(*name), (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0, i});
  }
  return listed;
}

// The manifest counts besides the classified paths, so it alone is enough to locate the library's
// root.
bool belongs_to_library(std::string_view rest) {
  return rest == manifest_entry_name || classify_library_path(rest).has_value();
}

// The library lies at the archive's top, or one or two folders down.
std::string archive_root_prefix(const std::vector<ListedEntry>& listed) {
  // The top wins over nested folders, and depth 1 over depth 2, whatever the order of the entries.
  for (const auto& e : listed)
    if (belongs_to_library(e.name)) return {};
  for (int depth = 1; depth <= 2; ++depth) {
    for (const auto& e : listed) {
      size_t slash = std::string::npos;
      for (int k = 0; k < depth; ++k) {
        // Finds the depth-th slash. For "a/b/scans/r1/image.tiff", depth 1 leaves
        // "b/scans/r1/image.tiff", which is no library path; depth 2 leaves "scans/r1/image.tiff",
        // which is, so the prefix is "a/b/" with its slash.
        slash = e.name.find('/', slash == std::string::npos ? 0 : slash + 1);
        if (slash == std::string::npos) break;
      }
      if (slash == std::string::npos) continue;
      if (belongs_to_library(std::string_view(e.name).substr(slash + 1))) return e.name.substr(0, slash + 1);
    }
  }
  // Also empty when nothing matched. The caller then classifies the full names, finds no item, and
  // the inspection ends with its "No Ostrel library" error.
  return {};
}

Result<void> check_archive_manifest(const ZipArchive& archive, const std::vector<ListedEntry>& listed,
                                    const std::string& prefix) {
  // Only the manifest directly under the chosen prefix counts; one elsewhere in the archive is
  // ignored.
  const std::string name = prefix + std::string(manifest_entry_name);
  for (const auto& e : listed) {
    if (e.name != name) continue;
    auto entry = OSTREL_TRY(open_archive_entry(archive, e.index, e.name));
    // The read is capped, so an oversized manifest is not loaded whole into memory.
    auto bytes = read_up_to(entry, transfer_entry_read_cap);
    if (!bytes) return fail(Error("the export's manifest is unreadable", std::move(bytes).error()));
    return check_manifest(*bytes);
  }
  return {};  // an archive without a manifest passes
}

// Keeps the archive open in `archive`, for the reading that follows.
Result<void> inventory_archive(TransferInventory& inv, ZipArchive& archive, const TransferJobControl& control) {
  // The item indexes stored below refer to this archive, so it has to be the one the items are
  // later read from.
  archive = OSTREL_TRY(open_library_archive(inv.source));
  const auto listed = OSTREL_TRY(list_archive(archive, control));
  const std::string prefix = archive_root_prefix(listed);
  OSTREL_TRY(check_archive_manifest(archive, listed, prefix));
  for (const auto& e : listed) {
    if (!e.name.starts_with(prefix)) continue;
    // With the prefix "backup/", "backup/scans/r1/image.tiff" becomes "scans/r1/image.tiff", the
    // same form a folder walk yields. Everything after this point can therefore ignore where the
    // library lay.
    std::string rest = e.name.substr(prefix.size());
    if (auto kind = classify_library_path(rest))
      inv.items.push_back(TransferItem{e.index, std::move(rest), std::move(*kind), e.size});
  }
  return {};
}

// The top of a library folder, and below it only the folders that
// can hold carried files.
std::vector<TransferItem> walk_library_folder(const fs::path& folder) {
  std::vector<TransferItem> items;
  auto add = [&](const std::string& path, uint64_t size) {
    // The one filter for files at the top and below. nullopt stands in for the archive index,
    // which a file in a folder does not have.
    if (auto kind = classify_library_path(path)) items.push_back(TransferItem{std::nullopt, path, std::move(*kind), size});
  };
  FolderSet inside;
  std::vector<std::string> walked;
  // Subfolders are only noted here and walked once the top is listed, so the files at the top come
  // first in the items.
  list_folder(folder, inside, [&](const FolderEntry& e) {
    if (e.is_file) add(std::string(e.name), e.size);
    else if (e.is_folder && (e.name == "logs" || e.name == "scans" || is_scanner_folder_name(e.name)))
      walked.emplace_back(e.name);
  });
  for (const auto& name : walked) walk_files(folder / name, name + "/", inside, add);
  return items;
}

void inventory_folder(TransferInventory& inv) {
  inv.items = walk_library_folder(inv.source);
  inv.root = inv.source;
  // The nested folder is tried only when the given one holds no library file at all. `root`
  // follows the folder that was read, since the reader is opened on it.
  if (inv.items.empty()) {
    const fs::path nested = fs::path(inv.source) / ".ostrel";
    if (is_folder_following_links(nested)) {
      inv.items = walk_library_folder(nested);
      inv.root = nested.string();
    }
  }
}

// Only rolls with a scan file are offered; the others' files go.
std::map<std::string, uint64_t> keep_rolls_with_scan_file(std::vector<TransferItem>& items) {
  std::map<std::string, std::pair<uint64_t, bool>> table;
  for (const auto& item : items) {
    if (item.kind.category != TransferCategory::roll) continue;
    // A roll seen for the first time starts at 0 bytes and no scan. Both are gathered in one pass
    // because image.tiff may come after the roll's other files.
    auto& [bytes, has_scan] = table[item.kind.roll];
    bytes += item.size;
    if (item.path == fmt::format("scans/{}/image.tiff", item.kind.roll)) has_scan = true;
  }
  // With r1 holding image.tiff (900 bytes) and session.json (10), and r2 only a session.json, r2's
  // item is erased and the result is r1 with 910 bytes.
  std::erase_if(items, [&](const TransferItem& item) {
    return item.kind.category == TransferCategory::roll && !table[item.kind.roll].second;
  });
  std::map<std::string, uint64_t> kept;
  for (const auto& [name, entry] : table)
    if (entry.second) kept.emplace(name, entry.first);
  return kept;
}

// The first item of each path.
using ItemsByPath = std::unordered_map<std::string_view, const TransferItem*>;

// Keys and values point into `items`, so the vector must neither change nor go away while the
// index is in use. emplace keeps the first item when a path occurs twice.
ItemsByPath index_items(const std::vector<TransferItem>& items) {
  ItemsByPath index;
  index.reserve(items.size());
  for (const auto& item : items) index.emplace(item.path, &item);
  return index;
}

const TransferItem* find_item(const ItemsByPath& items, std::string_view path) {
  const auto it = items.find(path);
  return it == items.end() ? nullptr : it->second;
}

// A missing, unreadable or malformed file gives nullopt alike, so one bad file does not fail the
// inventory.
std::optional<records::Value> read_json_item(const TransferReader& reader, const TransferItem* item) {
  if (item == nullptr) return std::nullopt;
  auto bytes = read_transfer_entry(reader, *item);
  if (!bytes) return std::nullopt;
  auto value = records::parse_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The roll's title: "scan"."name" of its "session.json", trimmed. The file
// is read as a stream that keeps only that string, since a whole record per
// roll would be the largest cost of the inventory; as with a parsed
// document, a key given twice counts with its later value, and a file that
// is not one well-formed JSON value gives no title.
std::string roll_title(const TransferReader& reader, const ItemsByPath& items, const std::string& roll) {
  const TransferItem* item = find_item(items, fmt::format("scans/{}/session.json", roll));
  if (item == nullptr) return {};
  const auto bytes = read_transfer_entry(reader, *item);
  if (!bytes) return {};
  records::Reader r(*bytes);
  std::optional<std::string> title;
  if (r.peek() != '{') return {};
  std::string_view key;
  if (!r.begin_object()) return {};
  while (r.next_key(key)) {
    if (key != "scan") {
      if (!r.skip_value()) return {};
      continue;
    }
    // A later "scan" replaces the earlier one whole: {"scan":{"name":"A"},"scan":{}} ends with no
    // title.
    title.reset();
    if (r.peek() != '{') {
      if (!r.skip_value()) return {};
      continue;
    }
    if (!r.begin_object()) return {};
    while (r.next_key(key)) {
      if (key == "name" && r.peek() == '"') {
        std::string name;
        if (!r.read_string(name)) return {};
        title = std::move(name);
      } else {
        // A later "name" that is not a string also cancels the earlier one, as in
        // {"name":"A","name":5}.
        if (key == "name") title.reset();
        if (!r.skip_value()) return {};
      }
    }
    if (!r.end_object()) return {};
  }
  // The title counts only once the outer object has closed and finish accepts the end of the text,
  // so a title found early in a broken file is dropped.
  if (!r.end_object() || !r.finish() || !title) return {};
  return transfer_trim_white_space(*title);
}

// The string "id"s of the objects in the array under `key`, in order.
std::vector<std::string> record_ids(const std::optional<records::Value>& doc, const char* key) {
  // A document of another shape gives an empty list, and elements without a string id are passed
  // over. Repeated ids are kept.
  std::vector<std::string> ids;
  if (!doc || !doc->is_object()) return ids;
  const auto list = doc->find(key);
  if (list == doc->end() || !list->is_array()) return ids;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

void count_ids(TransferTally& tally, const TransferReader& reader, const ItemsByPath& items,
               const std::optional<std::string>& library, std::string_view file, const char* key) {
  const TransferItem* item = find_item(items, file);
  if (item == nullptr) return;
  const auto source_ids = record_ids(read_json_item(reader, item), key);
  std::set<std::string> library_ids;
  // A library file that is missing or cannot be parsed leaves the set empty, so every id of the
  // source counts as new.
  if (library) {
    if (auto bytes = read_regular_file(fs::path(*library) / file, transfer_entry_read_cap)) {
      if (auto doc = records::parse_json(*bytes)) {
        auto ids = record_ids(std::move(*doc), key);
        library_ids.insert(ids.begin(), ids.end());
      }
    }
  }
  // Sets only the two counts; files and bytes come from tally_categories. Repeated ids count each
  // time: source ids a, b, b against a library with a give count 3 and count_new 2.
  tally.count = source_ids.size();
  tally.count_new = 0;
  for (const auto& id : source_ids)
    if (!library_ids.contains(id)) ++tally.count_new;
}

bool absent_from_library(const std::optional<std::string>& library, const std::string& path) {
  // Without a library to compare with, everything is new; so is a path that cannot be joined to
  // the library's.
  if (!library) return true;
  const auto joined = join_archive_path(*library, path);
  return !joined || !exists_following_links(*joined);
}

void tally_categories(TransferInventory& inv, const std::optional<std::string>& library) {
  std::set<std::string> scanners;
  std::set<std::string> scanners_with_new_files;
  for (const auto& item : inv.items) {
    TransferTally* tally = nullptr;
    switch (item.kind.category) {
      // This continues the loop over the items, so `tally` is set whenever the code below the
      // switch is reached. Rolls are reported one by one instead.
      case TransferCategory::roll: continue;
      case TransferCategory::films: tally = &inv.films; break;
      case TransferCategory::scanners: tally = &inv.scanners; break;
      case TransferCategory::profiles: tally = &inv.profiles; break;
      case TransferCategory::settings: tally = &inv.settings; break;
      case TransferCategory::logs: tally = &inv.logs; break;
    }
    ++tally->files;
    tally->bytes += item.size;
    // For these two categories each file is one unit of the count. Films and profiles get only
    // files and bytes here, as their counts are ids.
    if (item.kind.category == TransferCategory::settings || item.kind.category == TransferCategory::logs) {
      ++tally->count;
      if (absent_from_library(library, item.path)) ++tally->count_new;
    } else if (item.kind.category == TransferCategory::scanners) {
      std::string folder = item.path.substr(0, item.path.find('/'));
      if (!is_scanner_folder_name(folder)) continue;
      // Folder names that differ only in the case of their hex digits are one scanner, so they are
      // folded to upper case before entering the sets. The library is still checked under the path
      // as spelled.
      for (char& c : folder)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      // A scanner counts as new while any of its calibration files is
      // missing from the library, so the count is 0 exactly when none is.
      if (absent_from_library(library, item.path)) scanners_with_new_files.insert(folder);
      scanners.insert(std::move(folder));
    }
  }
  inv.scanners.count = scanners.size();
  inv.scanners.count_new = scanners_with_new_files.size();
}

}  // namespace

Result<TransferInventory> inspect_transfer_source(const TransferSource& source,
                                                  const std::optional<std::string>& library,
                                                  const TransferJobControl& control) {
  TransferInventory inv;
  inv.is_archive = source.kind == TransferSource::Kind::archive;
  inv.source = source.path;
  report(control, fmt::format("Reading {}…", source.path));
  if (cancelled(control)) return fail("cancelled");
  TransferReader reader;
  if (inv.is_archive) {
    // The archive read for the listing serves the reading too, so its
    // central directory is read once.
    ZipArchive archive;
    // The archive moves into the reader only after the listing has succeeded; moving it keeps it
    // open for the titles and ids.
    OSTREL_TRY(inventory_archive(inv, archive, control));
    reader.archive = std::move(archive);
  } else {
    inventory_folder(inv);
    // Must follow inventory_folder, which decides `root`.
    reader = OSTREL_TRY(open_transfer_reader(false, inv.source, inv.root));
  }
  // Tested before rolls are filtered, so a source holding nothing but a roll without image.tiff
  // still yields an inventory, with no rolls.
  if (inv.items.empty()) return fail_fmt("No Ostrel library was found in {}.", fs::path(source.path).string());

  // Erasing shifts the items, so this has to come before index_items takes pointers to them. The
  // map's order becomes the order of inv.rolls.
  const auto rolls = keep_rolls_with_scan_file(inv.items);
  const ItemsByPath by_path = index_items(inv.items);
  size_t done = 0;
  for (const auto& [name, bytes] : rolls) {
    if (cancelled(control)) return fail("cancelled");
    report(control, fmt::format("Reading roll {} of {}…", ++done, rolls.size()));
    TransferRoll roll;
    roll.name = name;
    roll.title = roll_title(reader, by_path, name);
    roll.bytes = bytes;
    if (library) {
      // A name that cannot be joined to the library's path leaves the roll marked as not already
      // there.
      const auto here = join_archive_path(fs::path(*library) / "scans", name);
      roll.already_here = here && exists_following_links(*here);
    }
    inv.rolls.push_back(std::move(roll));
  }
  tally_categories(inv, library);
  count_ids(inv.films, reader, by_path, library, film_db_file_name, "entries");
  count_ids(inv.profiles, reader, by_path, library, processing_profiles_file_name, "profiles");
  return inv;
}

// A cancelled job arrives here as an ordinary failure whose text is "cancelled".
Result<TransferInventory, std::string> library_job(const TransferSource& source,
                                                   const std::optional<std::string>& library,
                                                   const TransferJobControl& control) {
  auto inventory = inspect_transfer_source(source, library, control);
  if (!inventory) return Failure<std::string>{inventory.error().chain()};
  return std::move(inventory).value();
}

}  // namespace ostrel::library
