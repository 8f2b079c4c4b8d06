// The automatic film base from the Scan pane: Start Scanning with the Auto
// film starts the search as a scanner task; its final event queues the
// scan, parks an undecided base for "What film is this?", or leaves a note.
#pragma once

#include "gui/scan/tasks/scanner_tasks.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

using AutoBaseRecord = TaskRecord<AutoBaseTask, pipeline::AutobaseEvent>;

// Busy check ("The scanner is busy ({})."), then the notes cleared, a
// pending question dropped and the search started with the press's context.
void start_auto_film_base(const ScanPaneParts& parts, AutoBaseStart context);

// A found base queues its scan in the pane's `pane_actions` (or waits in
// `ambiguous_base`); anything else is the scanner's note or `status`.
void handle_auto_base_records(ScanPaneState& pane, ScannerTasksState& tasks, std::optional<std::string>& status,
                              std::vector<AutoBaseRecord> records);

// "No clear film base in {}{}. Zero this film by hand: Film, New…".
std::string no_base_message(const pipeline::AutoBaseNotFound& result);

// The scan request for a found base and the press that started the search,
// with the film process it is scanned as; none for slide processes ("e6",
// "bw-reversal"), which have no film base to search.
std::optional<ScanRequest> scanner_task_result_take(const AutoBaseStart& context, const pipeline::AutoBaseFound& found,
                                                    FilmProcess process);

// "What film is this?" while a base waits for the answer.
void draw_film_type_question(ScanPaneState& pane, ScannerTasksState& tasks);

}  // namespace ostrel::gui
