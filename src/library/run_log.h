// The run's log file in the library's "logs" folder: "{run stamp}-ostrel.log",
// opened for appending, headed by one line each time it is opened; opening it
// also thins the folder out to the logs of the 50 newest runs.
#pragma once

#include "base/result.h"
#include "base/file_io.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::library {

struct RunLogFile {
  std::filesystem::path path;
  UniqueFd file;
};

// "# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log, started {}\n".
std::string log_header_line(std::string_view started);

// Opens the run's log file in the current library (library_root).
Result<RunLogFile> open_run_log_file();

// The same in a given library folder: creates "logs", opens the file, writes
// the header and prunes the folder.
Result<RunLogFile> open_run_log_file_in(const std::filesystem::path& library_folder);

// After the library moved or changed: the log file anew in the library's
// current "logs" folder, or standard error only with a warning when it cannot
// be opened. Nothing when logging has not been set up. (close_log_file is in
// base/log.h.)
void reopen_log_file();

}  // namespace ostrel::library
