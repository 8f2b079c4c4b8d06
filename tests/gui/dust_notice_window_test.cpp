// The program as a user starts it with OSTREL_LINTER=1 on a computer
// without OpenVINO: its detection pre-flight fails, and the window says so
// with the reason.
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

TEST(DustNoticeWindow, WithoutOpenVinoTheWindowSaysDetectionIsUnavailable) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::filesystem::path home = std::filesystem::path(OSTREL_TEST_OUT) / "dust_notice_window_home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);

  RunningProgram program(home, {}, {"OSTREL_LINTER=1"});
  ASSERT_TRUE(program.started());
  const auto disabled = program.wait_for_line("[dust] linting disabled for this session: ", Clock::now() + 90s);
  ASSERT_TRUE(disabled) << "no verdict; the program wrote:\n" << program.seen();
  EXPECT_NE(disabled->find("the OpenVINO runtime (2026.2.0) is not installed: none of the "), std::string::npos)
      << *disabled;
  EXPECT_NE(program.seen().find("[dust] pre-flight: "), std::string::npos);

  // The notice is drawn in the frames after the verdict; the picture is
  // for a person to look at (the headless tests check its words).
  std::this_thread::sleep_for(2s);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  std::optional<RgbaImage> shot;
  for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline && !shot; std::this_thread::sleep_for(200ms)) {
    const Window w = find_window(display, DefaultRootWindow(display), "ostrel", program.pid());
    if (w) shot = grab(display, w);
  }
  XCloseDisplay(display);
  ASSERT_TRUE(shot) << "the window was never found";
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.DustNoticeWindow.WithoutOpenVino.png", *shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
}

}  // namespace
}  // namespace ostrel::gui
