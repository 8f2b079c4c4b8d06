// The main window under a virtual X server: opens, renders, closes.
#include "gui/platform/window.h"
#include "frame_check.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "support/log_capture.h"
#include "support/private_display.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's own X11 access (its native header also wants the RandR headers,
// which the build does not need otherwise).
extern "C" Display* glfwGetX11Display();
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::gui {
namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

TEST(Window, BuiltInIconDecodes) {
  const RgbaImage icon = builtin_icon();
  EXPECT_EQ(icon.width, 64);
  EXPECT_EQ(icon.height, 64);
  ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
  EXPECT_EQ(icon.pixels[3], 0) << "the corner is transparent";
  EXPECT_EQ(icon.pixels[(32 * 64 + 32) * 4 + 3], 255) << "the centre is opaque";
}

TEST(Window, FirstFramesShowTheTabsAndAnEmptyFrameView) {
  if (!have_display()) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("window_first_frames");
  library::reset_library_location_cache();
  ostrel::testing::LogCapture log;
  ui::WidgetRecorder recorder;
  RgbaImage last;
  int updates = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        WindowCallbacks app = make_main_window(StartupInputs{})(context);
        app.update = [inner = app.update, &updates, &recorder](bool close_requested) {
          ++updates;
          recorder.clear();
          inner(close_requested);
        };
        return app;
      },
      WindowRunOptions{.visible = false, .max_frames = 4, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(updates, 4);
  const auto written =
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.Window.FirstFramesShowTheTabsAndAnEmptyFrameView.png", last);
  EXPECT_TRUE(written.ok()) << written.error().message;

  const auto graphics = log.matching("graphics: ");
  ASSERT_EQ(graphics.size(), 1u);
  EXPECT_NE(graphics[0].find("), OpenGL "), std::string::npos) << graphics[0];
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);

  // The tabs drawn lie where the picture is checked.
  for (const char* label : {"⏺ Scan", "⚙ Processing", "⬆ Export"}) {
    auto w = recorder.find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_TRUE(tab_row().contains(w->min.x, w->min.y) && tab_row().contains(w->max.x - 1, w->max.y - 1)) << label;
  }
  const FrameCheck check = check_main_window_frame(last);
  EXPECT_TRUE(check.ok) << check.why;
}

TEST(Window, ACloseRequestEndsTheLoop) {
  if (!have_display()) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("window_close_request");
  library::reset_library_location_cache();
  int updates = 0;
  bool exit_ran = false;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        WindowCallbacks app = make_main_window(StartupInputs{})(context);
        app.update = [inner = app.update, &updates](bool) { inner(++updates == 2); };
        app.on_exit = [&exit_ran] { exit_ran = true; };
        return app;
      },
      WindowRunOptions{.visible = false, .max_frames = 50});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(updates, 2);
  EXPECT_TRUE(exit_ran);
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

TEST(Window, TheFirstFrameCheckRefusesBlankAndGarbledFrames) {
  RgbaImage fill{1500, 1000, std::vector<uint8_t>(1500u * 1000u * 4u)};
  for (size_t i = 0; i < fill.pixels.size(); i += 4) fill.pixels[i] = fill.pixels[i + 1] = fill.pixels[i + 2] = 27;
  EXPECT_FALSE(check_main_window_frame(fill).ok) << "the window's fill alone";
  RgbaImage black = fill;
  std::fill(black.pixels.begin(), black.pixels.end(), 0);
  EXPECT_FALSE(check_main_window_frame(black).ok);
  RgbaImage noise = fill;
  uint32_t seed = 12345;
  for (auto& p : noise.pixels) p = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  EXPECT_FALSE(check_main_window_frame(noise).ok);
  EXPECT_FALSE(check_main_window_frame(RgbaImage{}).ok);
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

TEST(Window, TheDisconnectNoticeDimsTheWindowBehindIt) {
  if (!have_display()) GTEST_SKIP() << "no display";
  ostrel::testing::TempHome home("window_disconnect_notice");
  library::reset_library_location_cache();
  ui::WidgetRecorder recorder;
  RgbaImage last;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        state->scanner_disconnected_text = "Velket 135 (serial 0042) was unplugged.";
        return WindowCallbacks{[state, &recorder](bool) {
                                 recorder.clear();
                                 update(*state);
                               },
                               [] { return false; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 12, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  const auto written =
      write_png(std::string(OSTREL_TEST_OUT) + "/gui.Window.TheDisconnectNoticeDimsTheWindowBehindIt.png", last);
  EXPECT_TRUE(written.ok());
  ASSERT_EQ(last.pixels.size(), 1500u * 1000u * 4u);

  auto ok = recorder.find("OK");
  auto heading = recorder.find("Scanner disconnected");
  ASSERT_TRUE(ok && heading);
  // The notice's content runs from its heading's left edge to its OK at
  // the right edge.
  EXPECT_NEAR((heading->min.x + ok->max.x) / 2, 750.0f, 1.0f) << "the notice is centred";
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &last.pixels[(static_cast<size_t>(y) * 1500 + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Behind the modal the window is dimmed: lighter than its fill of 27. The
  // dimming fades in with the frames' own time, so how far it has come after
  // a dozen frames depends on the machine; clearly above the fill is enough.
  for (auto [x, y] : {std::pair{60, 60}, std::pair{1400, 900}}) {
    const auto c = pixel(x, y);
    EXPECT_GT(c[0], 35) << x << "," << y;
    EXPECT_EQ(c[0], c[2]) << "a grey dimming";
  }
  // The notice itself is darker than the dimmed window, with its text on it.
  const auto inside = pixel(static_cast<int>(ok->min.x) - 4, static_cast<int>(ok->min.y) - 30);
  EXPECT_LT(inside[0], 40);
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// Polls `done` for up to twenty seconds: long enough for a loaded machine,
// and it returns as soon as `done` holds.
bool within_twenty_seconds(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(Window, AnIdleWindowSleepsUntilARepaintOrItsDeadline) {
  // Frames drawn because another test's window exposed this one would be
  // taken for an early timed repaint.
  const ostrel::testing::PrivateDisplay own_display;
  if (!have_display()) GTEST_SKIP() << "no display";
  using Clock = std::chrono::steady_clock;
  std::mutex times_mutex;
  std::vector<Clock::time_point> frame_times;  // one entry per drawn frame
  std::atomic<bool> asleep{false};              // set when the loop waits, cleared by a frame
  auto frames = [&] {
    std::lock_guard lock(times_mutex);
    return static_cast<int>(frame_times.size());
  };
  auto frame_time = [&](int index) {
    std::lock_guard lock(times_mutex);
    return frame_times.at(static_cast<std::size_t>(index));
  };
  // Waits until the loop has gone to sleep with no frame after it. A woken
  // window may draw a follow-up frame or two, and on a loaded machine with
  // software drawing one frame can take longer than any fixed pause; those
  // must not be taken for the timed repaint. The window system's own first
  // events may come late, so the sleep must also last a while.
  auto settle = [&] {
    within_twenty_seconds([&] {
      if (!asleep) return false;
      const int before = frames();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return asleep && frames() == before;
    });
  };
  std::atomic<bool> quit{false};
  std::thread driver;
  std::atomic<bool> idle_stayed_idle{false}, woke_on_request{false}, woke_at_deadline{false};
  Clock::duration deadline_wait{};
  constexpr auto deadline = std::chrono::milliseconds(600);
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        driver = std::thread([&, h = context.repaint] {
          settle();  // the first frames and the window's own events
          const int settled = frames();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          idle_stayed_idle = frames() == settled;
          h();
          woke_on_request = within_twenty_seconds([&] { return frames() > settled; });
          settle();
          const int before_deadline = frames();
          const auto armed = Clock::now();
          h.after(deadline);
          woke_at_deadline = within_twenty_seconds([&] { return frames() > before_deadline; });
          // Judged by when the frame was drawn, not by when this thread looked:
          // a late frame on a busy machine is fine, an early one is the fault.
          if (woke_at_deadline) deadline_wait = frame_time(before_deadline) - armed;
          quit = true;
          h();
        });
        return WindowCallbacks{[&](bool) {
                                 asleep = false;
                                 std::lock_guard lock(times_mutex);
                                 frame_times.push_back(Clock::now());
                               },
                               [&quit] { return quit.load(); },
                               {}};
      },
      WindowRunOptions{.visible = true, .on_sleep = [&] { asleep = true; }});
  driver.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(idle_stayed_idle) << "frames were drawn with nothing to do";
  EXPECT_TRUE(woke_on_request);
  // A poll timeout rounded to whole milliseconds may wake a hair early.
  EXPECT_GE(deadline_wait, deadline - std::chrono::milliseconds(5)) << "the timed repaint came early";
  EXPECT_TRUE(woke_at_deadline);
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// A screen that asks for a frame every frame (a held film arrow, a live
// picture) still sees the window's input: a button pressed on the window
// reaches the frames that follow.
TEST(Window, InputReachesAWindowThatRepaintsEveryFrame) {
  const ostrel::testing::PrivateDisplay own_display;
  if (!have_display()) GTEST_SKIP() << "no display";
  constexpr int pressed_at = 10;
  int frames = 0;
  std::optional<int> seen_at;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        return WindowCallbacks{[&, repaint = context.repaint](bool) {
                                 ++frames;
                                 if (frames == pressed_at) {
                                   Display* d = glfwGetX11Display();
                                   XButtonEvent e{};
                                   e.type = ButtonPress;
                                   e.display = d;
                                   e.window = glfwGetX11Window(glfwGetCurrentContext());
                                   e.root = DefaultRootWindow(d);
                                   e.same_screen = True;
                                   e.button = Button1;
                                   e.x = e.y = 20;
                                   XSendEvent(d, e.window, True, ButtonPressMask, reinterpret_cast<XEvent*>(&e));
                                   XFlush(d);
                                 }
                                 if (frames > pressed_at && !seen_at && ImGui::GetIO().MouseDown[0]) seen_at = frames;
                                 repaint();
                               },
                               [&] { return seen_at.has_value(); },
                               {}};
      },
      WindowRunOptions{.visible = true, .max_frames = 2000});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(seen_at) << "the press never reached the frames, of " << frames;
}

}  // namespace
}  // namespace ostrel::gui

namespace ostrel::gui {
namespace {

// On a 1366 x 768 screen the main window opens within the screen, its
// title bar and frame with it.
TEST(Window, TheMainWindowFitsASmallScreen) {
  const ostrel::testing::PrivateDisplay small("1366x768x24");
  if (!small.ok()) GTEST_SKIP() << "no Xvfb for a screen of its own";
  int width = 0, height = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext&) {
        return WindowCallbacks{[&](bool) { glfwGetWindowSize(glfwGetCurrentContext(), &width, &height); },
                               [&] { return width > 0; },
                               {}};
      },
      WindowRunOptions{.visible = true, .max_frames = 50});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_LE(width, 1366 - 48);
  EXPECT_LE(height, 768 - 48);
  EXPECT_GE(height, 600) << "no smaller than the screen asks";
}

}  // namespace
}  // namespace ostrel::gui
