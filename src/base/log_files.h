// The files of the library's "logs" folder: the run's stamp that names them,
// how a name is recognised, and which files the thinning-out removes.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The run's stamp, "%Y%m%d-%H%M%S" in local time, taken at its first use and
// the same for every later use in the process (app log, firmware logs, upload).
const std::string& run_stamp();
std::string format_run_stamp(std::time_t when);

// Local time now as "%Y-%m-%d %H:%M:%S%z": the start time in the header
// line of the run's log file and of each scanner's firmware log.
std::string header_timestamp();

// "{stamp}-ostrel.log".
std::string app_log_file_name(std::string_view stamp);

enum class LogFileKind {
  app,       // "{stamp}-ostrel.log"
  firmware,  // "{stamp}-velket-{anything}.log"
};

struct LogFileName {
  std::string stamp;  // the name's first 15 bytes
  LogFileKind kind;
  friend bool operator==(const LogFileName&, const LogFileName&) = default;
};

// Tells whether a file name is one of this program's logs, and which kind.
std::optional<LogFileName> classify_log_file_name(std::string_view name);

struct LogFileEntry {
  std::string stamp;
  LogFileKind kind;
  std::filesystem::path path;
};

// The entries of `folder` whose names are logs; entries that cannot be read
// and names that are not UTF-8 are skipped, and an unreadable folder gives none.
std::vector<LogFileEntry> list_log_files(const std::filesystem::path& folder);

// How many runs keep their logs.
inline constexpr size_t kept_log_runs = 50;

// The entries that thinning out removes: every log, app or firmware, whose
// stamp is older than the `keep`-th newest distinct stamp of the app logs.
std::vector<std::filesystem::path> log_files_to_prune(const std::vector<LogFileEntry>& entries,
                                                      size_t keep = kept_log_runs);

// Deletes what log_files_to_prune names in `folder`; every failure is ignored.
void prune_log_folder(const std::filesystem::path& folder);

}  // namespace ostrel
