// What the scanner tasks that run on threads of their own (the flat-field
// calibration, the rotation measurement, the gate clearing) share: their
// one final message and the error of a session that would not open.
#pragma once

#include "base/error.h"
#include "scanners/velket_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::pipeline {

enum class ScannerTaskOutcome : uint8_t { complete, cancelled };

// The one message a flat-field calibration or rotation measurement sends
// when it ends: its outcome, or the failure that ended it.
struct ScannerTaskEvent {
  ScannerTaskOutcome outcome = ScannerTaskOutcome::complete;
  std::optional<Error> failure;              // set: the task failed
  std::optional<std::string> infrared_note;  // a flat field saved without infrared: why
};

// "failed to open scanner: {}" with the scanner's error.
Error scanner_open_failed_error(const scanners::VelketError& e);

}  // namespace ostrel::pipeline
