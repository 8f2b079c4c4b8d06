// What a device brought up for a software update is: its identity, its
// software version and its factory record, asked afresh (no cache, no log).
#pragma once

#include "scanners/factory_record.h"
#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::scanners {

struct DeviceIdentity {
  std::optional<FactoryRecord> factory;
  std::optional<std::string> missing_reason;  // present exactly when `factory` is absent
  ScannerUuid uuid;                           // request 0x06 as read, unchecked
  uint32_t software_version = 0;              // second word of request 0x07
};

// Asks the device, in turn, for requests 0x06 and 0x07 and "factory.json".
// Blocking, on the caller's run time and claimed interface. Fails only with
// the error of request 0x06 or 0x07; a factory record that cannot be read or
// parsed is a `missing_reason`.
Result<DeviceIdentity, VelketError> identify_device_for_update(UsbRuntime& rt, const usb::Interface& iface);

// The sentence that says why a factory record read gave no record.
std::string factory_record_missing_reason(const VelketError& read_error);

}  // namespace ostrel::scanners
