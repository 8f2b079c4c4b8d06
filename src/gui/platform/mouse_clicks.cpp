#include "gui/platform/mouse_clicks.h"

#include <cmath>

namespace ostrel::gui {

void LeftButtonFeed::push(bool down, Clock::time_point at, ImVec2 pointer) {
  waiting_.push_back(Change{down, at, pointer});
}

void LeftButtonFeed::before_new_frame(ImGuiIO& io) {
  pressed_this_frame_ = false;
  double_this_frame_ = false;
  // A repeated state (a release GLFW reports after the window lost the
  // press) changes nothing and need not cost a frame.
  while (!waiting_.empty() && waiting_.front().down == down_) waiting_.pop_front();
  if (waiting_.empty()) {
    // Nothing waits: the button is as the back end found it, which also
    // mends a release the desktop never reported.
    down_ = io.MouseDown[ImGuiMouseButton_Left];
    return;
  }
  const Change change = waiting_.front();
  waiting_.pop_front();
  down_ = change.down;
  io.MousePos = change.pointer;
  io.MouseDown[ImGuiMouseButton_Left] = down_;
  if (!change.down) return;
  pressed_this_frame_ = true;
  const bool near = first_press_ && std::fabs(change.pointer.x - first_press_->pointer.x) <= double_click_distance &&
                    std::fabs(change.pointer.y - first_press_->pointer.y) <= double_click_distance;
  if (near && change.at - first_press_->at <= double_click_interval) {
    double_this_frame_ = true;
    first_press_.reset();
  } else {
    first_press_ = change;
  }
}

void LeftButtonFeed::after_new_frame(ImGuiIO& io) const {
  // A press that did not come through here (a test's frame hook) keeps
  // ImGui's own judgement.
  if (!pressed_this_frame_) return;
  const int button = ImGuiMouseButton_Left;
  io.MouseDoubleClicked[button] = double_this_frame_;
  io.MouseClickedCount[button] = double_this_frame_ ? 2 : 1;
  io.MouseClickedLastCount[button] = io.MouseClickedCount[button];
}

}  // namespace ostrel::gui
