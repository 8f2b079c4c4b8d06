// A virtual X server of one test's own, named in DISPLAY while the object
// lives. The suite's window tests share one display, where other tests'
// windows appearing and going expose this test's window and make it draw
// frames of its own accord; a test that judges when frames are drawn needs
// a display nobody else uses. Without an Xvfb to start, the shared display
// stays and `ok()` says so.
#pragma once

#include "support/scoped_env.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace ostrel::testing {

class PrivateDisplay {
 public:
  // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
  explicit PrivateDisplay(const char* screen = "1600x1100x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child keeps only the write end, under a number of its own.
      const int out = dup(fds[1]);
      const std::string fd = std::to_string(out);
      // Never reset: a server that resets as its last client leaves closes
      // the connections opened meanwhile.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // Xvfb writes its display number and a newline once it accepts clients.
    std::string number;
    char c = 0;
    for (;;) {
      const ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      stop();
      return;
    }
    display_.emplace("DISPLAY", ":" + number);
  }
  ~PrivateDisplay() {
    display_.reset();
    stop();
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  [[nodiscard]] bool ok() const { return display_.has_value(); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::optional<ScopedEnv> display_;
};

}  // namespace ostrel::testing
