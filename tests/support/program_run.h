// Runs a shell command line (the built program, as a user would) and
// collects what it writes on standard output and its exit status.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace ostrel::testing {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // standard output (redirect 2>&1 in the command for both)
};

inline ProgramRun run_program(const std::string& command) {
  ProgramRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.output.append(buf.data(), n);
  const int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

}  // namespace ostrel::testing
