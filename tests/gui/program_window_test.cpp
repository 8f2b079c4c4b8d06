// The program as a user starts it, under a virtual X server: its window must
// open and show the tabs and the empty frame view.
#include "program_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ostrel::gui {
namespace {

using testing::fresh_program_home;
using testing::grab_program_window;
using testing::RunningProgram;

TEST(ProgramWindow, ShowsTheTabsAndAnEmptyFrameView) {
  using namespace std::chrono_literals;
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  RunningProgram program(fresh_program_home("program_window_home"));
  ASSERT_TRUE(program.started());
  // The line and the drawn window are waited for, however long a loaded
  // machine with software rendering takes: the limits (which fit the test's
  // own) only stop a program that never gets there, or has ended.
  const auto graphics = program.wait_for_line("graphics: ", std::chrono::steady_clock::now() + 120s);
  ASSERT_TRUE(graphics) << "no graphics line; the program wrote:\n" << program.seen();
  EXPECT_NE(graphics->find("), OpenGL "), std::string::npos) << *graphics;

  const auto taken = grab_program_window(program, 120s, 100ms, check_main_window_frame);
  if (taken.shot) {
    const auto written =
        write_png(std::string(OSTREL_TEST_OUT) + "/gui.ProgramWindow.ShowsTheTabsAndAnEmptyFrameView.png", *taken.shot);
    EXPECT_TRUE(written.ok()) << written.error().message;
  }
  EXPECT_TRUE(taken.check.ok) << taken.check.why;
}

}  // namespace
}  // namespace ostrel::gui
