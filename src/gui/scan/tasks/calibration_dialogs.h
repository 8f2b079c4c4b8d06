// Calibration from the Scan pane: the flat-field and sensor-rotation
// dialogs, the start of each step as a scanner task, the handling of each
// step's final event, and the notice that asks for the film to be taken
// away after the rotation step.
#pragma once

#include "gui/scan/tasks/scanner_tasks.h"

#include <string>
#include <vector>

namespace ostrel::gui {

using CalibrationRecord = TaskRecord<CalibrationTask, pipeline::ScannerTaskEvent>;

inline constexpr std::string_view flat_field_title = "Flat Field Calibration";
inline constexpr std::string_view rotation_title = "Sensor Rotation Calibration";

// Starts a step for `uuid` after the busy check made at this moment:
// clears the pane's message, refuses a busy scanner with "{} is busy
// ({}).", else starts the task (a thread that cannot start ends as the
// calibration's failure).
void start_calibration(const ScanPaneParts& parts, const scanners::ScannerUuid& uuid, bool rotation,
                       bool then_rotation);

// The final events, in the order they came; a failure is the scanner's
// note or the pane's message `status`.
void handle_calibration_records(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                                std::vector<CalibrationRecord> records);

// The two dialogs and the notice window, each while it is open.
void draw_calibration_windows(const ScanPaneParts& parts);

// Whether the scanner is in the scanner list now (by its key text).
bool scanner_listed(const ScanPaneState& pane, const scanners::ScannerUuid& uuid);

}  // namespace ostrel::gui
