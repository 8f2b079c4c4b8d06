/*
 * Enumerates USB devices, reads the ones whose ids match a known model, and keeps the results in a
 * registry by bus place. For each device a pass takes the claim guard, claims interface 0, reads
 * the identity and stores the entry before running the caller's step. The registry and the claim
 * locks are process-wide, each with its own mutex, and neither mutex is held during USB traffic.
 * Lookups by identity read the registry and start a pass only when it has no match.
 */
#include "scanners/velket_discovery.h"

#include "scanners/firmware_log.h"
#include "scanners/scanner_identity.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace ostrel::scanners {
namespace {

// Applies to each identity read separately, so a silent device costs about 300 ms and not the 2 s
// time-out of an ordinary command.
constexpr std::chrono::milliseconds identity_deadline{300};

struct Registry {
  std::mutex mutex;  // guards `entries`; held only for single lookups, stores and the pruning
  std::map<BusPlace, ScannerInfo> entries;
};

Registry& discovery_registry() {
  // Allocated and not freed, so threads still running while the process exits do not meet a
  // destroyed registry.
  static Registry& r = *new Registry;
  return r;
}

struct ClaimLocks {
  std::mutex mutex;  // guards `by_place`
  std::map<BusPlace, std::shared_ptr<std::timed_mutex>> by_place;
};

ClaimLocks& claim_locks() {
  static ClaimLocks& l = *new ClaimLocks;
  return l;
}

std::shared_ptr<std::timed_mutex> claim_mutex(BusPlace place) {
  ClaimLocks& l = claim_locks();
  std::lock_guard lock(l.mutex);
  // Locks nobody holds or waits for go, so replugged devices (new addresses)
  // do not pile up entries.
  std::erase_if(l.by_place, [&](const auto& e) { return e.first != place && e.second.use_count() == 1; });
  auto& m = l.by_place[place];
  if (!m) m = std::make_shared<std::timed_mutex>();
  // The copy is made while `l.mutex` is still held, which raises the count to at least 2 and
  // protects the entry from another thread's clean-up before its guard has locked it.
  return m;
}

BusPlace place_of(const usb::DeviceInfo& info) { return BusPlace{info.bus, info.address}; }

// Steps 5 to 13 of one device, with its interface claimed. None when the
// device does not answer its identity reads.
std::optional<ScannerInfo> read_scanner(UsbRuntime& rt, const usb::DeviceHandle& device, const usb::Interface& iface,
                                        const VelketModel& model, const PerScannerStep& step) {
  const usb::DeviceInfo& dev = device.info();
  auto words = run_with_deadline(rt, identity_deadline, [&] { return vendor_in_12(rt, iface, request_identity); });
  if (!words.ok()) return std::nullopt;
  auto version = run_with_deadline(rt, identity_deadline, [&] { return read_software_version_async(rt, iface); });
  if (!version.ok()) return std::nullopt;

  ScannerInfo info;
  info.model = &model;
  info.uuid = ScannerUuid{(*words)[0], (*words)[1], (*words)[2]};
  info.software_version = *version;
  info.superspeed = !slow_link_text(dev.speed).has_value();
  // The order matters from here: the factory record is read with the identity and version just
  // obtained, and the check then needs both identity and record.
  info.factory = read_factory_record(rt, iface, place_of(dev), info.uuid, info.software_version);
  info.problem = check_scanner_identity(info.uuid, info.factory);
  log_scanner_identity_once(info.uuid, info.factory, info.software_version);
  {
    Registry& r = discovery_registry();
    std::lock_guard lock(r.mutex);
    // Stored in a scope that ends before the step runs. The mutex is not recursive, so a step that
    // looks up the registry would otherwise deadlock, and it already finds this scanner there.
    r.entries[place_of(dev)] = info;
  }
  if (step) step(rt, iface, info);
  if (!info.uuid.is_zero()) drain_firmware_log(rt, device, iface, info.uuid);
  return info;
}

}  // namespace

std::optional<std::string> slow_link_text(usb::Speed speed) {
  switch (speed) {
    case usb::Speed::low: return "1.5 Mbps";
    case usb::Speed::full: return "12 Mbps";
    case usb::Speed::high: return "480 Mbps";
    default: return std::nullopt;
  }
}

// One guard holding the device and one waiting for it give a use count of 3, so the result is 2.
long device_claim_parties(BusPlace place) {
  ClaimLocks& l = claim_locks();
  std::lock_guard lock(l.mutex);
  const auto it = l.by_place.find(place);
  // The list's own reference is not a party.
  return it == l.by_place.end() || !it->second ? 0 : it->second.use_count() - 1;
}

// `mutex_` is declared before `lock_`: it is ready when the lock is built and, destruction running
// in reverse, outlives the unlock. A wait that runs out is not an error here, so callers must ask
// `held()`.
DeviceClaimGuard::DeviceClaimGuard(BusPlace place, std::chrono::milliseconds wait)
    : mutex_(claim_mutex(place)), lock_(*mutex_, std::defer_lock) {
  (void)lock_.try_lock_for(wait);
}

Result<std::vector<ScannerInfo>, VelketError> discover_scanners(const PerScannerStep& per_scanner_step) {
  UsbRuntime rt = OSTREL_TRY(build_usb_runtime());
  auto devices = usb::list_devices();
  if (!devices.ok()) return fail(VelketError::Usb{devices.error()});
  std::vector<ScannerInfo> found;
  std::vector<BusPlace> seen;
  for (const usb::Device& device : *devices) {
    const usb::DeviceInfo& dev = device.info();
    const VelketModel* model = model_for_usb_ids(dev.vendor_id, dev.product_id);
    if (model == nullptr) continue;
    const BusPlace place = place_of(dev);
    // Noted before the open, so a device that is attached but cannot be opened or claimed keeps
    // its registry entry in the pruning below.
    seen.push_back(place);
    auto handle = device.open();
    if (!handle.ok()) continue;

    // Declared before `claimed` so that it is destroyed after it: the interface is released first,
    // and only then can a waiting party claim it.
    const DeviceClaimGuard guard(place, device_claim_wait);
    // Without the guard no claim is attempted; the "busy" error only leads into the branch below
    // and is not returned to the caller.
    auto claimed = guard.held() ? claim_usb_interface(*handle, 0)
                                : Result<usb::Interface, VelketError>(fail(VelketError::Other{"busy"}));
    if (!claimed.ok()) {
      // Held elsewhere (a session, another pass): listed as last read.
      Registry& r = discovery_registry();
      std::lock_guard lock(r.mutex);
      if (auto it = r.entries.find(place); it != r.entries.end()) found.push_back(it->second);
      continue;
    }
    if (auto info = read_scanner(rt, *handle, *claimed, *model, per_scanner_step)) found.push_back(std::move(*info));
  }
  {
    Registry& r = discovery_registry();
    std::lock_guard lock(r.mutex);
    // Runs only after a successful enumeration; a failed one returns earlier and leaves the
    // registry as it was.
    std::erase_if(r.entries, [&](const auto& e) { return std::find(seen.begin(), seen.end(), e.first) == seen.end(); });
  }
  prune_factory_record_cache(seen);
  return found;
}

// Scans by identity because the map is ordered by place; if two places carry the same identity,
// the first in place order decides.
const VelketModel* lookup_device_registry(const ScannerUuid& uuid) {
  Registry& r = discovery_registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [place, info] : r.entries) {
    if (info.uuid == uuid) return info.model;
  }
  return nullptr;
}

void forget_scanner_entry(BusPlace place) {
  Registry& r = discovery_registry();
  std::lock_guard lock(r.mutex);
  r.entries.erase(place);
}

Result<const VelketModel*, VelketError> find_scanner_by_uuid(const ScannerUuid& uuid) {
  if (const VelketModel* m = lookup_device_registry(uuid)) return m;
  // Called with no registry lock held, since the pass takes it itself. Its list is not used: the
  // second lookup reads what the pass stored.
  OSTREL_TRY(discover_scanners());
  if (const VelketModel* m = lookup_device_registry(uuid)) return m;
  return fail(VelketError::Other{fmt::format("no Velket found with UUID {}", uuid_hex24(uuid))});
}

}  // namespace ostrel::scanners
