// A folder of the benchmark's own under TMPDIR (else /tmp), named after
// what it holds and the process. Every folder handed out is removed with
// all it holds when the program ends, so that a run leaves TMPDIR as it
// found it.
#pragma once

#include "base/environment.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace ostrel {

// The folders handed out in this run, removed when it ends.
class BenchDirs {
 public:
  static BenchDirs& run() {
    static BenchDirs dirs;
    return dirs;
  }
  void keep_until_exit(const std::filesystem::path& dir) {
    const std::lock_guard lock(mutex_);
    dirs_.insert(dir);
  }
  BenchDirs(const BenchDirs&) = delete;
  BenchDirs& operator=(const BenchDirs&) = delete;
  ~BenchDirs() {
    for (const std::filesystem::path& dir : dirs_) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }

 private:
  BenchDirs() = default;
  std::mutex mutex_;
  std::set<std::filesystem::path> dirs_;
};

inline std::filesystem::path bench_dir(const char* what) {
  const auto tmp = env_var("TMPDIR");
  std::filesystem::path dir = (tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp")) /
                              fmt::format("ostrel-{}-bench-{}", what, ::getpid());
  BenchDirs::run().keep_until_exit(dir);
  return dir;
}

// A new empty folder of this run's (what-1, what-2, ...), made at once. On
// a full disk it may not be there, but its path is still one of this run's
// own, never a folder someone else uses.
inline std::filesystem::path fresh_bench_dir(const char* what) {
  static std::atomic<int> made{0};
  const std::string name = fmt::format("{}-{}", what, ++made);
  std::filesystem::path dir = bench_dir(name.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace ostrel
