// Collects the log records written while it lives, for tests that check
// what a module logs. Every level passes and standard error stays quiet
// meanwhile; both are put back afterwards.
#pragma once

#include "base/log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() : saved_level_(log::max_level()) {
    log::set_max_level(log::Level::debug);
    log::set_stderr_enabled(false);
    id_ = log::add_sink([this](std::string_view, const log::Record& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() {
    log::remove_sink(id_);
    log::set_stderr_enabled(true);
    log::set_max_level(saved_level_);
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::vector<std::string> messages() const { return matching(""); }

  // Each record as "{LEVEL} {target} {message}".
  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const Line& l : lines()) out.push_back(fmt::format("{} {} {}", log::level_name(l.level), l.target, l.message));
    return out;
  }

  // The same, of one target's records only: threads of a fixture (a USB
  // reader starting up, say) may log at any moment of a test.
  std::vector<std::string> summaries_of(std::string_view target) const {
    std::vector<std::string> out;
    for (const Line& l : lines()) {
      if (l.target == target)
        out.push_back(fmt::format("{} {} {}", log::level_name(l.level), l.target, l.message));
    }
    return out;
  }

  // Messages that contain `part`.
  std::vector<std::string> matching(std::string_view part) const {
    std::vector<std::string> out;
    for (const Line& l : lines()) {
      if (l.message.find(part) != std::string::npos) out.push_back(l.message);
    }
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<Line> lines_;
  int id_ = 0;
  log::Level saved_level_;
};

}  // namespace ostrel::testing
