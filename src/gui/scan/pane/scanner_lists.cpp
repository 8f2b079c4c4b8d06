/*
 * Turns each scanner list that arrives into the pane's parallel vectors, where one index means the
 * same scanner in keys, names, factory records, versions and link flags. The key text ties them
 * together: selection, names and notes are matched by it, so a scanner keeps them when its place
 * changes. A new list is first patched with a scanner held by an update, then compared, and only a
 * difference replaces the vectors, all of them together. Failures of scanners not listed go to the
 * pane's single status text.
 */
#include "gui/scan/pane/scanner_lists.h"

#include "gui/scan/pane/scan_pane_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace ostrel::gui {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<uint32_t> parse_hex_word(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : part) {
    uint32_t digit = 0;
    if (is_digit(c)) digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    value = value * 16 + digit;
    // Checked after each digit, so the value entering the next round fits 32 bits and value * 16 +
    // 15 cannot overflow the 64-bit type, however long the text is.
    if (value > 0xFFFF'FFFFu) return std::nullopt;  // leading zeros never get here
  }
  return static_cast<uint32_t>(value);
}

std::optional<size_t> key_index(const std::vector<std::string>& keys, std::string_view key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<size_t>(it - keys.begin());
}

std::string first_word_name(const scanners::ScannerUuid& uuid) { return fmt::format("{:08X}", uuid.w0); }

// A software update holds its scanner in the list while it reboots: the
// all-zero entries that stand in meanwhile go, the held entry stays at its
// old place.
void keep_held_scanner(const ScannerTasksState& tasks, ScannerList& list) {
  const auto& job = tasks.firmware_update_job;
  if (!job || !job->held || job->held->info.uuid.is_zero()) return;
  std::erase_if(list, [](const ScannerListEntry& e) { return e.info.uuid.is_zero(); });
  const scanners::ScannerUuid held = job->held->info.uuid;
  // Once the scanner is listed again its fresh entry is used; adding the held copy as well would
  // list it twice.
  if (std::any_of(list.begin(), list.end(), [&](const ScannerListEntry& e) { return e.info.uuid == held; })) return;
  // The list may be shorter than when the index was taken: index 3 in a list of one entry becomes
  // 1, the end.
  const size_t at = std::min(job->held_index, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), *job->held);
}

}  // namespace

std::optional<scanners::ScannerUuid> parse_scanner_uuid(std::string_view text) {
  std::array<uint32_t, 3> words{};
  size_t part = 0;
  for (;;) {
    const size_t hyphen = text.find('-');
    if (part == words.size()) return std::nullopt;
    auto word = parse_hex_word(text.substr(0, hyphen));
    if (!word) return std::nullopt;
    words[part++] = *word;
    // The last part has no hyphen after it. "1-2-" goes round once more and fails on its empty
    // third part.
    if (hyphen == std::string_view::npos) break;
    text.remove_prefix(hyphen + 1);
  }
  if (part != words.size()) return std::nullopt;
  return scanners::ScannerUuid{words[0], words[1], words[2]};
}

std::string scan_display_name(const ScannerListEntry& entry) {
  const auto& factory = entry.info.factory;
  if (!factory || !factory->serial) return entry.name;
  const std::string_view serial = *factory->serial;
  const size_t hyphen = serial.find('-');
  const std::string_view first = serial.substr(0, hyphen);
  size_t digits = 0;
  while (first.size() > 2 + digits && is_digit(first[2 + digits])) ++digits;
  // For "VQ135V1-00042" the first part is "VQ135V1", with three digits from position 2 and "V1" as
  // the rest. A non-zero digit count also means at least three characters, so the substr calls
  // below start within the text.
  if (!first.starts_with("VQ") || digits == 0) return std::string(serial);
  const std::string_view number = first.substr(2, digits);
  const std::string_view rest = first.substr(2 + digits);
  std::string name = rest.empty() ? fmt::format("Velket {}", number) : fmt::format("Velket {} {}", number, rest);
  if (hyphen != std::string_view::npos) {
    std::string_view second = serial.substr(hyphen + 1);
    second = second.substr(0, second.find('-'));
    name += fmt::format(" ({})", second);
  }
  return name;
}

std::string scanner_display_name(const ScanPaneState& pane, const scanners::ScannerUuid& uuid) {
  const auto at = key_index(pane.scanner_keys, scanners::uuid_key(uuid));
  if (at && *at < pane.scanner_names.size()) return pane.scanner_names[*at];
  return first_word_name(uuid);
}

void take_scanner_list_message(ScanPaneState& pane, const ScannerTasksState& tasks, std::optional<std::string>& status,
                               ScannerList list) {
  // Comes before the comparison, so a scanner that is only rebooting for its update does not count
  // as gone and keeps its note and selection.
  keep_held_scanner(tasks, list);
  // Every poll, changed or not, looks whether the calibration files the
  // pane shows are still those it read.
  recheck_calibration_files(pane);
  std::vector<std::string> keys;
  std::vector<uint32_t> versions;
  std::vector<bool> links;
  std::vector<std::optional<scanners::FactoryRecord>> infos;
  for (const ScannerListEntry& e : list) {
    keys.push_back(scanners::uuid_key(e.info.uuid));
    versions.push_back(e.software_version());
    links.push_back(e.superspeed());
    infos.push_back(e.info.factory);
  }
  if (keys == pane.scanner_keys && versions == pane.scanner_software_ids && links == pane.scanner_link_flags &&
      infos == pane.scanner_infos) {
    return;
  }

  // Scanners that left: their notes go, and a standing failure is said once more.
  std::vector<scanners::ScannerUuid> gone;
  // Collected first and erased afterwards, because erasing notes while walking them would
  // invalidate the iterators.
  for (const auto& [uuid, note] : pane.scanner_notes.all()) {
    if (!key_index(keys, scanners::uuid_key(uuid))) gone.push_back(uuid);
  }
  for (const scanners::ScannerUuid& uuid : gone) {
    const ScannerNote* note = pane.scanner_notes.find(uuid);
    if (note->failure_message) {
      // The name is looked up in the old keys and names, so this has to run before they are
      // replaced below. When several failed scanners leave at once, the last one's message
      // remains.
      status = fmt::format("{}: {}", scanner_display_name(pane, uuid), *note->failure_message);
    }
    pane.scanner_notes.erase(uuid);
  }

  std::optional<size_t> kept;
  if (pane.selected_scanner < pane.scanner_keys.size()) {
    // The selection follows the key, not the index: with B selected in A, B, a list holding only B
    // moves it from 1 to 0.
    kept = key_index(keys, pane.scanner_keys[static_cast<size_t>(pane.selected_scanner)]);
  }
  pane.selected_scanner = kept.value_or(0);

  std::vector<std::string> names;
  names.reserve(list.size());
  for (const ScannerListEntry& e : list) names.push_back(scan_display_name(e));

  pane.scanner_keys = std::move(keys);
  pane.scanner_names = std::move(names);
  pane.scanner_infos = std::move(infos);
  pane.scanner_software_ids = std::move(versions);
  pane.scanner_link_flags = std::move(links);
  pane.scanner_list = std::move(list);
  pane.scan_pane_cache.valid = false;
}

void post_scanner_note(ScanPaneState& pane, std::optional<std::string>& status,
                       const std::optional<scanners::ScannerUuid>& uuid, std::string_view label, std::string message) {
  if (!uuid) {
    status = std::move(message);
    return;
  }
  // A note for an unlisted scanner would be dropped by the next changed list, so the message goes
  // to the pane at once.
  if (!key_index(pane.scanner_keys, scanners::uuid_key(*uuid))) {
    status = fmt::format("{}: {}", scanner_display_name(pane, *uuid), message);
    return;
  }
  ScannerNote& note = pane.scanner_notes.entry(*uuid);
  // Only the view is stored, so the label's characters must outlive the note, as a string
  // literal's do.
  note.failure_label = label;
  note.failure_message = std::move(message);
}

void forget_scanner_note(ScanPaneState& pane, const scanners::ScannerUuid& uuid) {
  if (ScannerNote* note = pane.scanner_notes.find(uuid)) note->failure_message.reset();
}

std::optional<scanners::ScannerUuid> selected_scanner_uuid(const ScanPaneState& pane) {
  if (pane.selected_scanner >= pane.scanner_keys.size()) return std::nullopt;
  return parse_scanner_uuid(pane.scanner_keys[static_cast<size_t>(pane.selected_scanner)]);
}

}  // namespace ostrel::gui
