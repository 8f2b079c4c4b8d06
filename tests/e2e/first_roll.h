// A photographer's first roll through the program's own window, shared by
// the end-to-end test and its benchmark: a fresh home folder, the emulated
// scanner at its real pace with the roll it holds at power-on, and a person
// who clicks what the window labels.
#pragma once

#include "chart_colours.h"
#include "chart_edges.h"
#include "journey.h"
#include "window_person.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::e2e {

// A roll scanned during the journey.
struct ScannedRoll {
  std::filesystem::path folder;  // in the library
  uint32_t frames = 0;           // found by the scan
  double scan_seconds = 0.0;     // Start Scanning to the card's "Done"
};

// What the journey left behind, for the checks and the benchmark.
struct FirstRollOutcome {
  bool completed = false;               // every step passed
  ScannedRoll first;                    // graded and exported
  ScannedRoll second;                   // fed in through the emulated-film row after the export
  std::filesystem::path export_folder;  // where the JPEG files went
  std::vector<std::filesystem::path> jpegs;
  ScannedRoll slide;  // a slide roll, scanned as Colour Slide
  ScannedRoll bw;     // a black-and-white negative roll
  // Both chart frames' exported pictures (frame 2, the scene, and frame 5,
  // half a stop under) against the chart they were exposed to, by
  // "<kind>-<look>-frame<N>": the C-41 roll in the Legacy look (the roll's
  // export) and in Levels (exported again after the conversion was changed
  // back), the slide and B&W rolls in Levels, the conversion they take.
  std::map<std::string, ChartFigures> charts;
  // The high-key frame's exported picture (frame 3, the white house in
  // snow): the share of it burnt out, 0..1, by kind: "c41" (in Levels),
  // "c41-legacy", "slide" and "bw".
  std::map<std::string, double> high_key;
  // The chart's lean in the same pictures (by the same keys), and how much
  // lighter than the rows just inside the image area's first two and last
  // two rows are at the most (0.03: 3 % lighter; below 0: darker).
  std::map<std::string, ChartLean> chart_lean;
  std::map<std::string, double> chart_edge_rows_lighter;
  // The slide roll's last frame, exported: over the rows of its image
  // area, the most and the fewest burnt-out columns among its first 16
  // and among its last 16 (the clear trailer lies beyond it).
  std::optional<std::array<std::pair<int, int>, 2>> slide_last_sides;
  // The slide roll's first and last frames (by "first" and "last"), as
  // exported: how many of the first 16 and of the last 16 columns are
  // white in every row of the image area (the clear leader lies before
  // the first frame, the clear trailer after the last).
  std::map<std::string, std::array<int, 2>> slide_white_columns;
  double calibration_seconds = 0.0;  // "Calibrate" clicked to the calibration's "complete"
  std::chrono::system_clock::time_point calibration_began, calibration_ended;  // the same, on the wall clock
  double to_last_export_seconds = 0.0;  // the window's start to the last exported file
  std::vector<std::string> failures;    // each names its step
};

// Runs the whole journey in `home` (already HOME, with fresh XDG folders):
// the program started twice, once for the two C-41 rolls and again after
// quitting, for the slide and B&W rolls. Failures are reported through
// `failures`, each naming its step; screenshots go to `shots`.
FirstRollOutcome run_first_roll(const std::filesystem::path& home, const std::filesystem::path& shots);

}  // namespace ostrel::e2e
