// The real program opening roll A from its command line, under a virtual X
// server, with HOME on a copy of the fixture library.
#include "open_roll/fixture_library.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Distinct colours in the frame view (left of the side panel): a drawn roll
// shows many, an empty view one or two.
size_t colours_in_frame_view(const RgbaImage& shot) {
  std::set<uint32_t> seen;
  const int x1 = shot.width * 2 / 3;
  for (int y = 0; y < shot.height; y += 2) {
    for (int x = 0; x < x1; x += 2) {
      const uint8_t* p = &shot.pixels[(static_cast<size_t>(y) * shot.width + x) * 4];
      seen.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  return seen.size();
}

TEST(OpenRoll, RollAFromTheCommandLine) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::filesystem::path home = ostrel::testing::use_fixture_copy("OpenRoll.Window");
  const std::filesystem::path roll = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  testing::RunningProgram program(home, {roll.string()});
  ASSERT_TRUE(program.started());
  // The limits only stop a program that never gets there: the line and the
  // drawn roll are waited for, however long a loaded machine takes (within
  // the test's own limit).
  ASSERT_TRUE(program.wait_for_line("graphics: ", Clock::now() + 120s)) << program.seen();

  std::string refused;
  Display* display = testing::open_display(Clock::now() + 60s, &refused);
  ASSERT_NE(display, nullptr) << refused;
  std::optional<RgbaImage> shot;
  size_t colours = 0;
  // Tiles arrive over several frames; the view counts as drawn once it
  // shows the frames' colours and stays so for two grabs.
  size_t steady = 0;
  for (const auto deadline = Clock::now() + 150s; Clock::now() < deadline && steady < 2;
       std::this_thread::sleep_for(500ms)) {
    const Window w = testing::find_window(display, DefaultRootWindow(display), "ostrel", program.pid());
    if (!w) continue;
    shot = testing::grab(display, w);
    const size_t now = shot ? colours_in_frame_view(*shot) : 0;
    steady = now > 64 && now == colours ? steady + 1 : 0;
    colours = now;
  }
  XCloseDisplay(display);
  ASSERT_TRUE(shot) << "the window was never grabbed";
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.OpenRoll.RollAFromTheCommandLine.png", *shot);
  EXPECT_TRUE(written.ok()) << written.error().message;
  EXPECT_GT(colours, 64u) << "the frame view shows no roll";
  EXPECT_FALSE(program.wait_for_line("[viewer] tile error", Clock::now() + 1s)) << program.seen();
  EXPECT_EQ(program.seen().find("[viewer] tile error"), std::string::npos) << program.seen();
}

}  // namespace
}  // namespace ostrel::gui
