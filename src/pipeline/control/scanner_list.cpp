/*
 * Runs device discovery with a callback that synchronises each listed scanner's calibration,
 * except where the scanner has a problem or an all-zero identity.
 */
#include "pipeline/control/scanner_list.h"

#include "pipeline/control/calibration_sync.h"

namespace ostrel::pipeline {

Result<std::vector<scanners::ScannerInfo>, scanners::VelketError> list_scanners() {
  return scanners::discover_scanners(
      [](scanners::UsbRuntime& rt, const usb::Interface& iface, const scanners::ScannerInfo& info) {
        if (info.problem || info.uuid.is_zero()) return;
        sync_listed_scanner_calibration(info.uuid, rt, iface);
      });
}

}  // namespace ostrel::pipeline
