// The desktop's own time of each key press in the real window: key events
// stamped by the X server go through the window's GLFW key callback, which
// hands each press its own stamp. Two bursts of D a second apart by their
// stamps, queued before the window reads any, are two undo steps however
// quickly the window then takes them; were each press given the time the
// callback ran, all of them would fall within one burst.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "roll_window.h"
#include "support/hang_guard.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's own X11 access.
extern "C" Display* glfwGetX11Display();
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace ostrel::gui {
namespace {

// A key event to the main window's X window, with the server time given.
void send_key(KeySym sym, bool press, unsigned state, Time at) {
  Display* d = glfwGetX11Display();
  XKeyEvent e{};
  e.type = press ? KeyPress : KeyRelease;
  e.display = d;
  e.window = glfwGetX11Window(glfwGetCurrentContext());
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = at;
  e.x = e.y = e.x_root = e.y_root = 10;
  e.same_screen = True;
  e.state = state;
  e.keycode = XKeysymToKeycode(d, sym);
  XSendEvent(d, e.window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
}

// Five taps of D 60 ms apart from `from`, each let go 20 ms after it went
// down (a release and a press at one time would read as a repeat).
void burst_of_d(Time from) {
  for (Time i = 0; i < 5; ++i) {
    send_key(XK_d, true, 0, from + i * 60);
    send_key(XK_d, false, 0, from + i * 60 + 20);
  }
}

float density(const AppState& app) {
  const RollSession& roll = app.rolls.front();
  const auto c = roll.frame_corrections.find(2);
  return c == roll.frame_corrections.end() ? 0.0f : c->second.d;
}

TEST(KeyTimesWindow, BurstsASecondApartByTheirStampsAreTwoUndoSteps) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  gui::testing::EditRoll edit(3);
  const StartupInputs inputs = gui::testing::scannerless_inputs();
  std::shared_ptr<AppState> app;
  enum class Phase { start, grading, graded, undoing, done };
  Phase phase = Phase::start;
  int settle_frames = 3;  // the first frames lay out the windows
  float graded = 0.0f;
  std::optional<float> after_undo;
  using Clock = std::chrono::steady_clock;
  // Each wait is for an event; the deadline only ends a hang.
  Clock::time_point deadline = Clock::now() + ostrel::testing::hang_limit;
  // Key repeat counts frames, not the machine's speed.
  set_frame_hooks(FrameHooks{[&](WindowRole) {
                               ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
                               return false;
                             },
                             {}});
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, inputs);
        edit.roll.selected = {2};
        app->rolls.push_back(std::move(edit.roll));
        app->current_roll = 1;
        app->main_tab = MainTab::Processing;
        return WindowCallbacks{[&](bool) {
                                 update(*app);
                                 switch (phase) {
                                   case Phase::start:
                                     if (--settle_frames > 0) break;
                                     // Both bursts wait in the queue before
                                     // the window reads the first.
                                     burst_of_d(100'000);
                                     burst_of_d(101'300);
                                     XSync(glfwGetX11Display(), False);
                                     phase = Phase::grading;
                                     break;
                                   case Phase::grading:
                                     if (density(*app) < 10.0f - 1e-4f) break;
                                     graded = density(*app);
                                     phase = Phase::graded;
                                     break;
                                   case Phase::graded:
                                     send_key(XK_Control_L, true, 0, 110'000);
                                     send_key(XK_z, true, ControlMask, 110'050);
                                     send_key(XK_z, false, ControlMask, 110'100);
                                     send_key(XK_Control_L, false, ControlMask, 110'150);
                                     XSync(glfwGetX11Display(), False);
                                     phase = Phase::undoing;
                                     break;
                                   case Phase::undoing:
                                     if (density(*app) > graded - 1e-4f) break;
                                     after_undo = density(*app);
                                     phase = Phase::done;
                                     break;
                                   case Phase::done: break;
                                 }
                               },
                               [&] { return phase == Phase::done || Clock::now() > deadline; },
                               {}};
      },
      WindowRunOptions{.visible = false});
  set_frame_hooks({});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_NE(phase, Phase::start) << "the window never drew its first frames";
  ASSERT_NEAR(graded, 10.0f, 1e-4f) << "each of the ten presses graded frame 2 once";
  ASSERT_TRUE(after_undo) << "Ctrl+Z never reached the roll";
  EXPECT_NEAR(*after_undo, 5.0f, 1e-4f) << "one Ctrl+Z takes back the second burst only";
}

}  // namespace
}  // namespace ostrel::gui
