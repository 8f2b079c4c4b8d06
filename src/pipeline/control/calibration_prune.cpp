/*
 * Lists the scanner's root folder and removes the flat-field images that are not to be kept.
 * Entries are handled one by one, so a removal that fails does not stop the rest.
 */
#include "pipeline/control/calibration_prune.h"

#include "base/log.h"
#include "pipeline/control/calibration_record.h"
#include "scanners/velket_fs.h"
#include "scanners/velket_fs_write.h"

#include <chrono>

namespace ostrel::pipeline {

void prune_scanner_flat_fields(scanners::VelketSession& scanner, const std::optional<std::string>& keep) {
  auto listed = scanners::list_scanner_dir_async(scanner.runtime, scanner.interface, "/", std::chrono::seconds(30));
  if (!listed.ok()) return;
  for (const scanners::ScannerDirEntry& entry : *listed) {
    // An empty `keep` equals no name, so without one all flat-field images go. Directories and
    // files outside the name rule are left alone.
    if (entry.is_dir || !is_flat_field_image_name(entry.name) || entry.name == keep) continue;
    auto removed = scanners::velket_fs_remove(scanner, entry.name);
    if (removed.ok()) {
      OSTREL_INFO("ostrel::pipeline::calibration", "calibration: {} removed from the scanner", entry.name);
    } else {
      OSTREL_WARN("ostrel::pipeline::calibration", "calibration: {} left in the scanner: {}", entry.name,
                  removed.error().text());
    }
  }
}

}  // namespace ostrel::pipeline
