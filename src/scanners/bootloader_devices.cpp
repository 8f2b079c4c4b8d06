/*
 * Recognises devices waiting in the FX3 boot-loader by their vendor and product ids and counts
 * them. The live count copies each listed device's info into a vector for the plain count, and
 * passes a listing error on rather than returning zero.
 */
#include "scanners/bootloader_devices.h"

#include "scanners/fx3_image.h"

#include <algorithm>

namespace ostrel::scanners {

bool is_bootloader_device(const usb::DeviceInfo& info) {
  return info.vendor_id == fx3_vendor_id && info.product_id == fx3_bootloader_product_id;
}

size_t count_bootloader_devices(const std::vector<usb::DeviceInfo>& devices) {
  return static_cast<size_t>(std::count_if(devices.begin(), devices.end(), is_bootloader_device));
}

Result<size_t, usb::UsbError> bootloader_devices_attached() {
  auto devices = usb::list_devices();
  if (!devices.ok()) return fail(devices.error());
  std::vector<usb::DeviceInfo> infos;
  infos.reserve(devices->size());
  for (const usb::Device& d : *devices) infos.push_back(d.info());
  return count_bootloader_devices(infos);
}

}  // namespace ostrel::scanners
