// The upper half of the scanner's software update: bringing the carried
// scanner software into a connected scanner, recovering a device found in
// the FX3 boot-loader, and checking what the scanner reports afterwards.
//
//   auto r = update_scanner_software(uuid, status);   // blocks for a minute or so
//   FirmwareEvent event{r.ok() ? std::nullopt : std::optional(r.error())};
//
// Each run blocks its own thread, holds at most one claimed device at a time
// and releases it before the device re-enumerates. Errors are chained; the
// user sees the outermost message.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "scanners/velket_discovery.h"
#include "scanners/velket_flash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::scanners {

// The one message of an update run, sent when it ends: success, or the run's error.
struct FirmwareEvent {
  std::optional<Error> failure;
  [[nodiscard]] bool succeeded() const { return !failure; }
};

// What a recovery brought back.
struct RecoveredScanner {
  std::string serial;  // the factory record's, as it stands
  const VelketModel* model = nullptr;
  uint32_t software_version = 0;
};

// The model whose software the program carries.
inline constexpr std::string_view carried_model_id = "velket-135";

// "The device" for the all-zero identity, else "The device (flash {:08X} {:08X})"
// with its first two words.
std::string update_device_label(const ScannerUuid& uuid);

// The recovery's model-code rule: `serial`, trimmed of white space, split at
// "-", has a second field equal to the model code "VQ135V1" in any letter case.
bool serial_has_model_code(std::string_view serial);

// Sends the enter-boot-loader request (0x01 with the reboot guard), 2 s
// transfer time-out; the caller ignores its outcome.
Result<void, VelketError> enter_bootloader_request(UsbRuntime& rt, const usb::Interface& iface);

// Posts "Verifying software…" and compares the carried version with the one
// the scanner reports; nothing is compared without a carried version.
Result<void> verify_scanner_software(std::optional<uint32_t> carried_version, const ScannerInfo& scanner,
                                     const UpdateStatus& status);

// The flow for a scanner that runs its software. Blocking.
Result<void> update_scanner_software(const ScannerUuid& uuid, const UpdateStatus& status,
                                     const UpdateSetup& setup = carried_update_setup());

// The flow for a device in the FX3 boot-loader. Blocking.
Result<RecoveredScanner> recover_bootloader_device(const UpdateStatus& status,
                                                   const UpdateSetup& setup = carried_update_setup());

}  // namespace ostrel::scanners
