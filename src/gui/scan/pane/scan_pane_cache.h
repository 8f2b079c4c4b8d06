// What the Scan pane knows of the selected scanner's cached calibration.
// Reading it asks the file system, so the pane reads it again only when the
// scanner list or the selection changes, a calibration task ends, the
// library's contents were replaced (an import, another library) or, seen at
// a poll of the scanner list, its files were written, damaged or removed;
// never once per frame.
#pragma once

#include "pipeline/control/calibration_copy.h"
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
  // The flat-field image it names loads as a scan would load it: read,
  // decoded and its gains derived. Only then is the scanner calibrated.
  bool flat_field_loads = false;
  // The files' stamps when they were read: a poll that finds others has
  // the view read again.
  pipeline::CalibrationFilesStamp files;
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
