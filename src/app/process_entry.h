// The program's main routine: chooses a mode from the first argument and
// runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::app {

enum class Mode { legacy, autolevels, selfcheck, lint_worker, window };

// Only the argument at position 1 chooses, compared whole and case-sensitively.
Mode mode_for(const std::vector<std::string>& args);

// The roll to open at start: position 1 when it does not begin with "__" and
// names a folder whose "image.tiff" is a regular file (links followed).
std::optional<std::string> startup_roll_from(const std::vector<std::string>& args);

// "ostrel 2.1.0 self-check ok (OpenCV {})\n".
std::string selfcheck_line();

// Runs the chosen mode and returns the process's exit status.
int process_entry(const std::vector<std::string>& args);

}  // namespace ostrel::app
