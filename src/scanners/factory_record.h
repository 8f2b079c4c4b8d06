// The scanner's factory record: the file "factory.json" in the root of its
// file system, the host's form of it, its parser, and the read that keeps what
// it learned per device in a process-wide cache.
//
//   auto record = read_factory_record(rt, iface, bus, address, uuid, version);
//   if (record && record->serial) ...
#pragma once

#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::scanners {

struct PcbInfo {
  std::optional<std::string> version;
  std::optional<std::string> batch;
  friend bool operator==(const PcbInfo&, const PcbInfo&) = default;
};

struct FactoryRecord {
  uint32_t schema_version = 0;
  std::map<std::string, PcbInfo> pcbs;  // by board name, as written
  std::optional<std::string> serial;
  std::optional<uint32_t> revision;
  std::optional<std::string> batch;
  std::optional<std::string> manufactured_date;
  std::optional<std::string> manufacturer;
  std::optional<std::string> written;
  std::optional<std::string> writer_tool;  // "tool" of the "writer" object
  std::string notes;
  friend bool operator==(const FactoryRecord&, const FactoryRecord&) = default;
};

// Takes every key it knows from the top-level object; a missing or mistyped
// key leaves its default, texts are trimmed of white space and count as
// absent when empty. Fails only with Other "factory record is not valid JSON:
// {}" or "factory record is not a JSON object".
Result<FactoryRecord, VelketError> parse_factory_record(std::string_view bytes);

// Where a device sits on the bus.
struct BusPlace {
  uint8_t bus = 0;
  uint8_t address = 0;
  auto operator<=>(const BusPlace&) const = default;
};

// What was last learned of each device, valid for the same device in the
// same state: same place, identity and software version, not expired.
class FactoryRecordCache {
 public:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::optional<FactoryRecord> record;  // none: the device has none
    std::optional<Clock::time_point> expiry;
    ScannerUuid uuid;
    uint32_t software_version = 0;
  };

  // The remembered answer, if one is valid now: a record or its absence.
  std::optional<std::optional<FactoryRecord>> lookup(BusPlace place, const ScannerUuid& uuid,
                                                     uint32_t software_version, Clock::time_point now) const;
  void store(BusPlace place, Entry entry);
  // Keeps only the entries of devices in `found`.
  void prune(const std::vector<BusPlace>& found);
  [[nodiscard]] size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards entries_; never held across a USB request
  std::map<BusPlace, Entry> entries_;
};

// The process's cache.
FactoryRecordCache& factory_record_cache();

// Reads "factory.json" (at most 64 KiB) within 5 s on the caller's run time.
Result<std::vector<uint8_t>, VelketError> read_factory_json_async(UsbRuntime& rt, const usb::Interface& iface);

// The record of a scanner, from `cache` when it knows the device in this
// state, else read from the scanner; logs why a record is missing where that
// says something (WARN "scanner {key}: ..."). Never fails.
std::optional<FactoryRecord> read_factory_record(UsbRuntime& rt, const usb::Interface& iface, BusPlace place,
                                                 const ScannerUuid& uuid, uint32_t software_version,
                                                 FactoryRecordCache& cache = factory_record_cache());

// Drops the entries of devices an enumeration no longer found.
void prune_factory_record_cache(const std::vector<BusPlace>& found);

}  // namespace ostrel::scanners
