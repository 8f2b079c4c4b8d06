// Runs the built program as a user would and checks its output and status.
#include "support/program_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <array>
#include <cstdio>
#include <string>

namespace {

using ostrel::testing::ProgramRun;

ProgramRun run(const std::string& command) { return ostrel::testing::run_program(command); }

std::string binary() { return OSTREL_BINARY; }

TEST(Executable, SelfCheckPrintsItsLineWhateverFollows) {
  // The OpenCV the program and this test are linked with, whichever that is.
  const std::string expected = fmt::format("ostrel 2.1.0 self-check ok (OpenCV {})\n", cv::getVersionString());
  for (const char* extra : {"", " extra", " extra more"}) {
    // Standard error is dropped, so the exact comparison covers standard output alone.
    ProgramRun r = run(binary() + " __selfcheck" + extra + " 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected);
  }
}

TEST(Executable, LintWorkerErrorsBecomeLineAndStatus) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"__lint-worker", 1, "[linter-worker] missing --input <image>\n"},
      {"__lint-worker --stream", 1, "[linter-worker] --stream needs --out-dir <scan-dir>\n"},
  };
  for (const auto& c : cases) {
    // The shell applies redirections from left to right: standard error first takes over the
    // captured output, then standard output alone goes to /dev/null. In the opposite order both
    // would be discarded and nothing would be left to compare.
    ProgramRun r = run(fmt::format("{} {} 2>&1 >/dev/null", binary(), c.args));
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.output, c.says) << c.args;
  }
}

TEST(Executable, NoDisplayEndsWithAnErrorAndStatusOne) {
  // Both display variables are unset, since either could let a window open on a desktop machine.
  // The shell makes a new, empty home directory for the run.
  ProgramRun r = run(fmt::format("env -u DISPLAY -u WAYLAND_DISPLAY HOME=$(mktemp -d) {} 2>&1", binary()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("ostrel could not start: "), std::string::npos) << r.output;
  // The newline in front requires the error to start a line of its own, after earlier output.
  EXPECT_NE(r.output.find("\nError: "), std::string::npos) << r.output;
}

}  // namespace
