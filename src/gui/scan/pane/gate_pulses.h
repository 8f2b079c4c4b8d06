// The LED pulses at which the gate is read for the film chosen in the Scan
// pane (the eject judges the gate at them), and the blue LED's field ratio
// that slide film's gate pulses are worked out with.
#pragma once

#include "base/result.h"
#include "gui/scan/pane/scan_pane_state.h"
#include "gui/scan/tasks/scanner_tasks_state.h"
#include "records/calibration.h"
#include "records/film_db.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>

namespace ostrel::gui {

// One slide gate pulse from the flat field's pulse `p` µs and the ratio:
// p × 1.0357032 / (r × 0.7589844) in single precision, rounded half away
// from zero, saturated to 32 bits, then clamped to 10 … 62,500 µs.
uint32_t slide_gate_pulse(uint32_t p, float ratio);

// The blue plane's median over the mean of its middle band (the middle
// min(64, h) rows), or "the blue LED's field is dark over half the frame"
// when the mean is not above 0 or the median is under a tenth of it.
Result<float> blue_plane_ratio(const cv::Mat& blue);

// The ratio of the flat field that the scanner's cached calibration names,
// cached by the file's path, modification time and size. A failure is
// logged once per file as "calibration: {} cannot be used: {}".
Result<float> blue_field_ratio(const scanners::ScannerUuid& uuid);

// How many times a flat-field file has been read and decoded.
uint64_t blue_field_ratio_reads();

// Gate pulses for the selected scanner and film choice; none when the gate
// cannot be read. `cached` is the selected scanner's cached calibration.
std::optional<LedPulses> gate_pulses_for_choice(const ScanPaneState& pane, const FilmDb& films,
                                                const ScannerTasksState& tasks,
                                                const std::optional<scanners::ScannerUuid>& uuid,
                                                const Calibration* cached);

}  // namespace ostrel::gui
