/*
 * Keeps one note per scanner identity, made on first use. Information and failure sit side by side
 * in it, so setting the information text leaves a standing failure alone.
 */
#include "gui/scan/pane/scanner_note.h"

#include <algorithm>

namespace ostrel::gui {

const ScannerNote* ScannerNotes::find(const scanners::ScannerUuid& uuid) const {
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) { return n.first == uuid; });
  return it == notes_.end() ? nullptr : &it->second;
}

// Shares the const search; casting const away is allowed because this object is itself not const.
ScannerNote* ScannerNotes::find(const scanners::ScannerUuid& uuid) {
  return const_cast<ScannerNote*>(std::as_const(*this).find(uuid));
}

ScannerNote& ScannerNotes::entry(const scanners::ScannerUuid& uuid) {
  if (ScannerNote* note = find(uuid)) return *note;
  // The reference points into the vector, so a later `entry` that adds a note, or an `erase`, can
  // leave it dangling.
  return notes_.emplace_back(uuid, ScannerNote{}).second;
}

void ScannerNotes::erase(const scanners::ScannerUuid& uuid) {
  std::erase_if(notes_, [&](const auto& n) { return n.first == uuid; });
}

std::optional<std::string_view> note_word(const ScannerNote& note) {
  if (note.failure_message) return note.failure_label;
  if (note.info_text && note.info_is_warning) return std::string_view("eject failed");
  return std::nullopt;
}

std::chrono::steady_clock::time_point scan_panel_scanner_entry(ScannerNotes& notes, const scanners::ScannerUuid& uuid,
                                                               std::string text,
                                                               std::chrono::steady_clock::time_point now) {
  ScannerNote& note = notes.entry(uuid);
  note.info_text = std::move(text);
  note.info_is_warning = false;
  note.info_set_at = now;
  return now;
}

}  // namespace ostrel::gui
