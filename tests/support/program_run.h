// Runs a shell command line (the built program, as a user would) and
// collects what it writes on standard output and its exit status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// One run of a hidden mode of the built program, standard error kept apart.
struct ModeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// `env` (assignments such as "A=1 B=2", or empty) precedes the program on
// the command line; standard error goes through a file under `err_folder`.
inline ModeRun run_hidden_mode(const std::string& program, const std::string& mode, const std::string& args,
                               const std::filesystem::path& err_folder, const std::string& env = "") {
  const auto err_file = err_folder / fmt::format("{}-stderr-{}", mode, ::getpid());
  const ProgramRun run = run_program(fmt::format("{} {} {} {} 2>{}", env, program, mode, args, err_file.string()));
  ModeRun r{run.status, run.output, {}};
  std::ifstream in(err_file);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  std::filesystem::remove(err_file);
  return r;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace ostrel::testing
