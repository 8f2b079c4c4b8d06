// A folder a benchmark fills for its run and that nobody looks at
// afterwards: removed with everything in it when the program ends.
#pragma once

#include <filesystem>
#include <system_error>

namespace ostrel::bench {

struct RemovedAtExit {
  std::filesystem::path path;
  ~RemovedAtExit() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace ostrel::bench
