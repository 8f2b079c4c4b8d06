/*
 * Asks a device for its identity and software version, then tries its factory record. An error in
 * the first two requests ends the call through OSTREL_TRY, while a failed read or parse of the
 * record only becomes a sentence in the result.
 */
#include "scanners/update_identity.h"

#include "scanners/velket_control.h"

namespace ostrel::scanners {

std::string factory_record_missing_reason(const VelketError& read_error) {
  if (read_error.get_if<VelketError::Timeout>() != nullptr) return "reading its factory record timed out";
  if (const auto* fs = read_error.get_if<VelketError::Fs>()) {
    if (fs->code == -1000) return "its flash holds no file system";
    if (fs->code == -2) return "its file system holds no factory record";
  }
  // Time-outs and the two file system codes above have their own wording; other errors keep
  // theirs.
  return read_error.text();
}

Result<DeviceIdentity, VelketError> identify_device_for_update(UsbRuntime& rt, const usb::Interface& iface) {
  DeviceIdentity id;
  const auto words = OSTREL_TRY(vendor_in_12(rt, iface, 0x06));
  id.uuid = ScannerUuid{words[0], words[1], words[2]};
  id.software_version = OSTREL_TRY(vendor_in_8(rt, iface, 0x07))[1];

  auto bytes = read_factory_json_async(rt, iface);
  if (!bytes.ok()) {
    id.missing_reason = factory_record_missing_reason(bytes.error());
    return id;
  }
  auto parsed = parse_factory_record(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (parsed.ok()) {
    id.factory = std::move(parsed).value();
  } else {
    id.missing_reason = parsed.error().text();
  }
  return id;
}

}  // namespace ostrel::scanners
