// Tests for suite.FreshHome to run: each prints where its variables point and
// whether the folder holds anything (what an earlier test left there), leaves
// a file in each, and fails when FRESH_HOME_PROBE_FAIL is set.
#include "support/fresh_home.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

void leave_files_and_report() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  for (const ostrel::testing::FreshHomeVariable& variable : ostrel::testing::fresh_home_variables) {
    const char* value = std::getenv(variable.name);
    ASSERT_NE(value, nullptr) << variable.name;
    const std::filesystem::path folder = value;
    std::printf("%s.%s %s=%s %s\n", test->test_suite_name(), test->name(), variable.name, value,
                std::filesystem::is_empty(folder) ? "empty" : "holds");
    std::ofstream(folder / "left") << "from the probe\n";
  }
  EXPECT_EQ(std::getenv("FRESH_HOME_PROBE_FAIL"), nullptr) << "failing as asked";
}

TEST(Probe, First) { leave_files_and_report(); }
TEST(Probe, Second) { leave_files_and_report(); }
TEST(FailingProbe, First) { leave_files_and_report(); }
TEST(FailingProbe, Second) { leave_files_and_report(); }

}  // namespace
