// The frame loop's trim step: the confirmation of a planned trim (checked
// and planned again when Trim is pressed), the run on a thread of its own
// with its progress window, the roll's record and list entry brought up to
// date afterwards, and the window that says how it ended.
#pragma once

#include "base/result.h"
#include "pipeline/scan_file/scan_trim.h"

#include <string>

namespace ostrel::gui {

struct AppState;

// What a trim answers after its thread has ended; the sentence of a
// failure is the cause beneath the trim's own "the scan is unchanged".
std::string trim_failure_text(const Error& error);

// Whole state: a trim waits for the scans and open rolls, and brings the roll list up to date.
void run_trim_steps(AppState& state);

}  // namespace ostrel::gui
