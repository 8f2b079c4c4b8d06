// The scanner list the Scan pane shows: every attached scanner as discovery
// finds it, with each usable scanner's calibration brought into the library
// while discovery holds it claimed.
#pragma once

#include "base/result.h"
#include "scanners/velket_discovery.h"
#include "scanners/velket_error.h"

#include <vector>

namespace ostrel::pipeline {

// Blocking: discovery's per-device steps, plus the calibration
// synchronisation of every scanner with a real identity whose identity
// check found no problem (the emulated scanner's all-zero identity keeps no
// library copy). A scanner that keeps failing is retried on later calls.
Result<std::vector<scanners::ScannerInfo>, scanners::VelketError> list_scanners();

}  // namespace ostrel::pipeline
