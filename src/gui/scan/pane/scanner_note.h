// The latest notes about each scanner: an information note on its last
// calibration or eject, and the last failure with its short label. The
// scanner list shows the label after the scanner's name; the pane shows the
// selected scanner's failure message.
#pragma once

#include "scanners/scanner_uuid.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::gui {

struct ScannerNote {
  std::optional<std::string> info_text;
  bool info_is_warning = false;  // the note reports an eject that failed
  std::chrono::steady_clock::time_point info_set_at{};
  // How tall the information line was when last drawn: its place is held
  // for a while after its time is up (see the eject row).
  float info_line_height = 0.0f;
  std::string_view failure_label;  // "calibration failed", "update failed", …
  std::optional<std::string> failure_message;
};

// The notes by scanner identity. A handful of scanners at most, so a list
// searched in order serves.
class ScannerNotes {
 public:
  [[nodiscard]] const ScannerNote* find(const scanners::ScannerUuid& uuid) const;
  ScannerNote* find(const scanners::ScannerUuid& uuid);
  // The scanner's note, made empty when it has none.
  ScannerNote& entry(const scanners::ScannerUuid& uuid);
  void erase(const scanners::ScannerUuid& uuid);
  [[nodiscard]] const std::vector<std::pair<scanners::ScannerUuid, ScannerNote>>& all() const { return notes_; }

 private:
  std::vector<std::pair<scanners::ScannerUuid, ScannerNote>> notes_;
};

// The word a noted scanner shows after its name in the list: the failure's
// label while its message stands, else "eject failed" for a failed eject;
// none otherwise.
std::optional<std::string_view> note_word(const ScannerNote& note);

// Sets the scanner's information note (not a warning) to `text`, stamped
// with `now`, and returns that stamp.
std::chrono::steady_clock::time_point scan_panel_scanner_entry(
    ScannerNotes& notes, const scanners::ScannerUuid& uuid, std::string text,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace ostrel::gui
