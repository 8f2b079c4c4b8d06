// The program's main routine: chooses a mode from the first argument and
// runs it.
#pragma once

#include "gui/services/shell_hooks.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
struct StartupInputs;
}

namespace ostrel::app {

enum class Mode { legacy, autolevels, selfcheck, lint_worker, first_frame, window };

// Only the argument at position 1 chooses, compared whole and case-sensitively.
Mode mode_for(const std::vector<std::string>& args);

// The roll to open at start: position 1 when it does not begin with "__" and
// names a folder whose "image.tiff" is a regular file (links followed).
std::optional<std::string> startup_roll_from(const std::vector<std::string>& args);

// The USB switch: when the library folder holds an entry named "no-raw-io"
// (of any kind, links followed), sets NUSB_NO_RAW_IO=1 for this process and
// logs it. True when it was set.
bool apply_no_raw_io_marker(const std::filesystem::path& library_folder);

// Tells the scanner driver where the library is, so that each scanner's
// firmware log lands in the library's "logs" folder.
void connect_scanner_logs_to_library();

// Everything the program does at its start before it opens its window (the
// library settled, logging, crash reports, the scanner driver told where the
// library is, the log upload started), and what the window starts with.
// `process_entry` runs it for the window mode; a test that opens the
// program's window runs it too, so that it starts as the program does.
gui::StartupInputs start_window_program(const std::vector<std::string>& args);

// What the window asks of the shell: the release manifest's transport and
// the log-sharing answer's store and switch.
gui::ShellHooks window_shell_hooks();

// "ostrel 2.1.0 self-check ok (OpenCV {})\n".
std::string selfcheck_line();

// Runs the chosen mode and returns the process's exit status.
int process_entry(const std::vector<std::string>& args);

}  // namespace ostrel::app
