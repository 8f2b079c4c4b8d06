// Start Scanning and Calibrate: when the button is enabled, what a press
// does for each film choice, and the status line under the button. A press
// never starts the scan: it queues a StartScan in `pane_actions` (or hands
// the Auto film to the film-base search), which the window's update takes
// after the panels are drawn.
#pragma once

#include "gui/scan/pane/scan_pane_facts.h"
#include "gui/scan/pane/scan_pane_parts.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::gui {

inline constexpr uint32_t scan_limit = 2;
inline constexpr std::string_view no_scanner_selected_text = "No scanner selected";
inline constexpr std::string_view no_slide_exposure_text =
    "This scanner has no calibration to take slide film's exposure from";
inline constexpr std::string_view calibrate_hover_text =
    "This scanner has not been calibrated: its flat field and its sensor's rotation are measured once and kept in "
    "the scanner";
inline constexpr std::string_view not_zeroed_text =
    "Film not zeroed for this scanner. Edit the film and Zero it with clear base in the gate";
inline constexpr std::string_view slow_link_text = "Connect Velket to a USB 3 (5 Gbps) or faster port to scan";

// "No more than {} scan{} at a time" with the limit.
std::string scan_limit_message();

// "This scanner cannot be used: {}." with the list entry's reason.
std::string unusable_scanner_line(std::string_view reason);

// Slide film's exposure for the selected scanner from its cached
// calibration; none without a flat field in it.
std::optional<LedPulses> slide_exposure(const SelectedScannerFacts& facts, bool black_and_white);

// A film of the database is chosen for a selected scanner and one of its
// red, green or blue pulses is 0.
bool film_not_zeroed(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts);

bool start_scanning_enabled(const ScanPaneState& pane, const FilmDb& films, const SelectedScannerFacts& facts);
bool calibrate_enabled(const ScanPaneState& pane, const SelectedScannerFacts& facts);

// The press of Start Scanning: clears the pane's message, then refuses with
// a message, queues one StartScan, or (Auto) leaves the start to the
// film-base search in `pending_auto_base`.
void press_start_scanning(const ScanPaneParts& parts, const SelectedScannerFacts& facts);

// The press of Calibrate: the rotation dialog when the flat field is
// there, else the flat-field dialog without the rotation to follow.
void press_calibrate(ScannerTasksState& tasks, const SelectedScannerFacts& facts);

// Under the button: "The scanner is {}" while the selected scanner is busy,
// else the scan limit while it is reached, else nothing.
std::optional<std::string> start_status_line(const SelectedScannerFacts& facts);

}  // namespace ostrel::gui
