// The text-editing keys in the real window: key presses sent to the main
// window's X window go through GLFW and the window's ImGui back end to the
// File name template field, as a person's typing does. Nothing here sets
// ImGui's key map or key state; a window that did not hand its keys to its
// text fields leaves the field as it was.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "roll_window.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// GLFW's own X11 access (its native header also wants the RandR headers).
extern "C" Display* glfwGetX11Display();
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// One key of the script: its X key symbol and the GLFW key ImGui knows it
// by, and whether Ctrl is held round it. `then` is the field's text once the
// key is let go.
struct ScriptKey {
  KeySym sym;
  int glfw_key;
  bool ctrl;
  std::string then;
};

ScriptKey letter(char c, std::string then) {
  return {static_cast<KeySym>(XK_a + (c - 'a')), GLFW_KEY_A + (c - 'a'), false, std::move(then)};
}

// Presses and releases keys on the main window's X window, one at a time: a
// key goes down, stays down until a frame has seen it down, and comes up
// before the next goes down, as a person's keys do however slow the frames.
class KeySender {
 public:
  void send(KeySym sym, bool press, unsigned state) {
    Display* d = glfwGetX11Display();
    XKeyEvent e{};
    e.type = press ? KeyPress : KeyRelease;
    e.display = d;
    e.window = glfwGetX11Window(glfwGetCurrentContext());
    e.root = DefaultRootWindow(d);
    e.subwindow = None;
    // Times of their own, rising: GLFW takes a release followed by a press
    // at the same time for the key's auto-repeat and drops the release.
    time_ += 100;
    e.time = time_;
    e.x = e.y = e.x_root = e.y_root = 10;
    e.same_screen = True;
    e.state = state;
    e.keycode = XKeysymToKeycode(d, sym);
    XSendEvent(d, e.window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(d);
  }
  // Once the X server has sent back every event asked for, they wait in the
  // window's queue.
  void sync() { XSync(glfwGetX11Display(), False); }

 private:
  Time time_ = 1000;
};

// What the window's frames saw of the script.
struct ScriptRun {
  bool field_active = false;
  std::vector<std::string> texts;  // the field's text after each key
  RgbaImage last;                  // the window's last frame
  bool stalled = false;            // the script did not get to its end
};

// Runs the program's window on the Export tab, clicks into the File name
// template field with the pointer, then plays the keys through the X server:
// one at a time, or `at_once`, all between two frames as a quick typist's
// keys reach a busy window, when the run records the text once.
ScriptRun play(const std::vector<ScriptKey>& script, AppState*& app_out, std::shared_ptr<AppState>& app,
               bool at_once = false) {
  gui::testing::EditRoll edit(3);
  const StartupInputs inputs = gui::testing::scannerless_inputs();
  ui::WidgetRecorder recorder;
  ScriptRun run;
  KeySender keys;
  enum class Phase { find_field, press, release, wait_active, key_down, key_up, handing_over, done };
  // Frames enough to hand over every key of the script sent at once (a few
  // frames a key); the keys are all in the window's queue before the first.
  const int hand_over_frames = 10 * static_cast<int>(script.size()) + 10;
  int frames_left = 0;
  Phase phase = Phase::find_field;
  size_t next = 0;
  bool sent = false;
  // Each wait is for an event; the deadline only ends a hang.
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + ostrel::testing::hang_limit;
  const auto hung = [&] { return Clock::now() > deadline; };
  ImVec2 field_at(-1, -1);
  bool mouse_down = false;

  // The pointer is put on the field through the toolkit's input hook (the
  // hidden window has no pointer of its own); the keys are not.
  set_frame_hooks(FrameHooks{[&](WindowRole role) {
                               if (role != WindowRole::main) return false;
                               ImGuiIO& io = ImGui::GetIO();
                               // Key repeat counts frames, not the machine's
                               // speed: a key held over a slow frame is not
                               // repeated.
                               io.DeltaTime = 1.0f / 60.0f;
                               if (field_at.x >= 0) io.MousePos = field_at;
                               io.MouseDown[0] = mouse_down;
                               return false;
                             },
                             {}});
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, inputs);
        app_out = app.get();
        app->export_settings = ExportSettings{};
        app->rolls.push_back(std::move(edit.roll));
        app->current_roll = 1;
        app->main_tab = MainTab::Export;
        return WindowCallbacks{
            [&](bool) {
              recorder.clear();
              update(*app);
              ImGuiIO& io = ImGui::GetIO();
              const std::string& text = app->export_settings.file_template;
              switch (phase) {
                case Phase::find_field:
                  if (auto w = recorder.find("file_template")) {
                    field_at = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
                    phase = Phase::press;
                  }
                  break;
                case Phase::press:
                  mouse_down = true;
                  phase = Phase::release;
                  break;
                case Phase::release:
                  mouse_down = false;
                  phase = Phase::wait_active;
                  break;
                case Phase::wait_active:
                  if (!io.WantTextInput) break;
                  run.field_active = true;
                  phase = Phase::key_down;
                  [[fallthrough]];
                case Phase::key_down:
                  if (at_once) {
                    for (const ScriptKey& k : script) {
                      if (k.ctrl) keys.send(XK_Control_L, true, 0);
                      keys.send(k.sym, true, k.ctrl ? ControlMask : 0);
                      keys.send(k.sym, false, k.ctrl ? ControlMask : 0);
                      if (k.ctrl) keys.send(XK_Control_L, false, ControlMask);
                    }
                    keys.sync();
                    frames_left = hand_over_frames;
                    phase = Phase::handing_over;
                    break;
                  }
                  if (!sent) {
                    if (next == script.size()) {
                      phase = Phase::done;
                      break;
                    }
                    const ScriptKey& k = script[next];
                    if (k.ctrl) keys.send(XK_Control_L, true, 0);
                    keys.send(k.sym, true, k.ctrl ? ControlMask : 0);
                    sent = true;
                    deadline = Clock::now() + ostrel::testing::hang_limit;
                  } else if (io.KeysDown[script[next].glfw_key] && io.KeyCtrl == script[next].ctrl) {
                    const ScriptKey& k = script[next];
                    keys.send(k.sym, false, k.ctrl ? ControlMask : 0);
                    if (k.ctrl) keys.send(XK_Control_L, false, ControlMask);
                    deadline = Clock::now() + ostrel::testing::hang_limit;
                    phase = Phase::key_up;
                  }
                  break;
                case Phase::key_up:
                  if (!io.KeysDown[script[next].glfw_key] && !io.KeyCtrl) {
                    run.texts.push_back(text);
                    ++next;
                    sent = false;
                    phase = Phase::key_down;
                  }
                  break;
                case Phase::handing_over:
                  if (--frames_left > 0) break;
                  run.texts.push_back(text);
                  phase = Phase::done;
                  break;
                case Phase::done:
                  break;
              }
            },
            [&] { return phase == Phase::done || hung(); },
            {}};
      },
      WindowRunOptions{.visible = false, .on_last_frame = [&](const RgbaImage& shot) { run.last = shot; }});
  set_frame_hooks({});
  run.stalled = phase != Phase::done;
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : outcome.error().message);
  return run;
}

TEST(TextFieldKeysWindow, TypingCtrlABackspaceAndCtrlZEditTheFileNameTemplate) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string start = ExportSettings{}.file_template;
  const std::vector<ScriptKey> script = {
      {XK_a, GLFW_KEY_A, true, start},  // Ctrl+A selects the template the field holds ...
      letter('a', "a"),                 // ... and the first letter replaces it
      letter('b', "ab"),
      letter('c', "abc"),
      {XK_a, GLFW_KEY_A, true, "abc"},
      letter('x', "x"),
      letter('y', "xy"),
      {XK_BackSpace, GLFW_KEY_BACKSPACE, false, "x"},
      {XK_z, GLFW_KEY_Z, true, "xy"},  // Ctrl+Z undoes the Backspace in the field
  };
  AppState* app = nullptr;
  std::shared_ptr<AppState> keep;
  const ScriptRun run = play(script, app, keep);
  if (run.last.width > 0)
    EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.TextFieldKeysWindow.png", run.last).ok());
  ASSERT_TRUE(run.field_active) << "the click never made the File name template field take the typing";
  EXPECT_FALSE(run.stalled) << "a key sent to the window never reached its frames";
  std::vector<std::string> expected;
  for (const ScriptKey& k : script) expected.push_back(k.then);
  EXPECT_EQ(run.texts, expected) << "the field's text after each key";
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->rolls.size(), 1u);
  const RollSession& roll = app->rolls.front();
  EXPECT_EQ(roll.frames.size(), 3u) << "no frame was removed";
  EXPECT_TRUE(roll.selected.empty()) << "Ctrl+A selected no frame";
  EXPECT_TRUE(roll.undo_stack.empty()) << "no roll edit was made or undone";
}

// The same keys sent all at once, between two of the window's frames: each
// press counts, in order, with the Ctrl it was made with.
TEST(TextFieldKeysWindow, KeysThatAllComeBetweenTwoFramesEachCount) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::vector<ScriptKey> script = {
      {XK_a, GLFW_KEY_A, true, ""},  letter('a', ""), letter('b', ""), letter('c', ""),
      {XK_a, GLFW_KEY_A, true, ""},  letter('x', ""), letter('y', ""), {XK_BackSpace, GLFW_KEY_BACKSPACE, false, ""},
      {XK_z, GLFW_KEY_Z, true, ""},
  };
  AppState* app = nullptr;
  std::shared_ptr<AppState> keep;
  const ScriptRun run = play(script, app, keep, true);
  ASSERT_TRUE(run.field_active) << "the click never made the File name template field take the typing";
  EXPECT_EQ(run.texts, (std::vector<std::string>{"xy"}));
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->rolls.size(), 1u);
  EXPECT_TRUE(app->rolls.front().selected.empty()) << "Ctrl+A selected no frame";
}

}  // namespace
}  // namespace ostrel::gui
