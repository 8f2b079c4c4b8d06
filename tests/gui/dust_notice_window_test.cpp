// The program as a user starts it with OSTREL_LINTER=1 on a computer
// without OpenVINO: its detection pre-flight fails, and the window says so
// with the reason.
#include "program_shot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::fresh_program_home;
using testing::grab_program_window;
using testing::RunningProgram;

TEST(DustNoticeWindow, WithoutOpenVinoTheWindowSaysDetectionIsUnavailable) {
  using namespace std::chrono_literals;
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  RunningProgram program(fresh_program_home("dust_notice_window_home"), {}, {"OSTREL_LINTER=1"});
  ASSERT_TRUE(program.started());
  const auto disabled =
      program.wait_for_line("[dust] linting disabled for this session: ", std::chrono::steady_clock::now() + 90s);
  ASSERT_TRUE(disabled) << "no verdict; the program wrote:\n" << program.seen();
  EXPECT_NE(disabled->find("the OpenVINO runtime (2026.2.0) is not installed: none of the "), std::string::npos)
      << *disabled;
  EXPECT_NE(program.seen().find("[dust] pre-flight: "), std::string::npos);

  // The notice is drawn in the frames after the verdict; the picture is
  // for a person to look at (the headless tests check its words).
  std::this_thread::sleep_for(2s);
  const auto taken = grab_program_window(program, 30s, 200ms, [](const RgbaImage&) { return FrameCheck{true, ""}; });
  ASSERT_TRUE(taken.shot) << taken.check.why;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.DustNoticeWindow.WithoutOpenVino.png", *taken.shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
}

}  // namespace
}  // namespace ostrel::gui
