/*
 * Puts the scanner's own error text behind a fixed prefix as a general Error.
 */
#include "pipeline/control/scanner_task.h"

#include <fmt/format.h>

namespace ostrel::pipeline {

Error scanner_open_failed_error(const scanners::VelketError& e) {
  return Error(fmt::format("failed to open scanner: {}", e.text()));
}

}  // namespace ostrel::pipeline
