// A disk that takes no more: no file of the process may grow past `bytes`
// while the limit stands, and a write past it fails with EFBIG, which the
// program reads as a full disk. The limit and the signal's handling come
// back at end() or at the scope's end.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace ostrel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { end(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  void end() {
    if (ended_) return;
    ended_ = true;
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool ended_ = false;
};

}  // namespace ostrel::testing
