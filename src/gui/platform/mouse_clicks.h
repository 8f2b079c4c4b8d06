// The left button as the desktop reported it, handed to ImGui one change a
// frame. ImGui samples the button once a frame, so a quick double click
// whose press, release and press all fall between two frames of a slow
// window (software OpenGL under load) reads as one long press; and it judges
// a double click by the frames' times, which a slow frame stretches past its
// limit. Here both clicks keep their own time and place, taken when the
// desktop reported them, and the double click is judged by those.
#pragma once

#include <imgui.h>

#include <chrono>
#include <deque>
#include <optional>

namespace ostrel::gui {

// How far apart in time and place two presses may be to make a double
// click: the desktop's usual limits (GLFW does not report the desktop's own).
inline constexpr std::chrono::milliseconds double_click_interval{400};
inline constexpr float double_click_distance = 6.0f;

class LeftButtonFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // A press (or a release) of the left button, at the pointer's place.
  void push(bool down, Clock::time_point at, ImVec2 pointer);

  // Before ImGui::NewFrame, after the back end wrote the frame's input: the
  // oldest change waiting goes into `io` (with the pointer where it
  // happened), the button otherwise stays as the last change left it.
  void before_new_frame(ImGuiIO& io);
  // After ImGui::NewFrame: whether this frame's press is a double click is
  // the events' to say, not the frames'.
  // (ImGui reads both its double-click flag and its click count.)
  void after_new_frame(ImGuiIO& io) const;

  // Changes still to hand over: the window draws another frame for them.
  [[nodiscard]] bool pending() const { return !waiting_.empty(); }

 private:
  struct Change {
    bool down = false;
    Clock::time_point at;
    ImVec2 pointer;
  };
  std::deque<Change> waiting_;
  bool down_ = false;
  bool pressed_this_frame_ = false;
  bool double_this_frame_ = false;
  // The press that may be the first of a double click; a double click uses
  // it up, so a third press starts afresh.
  std::optional<Change> first_press_;
};

}  // namespace ostrel::gui
