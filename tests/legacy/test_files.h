// Files and environment variables for the tables tests.
#pragma once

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

// Sets (or, with none, unsets) an environment variable for the life of the
// object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ostrel::legacy::testing
