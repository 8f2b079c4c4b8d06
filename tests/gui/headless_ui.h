// The window's update driven frame by frame without a window: a bare ImGui
// context of 1500 × 1000 with the program's fonts, the widget recorder on,
// and clicks made by label.
#pragma once

#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/library_recovery_step.h"
#include "gui/platform/input_feed.h"
#include "gui/services/background_threads.h"
#include "gui/widgets/ui.h"
#include "injected_memory.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel::gui::testing {

// What one frame draws: the window's whole update unless a test draws less.
using FrameBody = std::function<void(AppState&)>;

class HeadlessUi {
 public:
  static constexpr std::chrono::seconds background_wait{60};

  // Unless the test hands in a memory monitor of its own, the window reads
  // one with plenty of memory: the host's free memory, which other work on
  // the machine takes, must not pause a test's scan.
  explicit HeadlessUi(StartupInputs inputs = {}, FrameBody body = {})
      : repaint_(std::make_shared<RepaintState>()),
        body_(body ? std::move(body) : FrameBody([](AppState& s) { update(s); })) {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(1500, 1000);
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    // Keys by GLFW code, as the GLFW back end maps them.
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    if (!inputs.memory_monitor) inputs.memory_monitor = plenty_of_memory();
    // The library as the start left it, unless the test watches the
    // recovery of its killed rolls run under the window.
    const bool recovery_watched = static_cast<bool>(inputs.recovery_watch);
    state_ = std::make_unique<AppState>(CreationContext{std::nullopt, true, 1.0f, RepaintHandle(repaint_)},
                                        std::move(inputs));
    if (!recovery_watched) finish_library_recovery(*state_);
    ++live_windows();
  }
  // Once the last window of the test is gone, the window's background
  // threads (its jobs, whose results nobody asks for any more) are waited
  // for, as the program's exit hook does: left running, they would work on
  // under the next test's files or under the process's static objects as
  // they are taken down. While another window lives, its own threads run.
  ~HeadlessUi() {
    state_.reset();
    if (--live_windows() == 0 && !wait_for_background_threads(std::chrono::steady_clock::now() + background_wait)) {
      ADD_FAILURE() << "background threads still running " << background_wait.count()
                    << " s after the window closed: " << ::testing::PrintToString(background_thread_names());
    }
    ImGui::DestroyContext(context_);
  }
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  AppState& state() { return *state_; }
  RepaintState& repaint() { return *repaint_; }
  const ui::WidgetRecorder& widgets() const { return recorder_; }

  // One update; the recorder then holds this frame's widgets. Input put
  // into the queue goes in as the window's loop hands it over.
  void frame() {
    recorder_.clear();
    input_.before_new_frame(ImGui::GetIO());
    ImGui::NewFrame();
    input_.after_new_frame(ImGui::GetIO());
    body_(*state_);
    ImGui::Render();
  }

  // Keys, characters and clicks as the desktop reports them, all between
  // two frames unless the test draws frames between them.
  InputFeed& input() { return input_; }
  // Frames until the queue is handed over, then two more for what it did
  // to settle; false when it never empties (the limit only catches a feed
  // that hands nothing over).
  bool frames_until_handed_over() {
    for (int i = 0; i < 1000 && input_.pending(); ++i) frame();
    if (input_.pending()) return false;
    settle();
    return true;
  }

  // Frames until `done` holds; the window's threads run meanwhile, so the
  // wait is for an event. It gives up only once the work has stood still
  // for `limit` (no thread but the test's own moving, see
  // `holds_while_moving`): a machine that runs ten times as many threads as
  // it has cores makes the work slower, not the wait fail.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(200)) {
    return ostrel::testing::holds_while_moving(
        [&] {
          frame();
          return done();
        },
        limit);
  }

  // As `frames_until`, and then two frames more, so that a window the last
  // frame opened is sized and placed before its widgets are looked up.
  bool frames_until_settled(const std::function<bool()>& done, std::chrono::seconds limit) {
    if (!frames_until(done, limit)) return false;
    settle();
    return true;
  }

  // A window that appears is sized in its first frame and placed in the
  // next, so widgets are looked up after two frames.
  void settle() {
    frame();
    frame();
  }

  // Clicks the text field, takes its whole text with Ctrl+A and types
  // `text` over it. False when no widget has that label.
  bool type_over(std::string_view field, const std::string& text) {
    if (!click(field)) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyCtrl = true;
    io.KeysDown[io.KeyMap[ImGuiKey_A]] = true;
    frame();
    io.KeysDown[io.KeyMap[ImGuiKey_A]] = false;
    io.KeyCtrl = false;
    frame();
    io.AddInputCharactersUTF8(text.c_str());
    frame();
    return true;
  }

  // Moves the pointer over the widget, then presses and releases the button
  // over two frames. False when no widget has that label. A widget that moved
  // under the pointer meanwhile (a card growing by a line as a scan's state
  // changes) was not clicked, and is aimed at and clicked again.
  bool click(std::string_view label) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      settle();
      auto w = recorder_.find(label);
      if (!w) return false;
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
      frame();
      if (moved_away(label)) continue;
      io.MouseDown[0] = true;
      frame();
      if (moved_away(label)) {
        // Released away from everything, so whatever the press met is not clicked.
        io.MousePos = ImVec2(-10000, -10000);
        io.MouseDown[0] = false;
        frame();
        continue;
      }
      io.MouseDown[0] = false;
      frame();
      return true;
    }
    return false;
  }

  // Rests the pointer on the widget for a frame, so its hover text shows.
  bool hover(std::string_view label) {
    settle();
    auto w = recorder_.find(label);
    if (!w) return false;
    ImGui::GetIO().MousePos = ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2);
    frame();
    frame();
    return true;
  }

 private:
  // Whether this frame drew widgets of that label, none of them under the
  // pointer (one this frame did not draw at all has gone, not moved; a hover
  // text of that label shows beside the pointer, so any one of them counts).
  bool moved_away(std::string_view label) const {
    const ImVec2 p = ImGui::GetIO().MousePos;
    bool drawn = false;
    for (const ui::RecordedWidget& w : recorder_.widgets()) {
      if (w.label != label) continue;
      drawn = true;
      if (p.x >= w.min.x && p.x <= w.max.x && p.y >= w.min.y && p.y <= w.max.y) return false;
    }
    return drawn;
  }
  static int& live_windows() {
    static int n = 0;
    return n;
  }
  ImGuiContext* context_ = nullptr;
  InputFeed input_;
  std::shared_ptr<RepaintState> repaint_;
  FrameBody body_;
  std::unique_ptr<AppState> state_;
  ui::WidgetRecorder recorder_;
};

}  // namespace ostrel::gui::testing
