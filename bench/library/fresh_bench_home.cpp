// The library benchmarks export, move and archive rolls as a photographer
// does, and the library keeps a record of that in the home's Ostrel folder
// (the last export folders, for one). So that a run never rewrites the
// records of whoever starts it, the whole program runs in a home of its own,
// made before main and removed after it; a benchmark that needs another
// home still sets its own.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

class FreshBenchHome {
 public:
  FreshBenchHome() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) root_ = temp / ("ostrel-library-bench-home-" + std::to_string(::getpid()));
    if (!ec) fs::remove_all(root_, ec);
    for (const auto& [variable, folder] : variables) {
      if (ec) break;
      fs::create_directories(root_ / folder, ec);
      if (!ec && ::setenv(variable, (root_ / folder).c_str(), 1) != 0) {
        ec = std::error_code(errno, std::generic_category());
      }
    }
    if (ec) {
      std::fprintf(stderr, "The benchmarks could not make a home of their own in %s: %s\n", root_.c_str(),
                   ec.message().c_str());
      std::exit(1);
    }
  }
  ~FreshBenchHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  FreshBenchHome(const FreshBenchHome&) = delete;
  FreshBenchHome& operator=(const FreshBenchHome&) = delete;

 private:
  static constexpr std::pair<const char*, const char*> variables[] = {
      {"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "state"}, {"XDG_CACHE_HOME", "cache"}};
  fs::path root_;
};

const FreshBenchHome fresh_bench_home;

}  // namespace
