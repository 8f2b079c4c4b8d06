// A person at the program's windows, for tests that go through a whole
// journey: the window loop runs on the test's main thread as the program
// runs it, and a script on a thread of its own looks at what each frame drew
// (the widget recorder's labels, the pixels) and moves the pointer, presses
// the button and types, one frame at a time, through the window's frame
// hooks. Every wait is for something the window shows; its limit only keeps
// a broken build from hanging.
#pragma once

#include "gui/platform/window.h"
#include "gui/widgets/ui.h"

#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::e2e {

using gui::WindowRole;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the person does to a window during one frame.
struct FrameInput {
  ImVec2 pointer{-FLT_MAX, -FLT_MAX};
  bool button = false;
  bool shift = false;
  std::string typed;
  bool close = false;  // the window's close button
  int key = -1;        // a key held down (GLFW code), with Ctrl when `ctrl`
  bool ctrl = false;
};

class WindowPerson {
 public:
  WindowPerson() {
    gui::set_frame_hooks(
        {[this](WindowRole role) { return before(role); },
         [this](WindowRole role, const std::function<gui::RgbaImage()>& pixels) { after(role, pixels); }});
  }
  ~WindowPerson() { gui::set_frame_hooks({}); }
  WindowPerson(const WindowPerson&) = delete;
  WindowPerson& operator=(const WindowPerson&) = delete;

  // ---- the window's side (interface thread) ----

  // Called once the loop has ended: every wait then gives up at once.
  void loop_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void loop_started() {
    std::lock_guard lock(mutex_);
    ended_ = false;
  }

  // ---- the script's side ----

  // The widgets of the last whole frame of a window.
  std::vector<gui::ui::RecordedWidget> widgets(WindowRole role = WindowRole::main) {
    std::lock_guard lock(mutex_);
    return side(role).widgets;
  }

  // The widget with this label once a frame draws it (enabled, when asked),
  // waiting at most `limit`.
  std::optional<gui::ui::RecordedWidget> wait_for(std::string_view label, Clock::duration limit = 60s,
                                                  WindowRole role = WindowRole::main, bool enabled = false) {
    std::optional<gui::ui::RecordedWidget> found;
    wait_until(
        [&] {
          found = find_in(side(role).widgets, label, false);
          return found && (!enabled || found->enabled);
        },
        limit);
    return found && (!enabled || found->enabled) ? found : std::nullopt;
  }
  // The first widget whose label starts with `prefix`.
  std::optional<gui::ui::RecordedWidget> wait_for_prefix(std::string_view prefix, Clock::duration limit = 60s,
                                                         WindowRole role = WindowRole::main) {
    std::optional<gui::ui::RecordedWidget> found;
    wait_until(
        [&] {
          found = find_in(side(role).widgets, prefix, true);
          return found.has_value();
        },
        limit);
    return found;
  }
  // Waits until no frame draws the label any more.
  bool wait_gone(std::string_view label, Clock::duration limit, WindowRole role = WindowRole::main) {
    return wait_until([&] { return !find_in(side(role).widgets, label, false); }, limit);
  }
  // Waits until `done` holds of a frame's widgets.
  bool wait_widgets(const std::function<bool(const std::vector<gui::ui::RecordedWidget>&)>& done, Clock::duration limit,
                    WindowRole role = WindowRole::main) {
    return wait_until([&] { return done(side(role).widgets); }, limit);
  }

  // Points at the middle of the enabled widget, presses and releases the
  // button: false when no frame drew it enabled within `limit`.
  bool click(std::string_view label, WindowRole role = WindowRole::main, bool shift = false,
             Clock::duration limit = 60s) {
    const auto w = wait_for(label, limit, role, true);
    if (!w) return false;
    press(*w, role, shift);
    return true;
  }
  // The same for the first widget whose label starts with `prefix`.
  bool click_prefix(std::string_view prefix, WindowRole role = WindowRole::main, Clock::duration limit = 60s) {
    const auto w = wait_for_prefix(prefix, limit, role);
    if (!w || !w->enabled) return false;
    press(*w, role, false);
    return true;
  }

  // Points at the middle of the widget and, once a frame has drawn it under
  // the pointer, presses and releases the button. A widget that moved away
  // meanwhile (a line that appeared above it on a busy computer) is aimed
  // at again where it now stands, as a person follows a button that jumps.
  void press(gui::ui::RecordedWidget w, WindowRole role, bool shift) {
    ImVec2 at = middle(w);
    for (int attempt = 0; attempt < 10; ++attempt) {
      play(role, {{at, false, shift, {}, false}});
      std::lock_guard lock(mutex_);
      // Of several widgets with the label, the one nearest to where it was.
      std::optional<ImVec2> nearest;
      bool under = false;
      for (const gui::ui::RecordedWidget& now : side(role).widgets) {
        if (now.label != w.label) continue;
        under = under || contains(now, at);
        const ImVec2 m = middle(now);
        if (!nearest || distance(m, at) < distance(*nearest, at)) nearest = m;
      }
      if (under || !nearest) break;
      at = *nearest;
    }
    play(role, {{at, true, shift, {}, false},
                {at, true, shift, {}, false},
                {at, false, shift, {}, false},
                {at, false, false, {}, false}});
    // A second click on the same place this soon would be a double click.
    pause(400ms);
  }

  // Types the text into the field that has the keyboard.
  void type(std::string_view text, WindowRole role = WindowRole::main) {
    play(role, {{rest(role), false, false, std::string(text), false}, {rest(role), false, false, {}, false}});
  }

  // Presses and releases a key with Ctrl held (a GLFW key code).
  void ctrl_key(int key, WindowRole role = WindowRole::main) {
    FrameInput down{rest(role), false, false, {}, false, key, true};
    FrameInput held = down;
    FrameInput up{rest(role), false, false, {}, false, -1, false};
    play(role, {down, held, up, up});
    pause(400ms);
  }

  // Presses the window's close button.
  void close(WindowRole role = WindowRole::main) { play(role, {{rest(role), false, false, {}, true}}); }

  // The next whole frame of the window, as drawn; none once the loop ended.
  std::optional<gui::RgbaImage> grab(WindowRole role = WindowRole::main) {
    std::unique_lock lock(mutex_);
    side(role).want_pixels = true;
    side(role).pixels.reset();
    const auto until = Clock::now() + 60s;
    changed_.wait_until(lock, until, [&] { return ended_ || side(role).pixels.has_value(); });
    side(role).want_pixels = false;
    return std::move(side(role).pixels);
  }

  // Frames drawn by the main window so far.
  uint64_t frames() {
    std::lock_guard lock(mutex_);
    return main_.frames;
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Lets frames go by for this long (a person's pause, not a check).
  void pause(Clock::duration d) {
    const auto until = Clock::now() + d;
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return ended_; });
  }

 private:
  struct Side {
    std::deque<FrameInput> queue;
    ImVec2 last_pointer{-FLT_MAX, -FLT_MAX};
    int held_key = -1;
    std::optional<gui::ui::WidgetRecorder> recorder;
    std::vector<gui::ui::RecordedWidget> widgets;
    uint64_t frames = 0;
    bool want_pixels = false;
    std::optional<gui::RgbaImage> pixels;
  };
  Side& side(WindowRole role) { return role == WindowRole::main ? main_ : film_; }
  ImVec2 rest(WindowRole role) {
    std::lock_guard lock(mutex_);
    return side(role).last_pointer;
  }

  static ImVec2 middle(const gui::ui::RecordedWidget& w) {
    return ImVec2((w.min.x + w.max.x) / 2, (w.min.y + w.max.y) / 2);
  }
  static float distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
  static bool contains(const gui::ui::RecordedWidget& w, ImVec2 p) {
    return p.x >= w.min.x && p.x <= w.max.x && p.y >= w.min.y && p.y <= w.max.y;
  }
  static std::optional<gui::ui::RecordedWidget> find_in(const std::vector<gui::ui::RecordedWidget>& widgets,
                                                        std::string_view label, bool prefix) {
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) {
      if (prefix ? it->label.starts_with(label) : it->label == label) return *it;
    }
    return std::nullopt;
  }

  bool wait_until(const std::function<bool()>& done, Clock::duration limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, Clock::now() + limit, [&] { return done() || ended_; }) && !ended_;
  }

  // Queues the frames' input and waits until the window has taken them all
  // and drawn one more frame with the last of them.
  void play(WindowRole role, std::vector<FrameInput> inputs) {
    std::unique_lock lock(mutex_);
    Side& s = side(role);
    for (auto& i : inputs) s.queue.push_back(std::move(i));
    const uint64_t wanted = s.frames + inputs.size() + 1;
    changed_.wait_until(lock, Clock::now() + 60s, [&] { return ended_ || (s.queue.empty() && s.frames >= wanted); });
  }

  bool before(WindowRole role) {
    std::lock_guard lock(mutex_);
    Side& s = side(role);
    FrameInput input{s.last_pointer, false, false, {}, false};
    if (!s.queue.empty()) {
      input = std::move(s.queue.front());
      s.queue.pop_front();
    }
    s.last_pointer = input.pointer;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = input.pointer;
    io.MouseDown[0] = input.button;
    io.KeyShift = input.shift;
    io.KeyCtrl = input.ctrl;
    if (s.held_key >= 0) io.KeysDown[s.held_key] = false;
    s.held_key = input.key;
    if (input.key >= 0) io.KeysDown[input.key] = true;
    if (!input.typed.empty()) io.AddInputCharactersUTF8(input.typed.c_str());
    // This frame's widgets, and only this window's.
    s.recorder.reset();
    s.recorder.emplace();
    return input.close;
  }

  void after(WindowRole role, const std::function<gui::RgbaImage()>& pixels) {
    std::lock_guard lock(mutex_);
    Side& s = side(role);
    if (s.recorder) s.widgets = s.recorder->widgets();
    s.recorder.reset();
    ++s.frames;
    if (s.want_pixels && !s.pixels) s.pixels = pixels();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Side main_;
  Side film_;
  bool ended_ = false;
};

}  // namespace ostrel::e2e
