/*
 * Decides from a library-relative path alone which category a file belongs to, and applies the
 * user's choice to the items sorted that way. A path that gets no category is not carried, so
 * classify_library_path settles what a transfer can contain. The sum of bytes and the test for an
 * empty choice both go through is_transfer_item_chosen, so they agree on what is chosen.
 */
#include "library/library_transfer_records.h"

#include <algorithm>

namespace ostrel::library {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter text.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The uniformiser images of a scanner are made again on every computer from
// the scanner itself, so they stay behind: "uniformiser.tiff" and
// "uniformiser_*.tiff".
bool is_uniformiser_image(std::string_view name) {
  constexpr std::string_view stem = "uniformiser";
  // 16 is the length of "uniformiser.tiff", 11 + 5. Longer names need '_' at index 11:
  // "uniformiser_a.tiff" matches, "uniformisers.tiff" does not.
  if (!ends_with(name, ".tiff") || name.size() < 16 || name.substr(0, stem.size()) != stem) return false;
  return name.size() == 16 || name[stem.size()] == '_';
}

TransferKind category(TransferCategory c) { return TransferKind{c, {}}; }

}  // namespace

bool is_scanner_folder_name(std::string_view name) {
  return name.size() == 24 && std::all_of(name.begin(), name.end(), is_hex_digit);
}

std::optional<TransferKind> classify_library_path(std::string_view path) {
  std::vector<std::string_view> parts;
  // Yields at least one part, and empty parts are kept: "logs/" splits into "logs" and "".
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  if (parts.size() == 1) {
    const std::string_view name = parts[0];
    if (name == "film_db.json") return category(TransferCategory::films);
    if (name == "exif_defaults.json" || name == "export_settings.json") return category(TransferCategory::settings);
    if (name == "processing_profiles.json") return category(TransferCategory::profiles);
    if (ends_with(name, ".log")) return category(TransferCategory::logs);
    return std::nullopt;
  }
  // Everything below "logs" is carried, at any depth and with any extension.
  if (parts[0] == "logs") return category(TransferCategory::logs);
  if (parts.size() == 2) {
    if (is_scanner_folder_name(parts[0]) && !is_uniformiser_image(parts[1]))
      return category(TransferCategory::scanners);
    return std::nullopt;
  }
  // Only paths of three or more parts get here, so a file directly in "scans" belongs to no roll.
  // "scans/r1/image.tiff" gives roll "r1".
  if (parts[0] == "scans" && !parts[1].starts_with('.'))
    return TransferKind{TransferCategory::roll, std::string(parts[1])};
  return std::nullopt;
}

bool is_transfer_item_chosen(const TransferItem& item, const TransferChoice& choice) {
  switch (item.kind.category) {
    case TransferCategory::roll: return choice.rolls.contains(item.kind.roll);
    case TransferCategory::films: return choice.films;
    case TransferCategory::scanners: return choice.scanners;
    case TransferCategory::profiles: return choice.profiles;
    case TransferCategory::settings: return choice.settings;
    case TransferCategory::logs: return choice.logs;
  }
  return false;
}

uint64_t chosen_transfer_bytes(const std::vector<TransferItem>& items, const TransferChoice& choice) {
  uint64_t sum = 0;
  for (const auto& item : items)
    if (is_transfer_item_chosen(item, choice)) sum += item.size;
  return sum;
}

// Looks at items, not bytes, so a chosen empty file still counts as chosen. An empty list gives
// true.
bool no_transfer_item_chosen(const std::vector<TransferItem>& items, const TransferChoice& choice) {
  return std::none_of(items.begin(), items.end(),
                      [&](const TransferItem& item) { return is_transfer_item_chosen(item, choice); });
}

}  // namespace ostrel::library
