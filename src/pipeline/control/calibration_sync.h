// Brings the library's copy of a scanner's calibration up to date from the
// scanner, which is the authority: the record is checked, the flat-field
// image fetched only when the library lacks it or holds other bytes, and
// the record rewritten only when its bytes differ. A calibration the
// scanner holds but that cannot be used removes the library's copy; a
// failed read of the scanner leaves it in place.
#pragma once

#include "base/result.h"
#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::pipeline {

// Reads a whole file of the scanner's file system by name, refusing one
// larger than the byte limit before anything is reserved.
using ScannerFileReader =
    std::function<Result<std::vector<uint8_t>, scanners::VelketError>(const std::string& name, uint64_t max_bytes)>;

struct SyncOutcome {
  enum class Kind : uint8_t {
    NoCalibration,     // the scanner holds no record
    Current,           // nothing to fetch besides, at most, the record
    FlatFieldFetched,  // the flat-field image came from the scanner
  };
  Kind kind = Kind::Current;
  uint64_t fetched_bytes = 0;  // FlatFieldFetched only
  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// The scanner's file system has no file of the name asked for.
bool is_missing(const scanners::VelketError& e);

// Synchronises the scanner folder in the library with the scanner's files.
// Whatever happens, the next load_cached_calibration reads the file again.
Result<SyncOutcome> sync_calibration_from_scanner(const scanners::ScannerUuid& uuid, const ScannerFileReader& read);
Result<SyncOutcome> sync_calibration_from_scanner_in(const std::filesystem::path& folder,
                                                     const scanners::ScannerUuid& uuid,
                                                     const ScannerFileReader& read);

// The reader over the interface of an open session, or of a scanner the
// scanner list has claimed (120 s per file).
ScannerFileReader scanner_file_reader(scanners::UsbRuntime& rt, const usb::Interface& iface);

// How long a scanner that failed, holds no calibration or has its file
// system mounted read-only waits before the scanner list tries again.
inline constexpr std::chrono::seconds calibration_retry_delay{5};

// The scanner list's step for one listed scanner, on the interface it has
// claimed: synchronises unless the scanner is already synchronised (and its
// copy still loads) or waits for its next try. The first failure of a
// scanner in a run is logged at WARN, later ones are not.
void sync_listed_scanner_calibration(const scanners::ScannerUuid& uuid, scanners::UsbRuntime& rt,
                                     const usb::Interface& iface);
// The same at a given instant of the monotonic clock.
void sync_listed_scanner_calibration_at(const scanners::ScannerUuid& uuid, scanners::UsbRuntime& rt,
                                        const usb::Interface& iface, std::chrono::steady_clock::time_point now);

// The calibration procedure's read-back succeeded: no new synchronisation is
// needed while the copy loads.
void mark_calibration_synced(const scanners::ScannerUuid& uuid);

// The library's copy is not the scanner's calibration: the scanner list
// synchronises the scanner again at its next look.
void forget_calibration_sync_mark(const scanners::ScannerUuid& uuid);

// Drops the marks of scanners that are no longer listed, so that a scanner
// plugged in again is synchronised afresh (and its failures reported again).
void prune_calibration_sync_marks(std::span<const scanners::ScannerUuid> listed);

}  // namespace ostrel::pipeline
