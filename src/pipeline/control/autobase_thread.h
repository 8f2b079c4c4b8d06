// The film-base search's thread: opens its own session on the scanner,
// checks that the scanner has a calibration with a flat field, is the model
// the search is set up for and fires its LEDs, works out what the empty
// gate reads from the flat field, runs the search, and leaves the scanner
// with the stream flushed and, when a base was found, the levelled pulses
// set. It always ends by closing its session and sending one event.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/control/autobase_search.h"
#include "scanners/model.h"
#include "scanners/scanner_uuid.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrel::pipeline {

// The thread's one message: the search's outcome, or the text of its failure.
using AutobaseEvent = std::variant<AutoBaseOutcome, std::string>;

// What the Scan pane hands the thread.
struct AutobaseRun {
  scanners::ScannerUuid scanner;
  ZeroSettings zero;                  // setpoint 0.9, infrared 0.3, tolerance 0.01, 20 measurements
  bool return_to_start = true;
  uint8_t film_kind = 0;              // the "Type" entry: 0 detect, 1 colour negative, 2 black and white
  std::optional<std::filesystem::path> debug_folder;  // each look as a 16-bit image
  std::shared_ptr<std::atomic<bool>> cancel;
  ControlStatus status;
  chan::Sender<AutobaseEvent> events;
};

// The thread body; never lets a failure escape.
void autobase_thread(AutobaseRun run);
// Starts it on a thread of its own, without a name.
Result<Thread> spawn_autobase_thread(AutobaseRun run);

// What the calibration's empty gate reads at the calibration's exposure
// after the flat field: 0.7589844 (its level, 0.8 less the black level)
// times the harmonic mean of each channel's gains over the middle rows.
Result<Rgb> empty_gate_reference(const cv::Mat& colour_gain);

// Why the search cannot run on this model (its frames or steps differ from
// the Velket 135's); none when it can.
std::optional<std::string> autobase_model_refusal(const scanners::VelketModel& model);

}  // namespace ostrel::pipeline
