/*
 * Opens the run's log file under a library folder, writes its header straight to the descriptor
 * and hands the open file to the logger. Control runs from reopen_log_file through
 * open_run_log_file, which finds the library root, to open_run_log_file_in. Errors travel back as
 * results until reopen_log_file turns them into a warning.
 */
#include "library/run_log.h"

#include "base/log.h"
#include "base/log_files.h"
#include "base/version.h"
#include "library/file_errors.h"
#include "library/location.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

namespace ostrel::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* target = "ostrel::logging";

}  // namespace

std::string log_header_line(std::string_view started) {
  return fmt::format("# ostrel {} ({}, {} {}) log, started {}\n", program_version, build_description, "linux", "x86_64",
                     started);
}

Result<RunLogFile> open_run_log_file_in(const fs::path& library_folder) {
  const fs::path folder = library_folder / "logs";
  OSTREL_TRY(create_folder(folder));

  RunLogFile log{folder / app_log_file_name(run_stamp()), UniqueFd()};
  auto opened = open_regular_for_writing(log.path, O_WRONLY | O_APPEND | O_CREAT);
  if (!opened.ok()) {
    // Zero is no errno, so a message built from it could not name a cause; these three values get
    // their text from file_write_open_error instead.
    if (opened.error() == ELOOP || opened.error() == FILE_HAS_ANOTHER_NAME || opened.error() == 0)
      return fail(file_write_open_error(log.path, opened.error()));
    return fail(path_error(fmt::format("cannot open {}", log.path.string()), opened.error()));
  }
  log.file = std::move(opened.value().fd);

  // The header goes into the file only, each time the file is opened.
  if (const int err = write_all(log.file.get(), log_header_line(header_timestamp())))
    return fail(path_error(fmt::format("cannot write {}", log.path.string()), err));
  // Comes last, so a run that cannot open or head its own log leaves the older ones alone.
  prune_log_folder(folder);
  return log;
}

Result<RunLogFile> open_run_log_file() {
  auto root = library_root();
  if (!root.ok()) return fail(std::move(root).error().error);
  return open_run_log_file_in(root.value());
}

void reopen_log_file() {
  if (!log::logger_installed()) return;
  auto opened = open_run_log_file();
  if (!opened.ok()) {
    // Closed before the warning is logged, so the warning does not end up in the previous
    // library's file.
    log::close_log_file();
    OSTREL_WARN(target, "no log file ({:#}); logging to stderr only", opened.error());
    return;
  }
  // The logger takes the bare descriptor; without release it would be closed when `opened` goes
  // out of scope.
  log::replace_log_file(opened->file.release());
  OSTREL_INFO(target, "log file: {}", log::escape_outside_text(opened->path.string()));
}

}  // namespace ostrel::library
