// The program as a user starts it, under a virtual X server: its window must
// open and show the tabs and the empty frame view.
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::find_window;
using testing::grab;
using testing::RunningProgram;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ProgramWindow, ShowsTheTabsAndAnEmptyFrameView) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::filesystem::path home = std::filesystem::path(OSTREL_TEST_OUT) / "program_window_home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);

  RunningProgram program(home);
  ASSERT_TRUE(program.started());
  // The line and the drawn window are waited for, however long a loaded
  // machine with software rendering takes: the limits (which fit the test's
  // own) only stop a program that never gets there, or has ended.
  const auto graphics = program.wait_for_line("graphics: ", Clock::now() + 120s);
  ASSERT_TRUE(graphics) << "no graphics line; the program wrote:\n" << program.seen();
  EXPECT_NE(graphics->find("), OpenGL "), std::string::npos) << *graphics;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  FrameCheck check{false, "the window was never found"};
  std::optional<RgbaImage> shot;
  for (const auto deadline = Clock::now() + 120s; Clock::now() < deadline && !check.ok;
       std::this_thread::sleep_for(100ms)) {
    const Window w = find_window(display, DefaultRootWindow(display), "ostrel", program.pid());
    if (!w) continue;
    shot = grab(display, w);
    check = shot ? check_main_window_frame(*shot) : FrameCheck{false, "the window is not viewable"};
  }
  XCloseDisplay(display);
  if (shot) {
    const auto written =
        write_png(std::string(OSTREL_TEST_OUT) + "/gui.ProgramWindow.ShowsTheTabsAndAnEmptyFrameView.png", *shot);
    EXPECT_TRUE(written.ok()) << written.error().message;
  }
  EXPECT_TRUE(check.ok) << check.why;
}

}  // namespace
}  // namespace ostrel::gui
