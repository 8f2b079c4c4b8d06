#include "gui/scan/pane/scan_pane_facts.h"

#include "base/log.h"
#include "gui/scan/pane/scanner_lists.h"
#include "gui/scan/software/software_update_flow.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/flat_field.h"
#include "scanners/firmware_log.h"
#include "scanners/usb/usb.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace ostrel::gui {
namespace {

const CalibrationView& cached_calibration(ScanPaneState& pane, const ScannerTasksState& tasks,
                                          const scanners::ScannerUuid& uuid) {
  ScanPaneCache& cache = pane.scan_pane_cache;
  const std::string& key = pane.scanner_keys[static_cast<size_t>(pane.selected_scanner)];
  // A calibration that ended may have written a new record.
  const bool calibration_ended = tasks.calibration_jobs.size() < cache.calibration_jobs_seen;
  cache.calibration_jobs_seen = tasks.calibration_jobs.size();
  // While the library is away its calibration files are out of reach, not
  // gone: the view read before stays.
  if ((cache.valid || pane.library_away) && cache.key == key && !calibration_ended) return cache.calibration;
  // Taken before the reads, so that a file written meanwhile is read again
  // at the next poll.
  cache.calibration.files = pipeline::calibration_files_stamp(uuid);
  cache.calibration.record = pipeline::load_cached_calibration(uuid);
  // The pane says Calibrated only for a flat field a scan could use: an
  // image that is there but does not load would have the start refused.
  auto flat_field = pipeline::load_flat_field(uuid);
  cache.calibration.flat_field_loads = flat_field.ok() && flat_field->has_value();
  if (!flat_field.ok())
    OSTREL_WARN("ostrel", "[scan] the flat field of scanner {} does not load: {}", key, flat_field.error().chain());
  cache.key = key;
  cache.valid = true;
  ++cache.calibration_reads;
  return cache.calibration;
}

std::optional<uint32_t> cached_usbfs_limit(ScanPaneState& pane) {
  ScanPaneCache::UsbfsReading& reading = pane.scan_pane_cache.usbfs;
  if (reading.valid && reading.selected == pane.selected_scanner && reading.scanner_keys == pane.scanner_keys)
    return reading.limit_mb;
  reading.limit_mb = pane.usbfs_limit_mb();
  reading.scanner_keys = pane.scanner_keys;
  reading.selected = pane.selected_scanner;
  reading.valid = true;
  return reading.limit_mb;
}

}  // namespace

std::optional<std::string> usb_buffer_warning(std::optional<uint32_t> limit_mb, uint64_t streams) {
  if (!limit_mb || *limit_mb == 0) return std::nullopt;
  if (uint64_t{*limit_mb} * 1'048'576 >= (streams + 1) * usbfs_bytes_per_stream) return std::nullopt;
  return fmt::format(
      "Linux limits USB buffers to {} MB for every device together; each scanner streaming needs about {} MB. "
      "Reinstall the ostrel package (its udev rule raises the limit), or run: echo 512 | sudo tee "
      "/sys/module/usbcore/parameters/usbfs_memory_mb",
      *limit_mb, 16);
}

void recheck_calibration_files(ScanPaneState& pane) {
  ScanPaneCache& cache = pane.scan_pane_cache;
  if (!cache.valid || pane.library_away) return;
  // A library folder that has gone (renamed during a scan, its drive
  // unplugged) takes its calibration out of reach, not away: the view read
  // before stays until the library is found again, even in the frames
  // before the window has noticed the loss.
  if (const auto library = scanners::library_folder(); library.ok() && !std::filesystem::is_directory(*library)) return;
  const auto uuid = parse_scanner_uuid(cache.key);
  if (uuid && pipeline::calibration_files_stamp(*uuid) != cache.calibration.files) cache.valid = false;
}

bool without_flat_field(const ScanPaneState& pane, const scanners::ScannerUuid& uuid) {
  const auto& marked = pane.scanners_without_flat_field;
  return std::find(marked.begin(), marked.end(), uuid) != marked.end();
}

void mark_without_flat_field(ScanPaneState& pane, const scanners::ScannerUuid& uuid, bool without) {
  auto& marked = pane.scanners_without_flat_field;
  std::erase(marked, uuid);
  if (without) marked.push_back(uuid);
}

uint32_t running_scan_count(const RunningScans& running) {
  uint32_t n = 0;
  for (const ScanSlot& scan : running.scans) n += scan.active_scan ? 1 : 0;
  return n;
}

bool dust_detection_usable(const DustDetectionGate& dust) {
  return dust.switch_on && dust.preflight.kind != DustPreflight::Kind::not_supported;
}

SelectedScannerFacts selected_scanner_facts(ScanPaneState& pane, const RunningScans& running,
                                            const ScannerTasksState& tasks) {
  SelectedScannerFacts facts;
  facts.running_scans = running_scan_count(running);
  const auto index = static_cast<size_t>(pane.selected_scanner);
  facts.identity = selected_scanner_uuid(pane);
  if (index < pane.scanner_list.size()) facts.unusable_reason = &pane.scanner_list[index].unusable_reason();
  if (index < pane.scanner_link_flags.size()) facts.usb_fast_enough = pane.scanner_link_flags[index];
  if (facts.identity) {
    facts.busy = scanner_busy_reason(running, tasks, *facts.identity);
    facts.note = pane.scanner_notes.find(*facts.identity);
    facts.calibration = &cached_calibration(pane, tasks, *facts.identity);
    const CalibrationView& c = *facts.calibration;
    facts.holds_no_flat_field = without_flat_field(pane, *facts.identity);
    facts.needs_calibration = facts.holds_no_flat_field || !c.flat_field_loads || !c.record || !c.record->rotation;
    facts.software_outdated = software_outdated(pane, tasks);
  }
  // The emulated scanner takes no usbfs memory, so it is never warned about.
  if (!usb::emulated_scanner_switch() && pane.usbfs_limit_mb) {
    const uint64_t streams =
        facts.running_scans + tasks.calibration_jobs.size() + (tasks.film_window.has_value() ? 1 : 0);
    facts.usb_buffer_warning = usb_buffer_warning(cached_usbfs_limit(pane), streams);
  }
  return facts;
}

}  // namespace ostrel::gui
