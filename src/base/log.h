// The process's one logger. Every module logs through these macros with its
// target ("ostrel::pipeline::stitcher"); a disabled level costs one atomic
// load and a comparison, and formats nothing.
//
//   OSTREL_INFO("ostrel::scanners::velket", "scanner {} is {}", id, serial);
//
// Until the shell installs the logger (init_logging) lines reach only the
// sinks added with add_sink; afterwards each line goes to standard error and,
// when a log file is open, to that file.
#pragma once

#include "base/panic.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::log {

enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for off).
std::string_view level_name(Level level);

// The limit named by a value of OSTREL_LOG (none: unset): one of the six
// names, whole and ASCII case-insensitive; anything else gives INFO.
Level level_limit_from(const std::optional<std::string>& value);

namespace detail {
// Read without a lock by every call site.
inline std::atomic<int> level_limit{static_cast<int>(Level::info)};
}  // namespace detail

// The limit for the program's own records; foreign targets pass only at
// ERROR and WARN whatever the limit.
Level max_level();
void set_max_level(Level level);

// The call site's test: one load and one comparison.
inline bool passes_limit(Level level) {
  return static_cast<int>(level) <= detail::level_limit.load(std::memory_order_relaxed) && level != Level::off;
}

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one record to every destination. Callers normally use the macros.
void write(Level level, std::string_view target, std::string_view message);

// A sink receives the finished line (without the final newline) and the record.
struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};
using Sink = std::function<void(std::string_view line, const Record& record)>;

// Sinks are kept in order of installation; the returned id removes one.
int add_sink(Sink sink);
void remove_sink(int id);

// Standard error receives lines once the logger is installed; tests and
// benchmarks may switch it off.
void set_stderr_enabled(bool on);

// "{stamp} {LEVEL:<5} {target: }{message}": the target only for records
// whose target's first segment is not "ostrel".
std::string format_line(std::string_view stamp, Level level, std::string_view target, std::string_view message);

// Local time as "%Y-%m-%d %H:%M:%S.mmm" (milliseconds cut, not rounded).
std::string log_timestamp();
std::string format_log_timestamp(std::chrono::system_clock::time_point when);

// Outside text (device strings, file names, reply bodies) written into a log
// line: control characters are escaped so that no one can forge a line or
// send terminal escapes.
std::string escape_outside_text(std::string_view text);

// --- The installed logger and its file slot --------------------------------

// True once install_logger has run; it is never removed.
bool logger_installed();

// Installs the logger, with `file_fd` (an open descriptor the logger takes
// over, or -1) in its file slot. When a logger exists already it stays as it
// is, `file_fd` is closed, and the result is false.
bool install_logger(int file_fd);

// Puts `file_fd` into the slot, closing the file there. When no logger is
// installed the descriptor is closed and nothing else happens.
void replace_log_file(int file_fd);

// Closes the file in the slot; lines keep going to standard error. Nothing
// when no logger is installed.
void close_log_file();

// The descriptor of the file in the slot, or -1: for a crash handler that
// may only call write().
int log_file_descriptor();

// Writes `text` as it is into the file slot only (nothing when it is empty).
void write_to_log_file(std::string_view text);

// "{stamp} ERROR thread '{name}' panicked at {location}: {message}\n".
std::string panic_log_line(std::string_view stamp, const PanicInfo& info);

// Crashes that are not exceptions (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL):
// a handler on an alternate stack writes "{stamp} ERROR thread '{name}'
// panicked at <signal>: {SIGNAME}" into the log file with plain write()
// (no allocation, no lock, no upload), then the signal takes its default
// action. The next start's upload sends that log as a panic.
void install_fatal_signal_log_lines();

// The line that handler writes, built into `buffer` without allocating;
// returns its length. `utc_offset_seconds` turns the clock into local time.
size_t format_signal_panic_line(char* buffer, size_t capacity, int64_t unix_millis, long utc_offset_seconds,
                                const char* thread_name, int signal_number);

// The logging panic hook: writes the panic's line into the log file (only
// there, whatever the level limit) when the logger is installed, then calls
// `previous`, which reports it on standard error.
PanicHook logging_panic_hook(PanicHook previous);

}  // namespace ostrel::log

#define OSTREL_LOG_AT(lvl, target, ...)                                                     \
  do {                                                                                      \
    if (::ostrel::log::passes_limit(lvl) && ::ostrel::log::enabled(lvl, target))            \
      ::ostrel::log::write(lvl, target, ::fmt::format(__VA_ARGS__));                        \
  } while (0)

#define OSTREL_ERROR(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::error, target, __VA_ARGS__)
#define OSTREL_WARN(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::warn, target, __VA_ARGS__)
#define OSTREL_INFO(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::info, target, __VA_ARGS__)
#define OSTREL_DEBUG(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::debug, target, __VA_ARGS__)
#define OSTREL_TRACE(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::trace, target, __VA_ARGS__)
