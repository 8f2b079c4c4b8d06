// Folders a test writes under the test output that are worth a look only
// when it fails: a scan's home holds gigabytes, and a whole run of the suite
// would otherwise fill the disk. Each folder named here is removed once its
// test has ended, passed; a failing test's folders are kept.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::testing {

namespace detail {

class PassedTestCleanup : public ::testing::EmptyTestEventListener {
 public:
  void add(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    std::vector<std::filesystem::path> folders;
    {
      std::lock_guard lock(mutex_);
      folders.swap(folders_);
    }
    if (test.result() == nullptr || test.result()->Failed()) return;
    for (const auto& folder : folders) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

// The listener is handed to the test runner, which owns it from then on.
inline PassedTestCleanup& passed_test_cleanup() {
  static PassedTestCleanup* const cleanup = [] {
    auto* made = new PassedTestCleanup;
    ::testing::UnitTest::GetInstance()->listeners().Append(made);
    return made;
  }();
  return *cleanup;
}

}  // namespace detail

// Removes `folder` when the running test ends and has passed. Outside a test
// (a suite's set-up) the folder is left alone.
inline void remove_after_passing(std::filesystem::path folder) {
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;
  detail::passed_test_cleanup().add(std::move(folder));
}

}  // namespace ostrel::testing
