// What the Scan pane knows of the selected scanner's cached calibration.
// Reading it asks the file system, so the pane reads it again only when the
// scanner list or the selection changes or a calibration task ends, never
// once per frame.
#pragma once

#include "records/calibration.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

struct CalibrationView {
  std::shared_ptr<const Calibration> record;  // none: no readable cached record
  bool flat_field_file = false;               // the flat-field image it names is there
};

struct ScanPaneCache {
  bool valid = false;
  std::string key;                   // the scanner key the view is for
  size_t calibration_jobs_seen = 0;  // running calibrations when it was read
  CalibrationView calibration;
  uint64_t calibration_reads = 0;  // how many times it has been read
  // The kernel's usbfs pool, a file in sysfs: read again only when the
  // scanner list or the selection changes, never once per frame.
  struct UsbfsReading {
    bool valid = false;
    std::vector<std::string> scanner_keys;  // the list it was read for
    uint64_t selected = 0;                  // and the selection
    std::optional<uint32_t> limit_mb;
  } usbfs;
};

}  // namespace ostrel::gui
