// Finding the scanners attached over USB: each one claimed for a moment,
// identified, its factory record read and judged, and kept in the process's
// registry, through which a scanner is looked up by its identity.
//
// Claims of one device are serialised process-wide (`DeviceClaimGuard`): a
// discovery pass and a session opening never claim the same scanner at once,
// so an opening waits for a pass instead of missing the scanner.
#pragma once

#include "scanners/factory_record.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::scanners {

struct ScannerInfo {
  std::optional<FactoryRecord> factory;  // none when it could not be read
  std::optional<std::string> problem;    // why this program cannot drive it; none when it can
  const VelketModel* model = nullptr;    // never null in a listed scanner
  ScannerUuid uuid;
  uint32_t software_version = 0;
  bool superspeed = false;               // SuperSpeed or faster, or the speed is not reported
};

// The link runs below SuperSpeed: "1.5 Mbps", "12 Mbps" or "480 Mbps"; none otherwise.
std::optional<std::string> slow_link_text(usb::Speed speed);

// A step run for each scanner while discovery holds its interface 0 claimed
// (the calibration synchronisation of the scanner list is one).
using PerScannerStep = std::function<void(UsbRuntime&, const usb::Interface&, const ScannerInfo&)>;

// The scanners attached now, in enumeration order. Blocking: several hundred
// ms per device. A device that cannot be read is left out (or listed from
// the registry when another claim holds it); an unusable scanner is listed
// with its problem. Fails with the run time's error or Usb.
Result<std::vector<ScannerInfo>, VelketError> discover_scanners(const PerScannerStep& per_scanner_step = {});

// The model of the registry entry of this identity, if any.
const VelketModel* lookup_device_registry(const ScannerUuid& uuid);
// Drops the registry entry at this place.
void forget_scanner_entry(BusPlace place);
// The registry's model for `uuid`; one discovery pass when it does not know
// it. Other "no Velket found with UUID {24 hex}" when no scanner has it.
Result<const VelketModel*, VelketError> find_scanner_by_uuid(const ScannerUuid& uuid);

// The process-wide lock of one device's claims, held from before the claim
// until the claim is released (or, for a session, handed to the session).
class DeviceClaimGuard {
 public:
  // Waits at most `wait` for the device at `place`; `held()` tells whether it came.
  DeviceClaimGuard(BusPlace place, std::chrono::milliseconds wait);
  [[nodiscard]] bool held() const { return lock_.owns_lock(); }

 private:
  std::shared_ptr<std::timed_mutex> mutex_;
  std::unique_lock<std::timed_mutex> lock_;
};

// How many guards hold or wait for the device at `place` now: a test holds
// the device until it sees a second party waiting, instead of guessing how
// long that party takes to get there.
[[nodiscard]] long device_claim_parties(BusPlace place);

// How long a claim waits for another holder of the same device.
inline constexpr std::chrono::milliseconds device_claim_wait{5000};

}  // namespace ostrel::scanners
