// Files and environment variables for the tables tests.
#pragma once

#include "support/scoped_env.h"

#include "base/file_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::legacy::testing {

// Writes `text` to the file `name` under this area's test output folder
// and returns its path.
inline std::filesystem::path write_test_file(std::string_view name, std::string_view text) {
  const std::filesystem::path path = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / name;
  std::filesystem::create_directories(path.parent_path());
  if (write_whole_file(path, text) != 0) ADD_FAILURE() << "could not write " << path;
  return path;
}

using ostrel::testing::ScopedEnv;

}  // namespace ostrel::legacy::testing
