// What the Scan pane keeps about the scanner software: the software the
// program carries, the open "Update Velket Software" window, and the search
// for a device left in the FX3 boot-loader with its window. The running
// update itself is `firmware_update_job` (scanner_work.h).
#pragma once

#include "scanners/scanner_uuid.h"
#include "scanners/velket_flash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace ostrel::gui {

// The images an update writes and the version of the scanner software among
// them, read once. The program carries its own; tests hand in synthetic ones.
class CarriedSoftware {
 public:
  explicit CarriedSoftware(scanners::UpdateSetup setup);
  [[nodiscard]] const scanners::UpdateSetup& setup() const { return setup_; }
  [[nodiscard]] std::optional<uint32_t> version() const { return version_; }

 private:
  scanners::UpdateSetup setup_;
  std::optional<uint32_t> version_;
};

struct SoftwareUpdateScreens {
  CarriedSoftware carried{scanners::carried_update_setup()};
  // The scanner whose "Update Velket Software" window is open.
  std::optional<scanners::ScannerUuid> update_dialog_scanner;
  // The boot-loader search: when the bus was last looked at, whether a
  // boot-loader device was there, and whether its window is open.
  std::optional<std::chrono::steady_clock::time_point> bootloader_polled_at;
  bool bootloader_seen = false;
  bool bootloader_dialog_open = false;
  bool bootloader_search_on = true;
  // The clock and the bus as the search reads them; none from the bus: the
  // listing failed.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<std::optional<size_t>()> bootloader_devices;
};

}  // namespace ostrel::gui
