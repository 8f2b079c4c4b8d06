/*
 * Fixes the order of logger setup: the log file is opened before the logger is installed on its
 * descriptor, and its path or failure is logged only once a logger exists to take it.
 */
#include "app/logging.h"

#include "base/environment.h"
#include "base/log.h"
#include "base/panic.h"
#include "library/run_log.h"

#include <optional>
#include <string>

namespace ostrel::app {
namespace {

constexpr const char* logging_log = "ostrel::logging";

}  // namespace

void init_logging(bool with_file) {
  const log::Level limit = log::level_limit_from(env_var("OSTREL_LOG"));
  std::optional<Result<library::RunLogFile>> opened;
  if (with_file) opened.emplace(library::open_run_log_file());

  // The descriptor is released so that `opened`'s destructor does not close it under the logger;
  // -1 means no file.
  const int fd = opened && opened->ok() ? (*opened)->file.release() : -1;
  if (!log::install_logger(fd)) return;
  log::set_max_level(limit);

  if (opened) {
    if (opened->ok()) {
      OSTREL_INFO(logging_log, "log file: {}", log::escape_outside_text((*opened)->path.string()));
    } else {
      OSTREL_WARN(logging_log, "no log file ({:#}); logging to stderr only", opened->error());
    }
  }
  set_panic_hook(log::logging_panic_hook(take_panic_hook()));
}

}  // namespace ostrel::app
