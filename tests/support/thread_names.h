// Counts the threads of this process by their kernel names
// (/proc/self/task/*/comm), for tests that check a thread has ended.
#pragma once

#include "base/thread.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace ostrel::testing {

inline int count_threads_named(const std::string& name) {
  const std::string kernel_name = kernel_thread_name(name);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == kernel_name) ++count;
  }
  return count;
}

}  // namespace ostrel::testing
