// A first frame measured from outside: a program started afresh, timed from
// just before it is started until it says on standard output that its first
// frame is finished ("first frame finished at {ns} ns", the steady clock,
// which every process on the machine shares). What comes after that line
// (the window's closing) is not counted.
#pragma once

#include "program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::bench {

// The instant the line names; none for any other text.
inline std::optional<std::chrono::steady_clock::time_point> first_frame_instant(std::string_view line) {
  constexpr std::string_view head = "first frame finished at ", tail = " ns";
  if (!line.starts_with(head) || !line.ends_with(tail)) return std::nullopt;
  line.remove_prefix(head.size());
  line.remove_suffix(tail.size());
  long long ns = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), ns);
  if (ec != std::errc() || end != line.data() + line.size() || ns < 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

// Seconds from the start of `args` to its first frame; none when it did not
// start, did not say so within a minute, or said something else.
inline std::optional<double> first_frame_seconds(std::vector<std::string> args, const std::string& home,
                                                 std::vector<std::string> extra_env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = spawn_with_home(std::move(args), home, std::move(extra_env), fds[1]);
  close(fds[1]);
  std::optional<std::chrono::steady_clock::time_point> finished;
  std::string out;
  if (child > 0) {
    pollfd readable{fds[0], POLLIN, 0};
    char buffer[256];
    while (!finished && poll(&readable, 1, 60'000) == 1) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
      for (size_t line_end; !finished && (line_end = out.find('\n')) != std::string::npos; out.erase(0, line_end + 1))
        finished = first_frame_instant(std::string_view(out).substr(0, line_end));
    }
    if (!finished) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(fds[0]);
  if (!finished) return std::nullopt;
  return std::chrono::duration<double>(*finished - start).count();
}

}  // namespace ostrel::bench
