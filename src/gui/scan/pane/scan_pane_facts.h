// The facts the Scan pane works out about the selected scanner at the start
// of each frame. Nothing here is kept but the cached calibration, which is
// read again only when the list, the selection, the running calibrations or
// its files change.
#pragma once

#include "gui/dust/dust_detection_gate.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/run/running_scans.h"
#include "gui/scan/tasks/scanner_busy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

struct SelectedScannerFacts {
  std::optional<scanners::ScannerUuid> identity;  // none: no scanner selected
  std::optional<ScannerBusy> busy;
  uint32_t running_scans = 0;  // scans whose capture still runs
  bool needs_calibration = false;
  bool holds_no_flat_field = false;  // a scan start found it so; the library's copy does not count
  bool usb_fast_enough = true;
  const std::optional<std::string>* unusable_reason = nullptr;  // the list entry's, when selected
  const ScannerNote* note = nullptr;
  std::optional<std::string> usb_buffer_warning;
  bool software_outdated = false;
  const CalibrationView* calibration = nullptr;  // the selected scanner's
};

// Bytes of usbfs memory one streaming scanner takes.
inline constexpr uint64_t usbfs_bytes_per_stream = 17'039'360;

// The warning when a pool of `limit_mb` MB cannot take one more stream
// beside `streams`; none for an unknown or unlimited (0) pool.
std::optional<std::string> usb_buffer_warning(std::optional<uint32_t> limit_mb, uint64_t streams);

uint32_t running_scan_count(const RunningScans& running);

// At a poll of the scanner list: has the cached calibration read again at
// the next frame when its files are no longer those it was read from (a
// flat field removed or damaged, a record written behind the pane's back).
// A few status queries, never a read of the image.
void recheck_calibration_files(ScanPaneState& pane);

// Whether a scan start found the scanner holding no flat field; marking it
// so (or not) is the scan start's and the flat-field calibration's.
bool without_flat_field(const ScanPaneState& pane, const scanners::ScannerUuid& uuid);
void mark_without_flat_field(ScanPaneState& pane, const scanners::ScannerUuid& uuid, bool without);

// The start-up switch is on and the detection pre-flight has not failed.
bool dust_detection_usable(const DustDetectionGate& dust);

// Works out the facts, reading the cached calibration again when needed.
SelectedScannerFacts selected_scanner_facts(ScanPaneState& pane, const RunningScans& running,
                                            const ScannerTasksState& tasks);

}  // namespace ostrel::gui
