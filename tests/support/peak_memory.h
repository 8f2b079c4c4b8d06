// How much this process's peak resident memory grew over a stretch of code,
// for tests that bound what a step may hold (a hostile header must not make
// its reader reserve what the file does not hold). The kernel's high-water
// mark is reset when the measure starts ("5" written to
// /proc/self/clear_refs) and read from /proc/self/status at the end. Each
// test runs in a process of its own, so nothing else grows it meanwhile.
#pragma once

#include "base/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace ostrel::testing {

class PeakMemoryGrowth {
 public:
  PeakMemoryGrowth() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    reset_ = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0) ::close(fd);
    start_ = status_kib("VmRSS:");
  }

  // False when the high-water mark could not be reset or read: then the
  // measure means nothing, and a test must say so rather than pass.
  [[nodiscard]] bool usable() const { return reset_ && start_.has_value(); }

  // Bytes the peak rose above the resident size at the start.
  [[nodiscard]] uint64_t bytes() const {
    const std::optional<uint64_t> peak = status_kib("VmHWM:");
    if (!peak || !start_ || *peak < *start_) return 0;
    return (*peak - *start_) * 1024;
  }

 private:
  static std::optional<uint64_t> status_kib(std::string_view field) {
    const std::optional<std::string> status = read_whole_file("/proc/self/status");
    if (!status) return std::nullopt;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
    }
    return std::nullopt;
  }

  bool reset_ = false;
  std::optional<uint64_t> start_;
};

}  // namespace ostrel::testing
