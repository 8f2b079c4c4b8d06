// The program (or any command) started as a child for the benchmarks that
// measure it from outside, and the CPU time a process has used so far.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::bench {

// Starts `args` with HOME set to `home`, no OSTREL_ variable of ours but
// `extra_env` ("NAME=value"), standard error thrown away and, given
// `stdout_fd`, standard output sent there; -1 when it could not start.
inline pid_t spawn_with_home(std::vector<std::string> args, const std::string& home,
                             std::vector<std::string> extra_env, int stdout_fd = -1) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (!entry.starts_with("HOME=") && !entry.starts_with("OSTREL_")) env_text.push_back(entry);
  }
  env_text.push_back("HOME=" + home);
  for (auto& e : extra_env) env_text.push_back(std::move(e));
  std::vector<char*> env, argv;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// User and system CPU seconds of a process so far, from /proc; -1 when it
// has gone.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) {
      stime = std::stod(f);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace ostrel::bench
