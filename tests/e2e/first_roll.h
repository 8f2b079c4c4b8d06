// A photographer's first roll through the program's own window, shared by
// the end-to-end test and its benchmark: a fresh home folder, the emulated
// scanner at its real pace with the roll it holds at power-on, and a person
// who clicks what the window labels.
#pragma once

#include "journey.h"
#include "window_person.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::e2e {

// What the journey left behind, for the checks and the benchmark.
struct FirstRollOutcome {
  bool completed = false;               // every step passed
  std::filesystem::path roll_folder;    // the scanned roll in the library
  std::filesystem::path export_folder;  // where the JPEG files went
  uint32_t frames = 0;                  // found by the scan
  std::vector<std::filesystem::path> jpegs;
  double scan_seconds = 0.0;          // Start Scanning to the card's "Done"
  std::vector<std::string> failures;  // each names its step
};

// Runs the whole journey in `home` (already HOME): the window opened twice,
// once for the roll and again after quitting. Failures are reported through
// `failures`, each naming its step; screenshots go to `shots`.
FirstRollOutcome run_first_roll(const std::filesystem::path& home, const std::filesystem::path& shots);

}  // namespace ostrel::e2e
