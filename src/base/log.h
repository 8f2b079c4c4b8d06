// The process's one logger. Every module logs through these macros with its
// target ("ostrel::pipeline::stitcher"); a disabled level costs one atomic
// load and no formatting.
//
//   OSTREL_INFO("ostrel::scanners::velket", "scanner {} is {}", id, serial);
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::log {

enum class Level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for off).
std::string_view level_name(Level level);

// The limit for the program's own records; foreign targets pass only at
// ERROR and WARN whatever the limit.
Level max_level();
void set_max_level(Level level);

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one record to every sink. Callers normally use the macros.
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

// Standard error is a sink that is on by default.
void set_stderr_enabled(bool on);

// "{stamp} {LEVEL:<5} {target: }{message}": the target only for records
// whose target's first segment is not "ostrel".
std::string format_line(std::string_view stamp, Level level, std::string_view target, std::string_view message);

// Local time as "%Y-%m-%d %H:%M:%S.mmm".
std::string log_timestamp();

// Outside text (device strings, file names, reply bodies) written into a log
// line: control characters are escaped so that no one can forge a line or
// send terminal escapes.
std::string escape_outside_text(std::string_view text);

}  // namespace ostrel::log

#define OSTREL_LOG_AT(lvl, target, ...)                                                    \
  do {                                                                                      \
    if (::ostrel::log::enabled(lvl, target))                                                \
      ::ostrel::log::write(lvl, target, ::fmt::format(__VA_ARGS__));                        \
  } while (0)

#define OSTREL_ERROR(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::error, target, __VA_ARGS__)
#define OSTREL_WARN(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::warn, target, __VA_ARGS__)
#define OSTREL_INFO(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::info, target, __VA_ARGS__)
#define OSTREL_DEBUG(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::debug, target, __VA_ARGS__)
#define OSTREL_TRACE(target, ...) OSTREL_LOG_AT(::ostrel::log::Level::trace, target, __VA_ARGS__)
