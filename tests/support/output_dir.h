// A folder of a test's own under the test output, emptied first.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel::testing {

// <test output>/<area_folder>/<name>, made anew: whatever an earlier run
// left there is gone.
inline std::filesystem::path fresh_output_dir(const std::string& area_folder, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_TEST_OUT) / area_folder / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace ostrel::testing
