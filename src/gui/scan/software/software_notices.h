// The scanner software questions the Scan pane asks: the body of the update
// confirmation, its row of buttons, and the row of the restore question for
// a device found in the boot-loader. They hold no state: the pane hands in
// what to show and reads back which button was pressed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

struct ScannerUpdateQuestion {
  std::string headline;
  std::optional<uint32_t> scanner_software;  // as the scanner reports it
  std::optional<uint32_t> carried_software;  // the program's, when it carries one
  bool confirmed = false;
  bool cancelled = false;
};

struct RestoreQuestion {
  bool can_restore = false;  // the program carries scanner software
  bool confirmed = false;
  bool cancelled = false;
};

// "The scanner has software {}; this Ostrel includes {}." in lower-case
// hexadecimal; none when either version is missing.
std::optional<std::string> software_comparison_line(std::optional<uint32_t> scanner, std::optional<uint32_t> carried);

// The confirmation: headline, comparison, the warnings, then the buttons.
void draw_scanner_update_confirmation(ScannerUpdateQuestion& q);
// "Update now" / "Cancel".
void draw_update_buttons(bool& confirmed, bool& cancelled);
// "It's a Velket, restore its software" when it can, then always "Cancel".
void draw_restore_buttons(RestoreQuestion& q);

}  // namespace ostrel::gui
