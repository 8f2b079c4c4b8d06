// A fresh, empty home folder under the test output for one test, with HOME
// pointing at it while the object lives; removed once the test has passed.
#pragma once

#include "support/passed_test_cleanup.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel::testing {

class TempHome {
 public:
  explicit TempHome(const std::string& name) : path_(std::filesystem::path(OSTREL_TEST_OUT) / name) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    env_.set("HOME", path_.string());
    remove_after_passing(path_);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  ScopedEnv env_;
};

// The name of the running test, for folders of its own.
inline std::string current_test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

}  // namespace ostrel::testing
