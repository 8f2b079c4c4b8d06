#include "gui/platform/input_feed.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace ostrel::gui {
namespace {

bool is_modifier(int key) { return key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER; }

template <class... F>
struct Visitor : F... {
  using F::operator()...;
};

// Per ImGui context (the main window's and the film window's are fed apart,
// the second inside the first's frame): the frame a feed last fed and the
// time of the newest event it handed to that frame.
struct FedFrame {
  int frame = 0;
  std::optional<InputFeed::Clock::time_point> at;
};
// Never freed: the main window's feed is a static, whose destructor may run
// after this function's statics are gone.
std::unordered_map<const ImGuiContext*, FedFrame>& fed_frames() {
  static auto* frames = new std::unordered_map<const ImGuiContext*, FedFrame>;
  return *frames;
}

}  // namespace

InputFeed::~InputFeed() {
  if (fed_context_ != nullptr) fed_frames().erase(fed_context_);
}

std::optional<InputFeed::Clock::time_point> frame_input_time() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return std::nullopt;
  const auto fed = fed_frames().find(context);
  if (fed == fed_frames().end() || fed->second.frame != ImGui::GetFrameCount()) return std::nullopt;
  return fed->second.at;
}

void InputFeed::key(int key, KeyAction action, int mods, Clock::time_point at) {
  waiting_.emplace_back(KeyEvent{key, action, mods, at});
}

void InputFeed::character(unsigned int codepoint) { waiting_.emplace_back(CharEvent{codepoint}); }

void InputFeed::button(int button, bool down, Clock::time_point at, ImVec2 pointer, int mods) {
  waiting_.emplace_back(ButtonEvent{button, down, at, pointer, mods});
}

void InputFeed::desktop_key(int key, int action, int mods, Clock::time_point at) {
  if (action == GLFW_PRESS) this->key(key, KeyAction::press, mods, at);
  else if (action == GLFW_REPEAT) this->key(key, KeyAction::repeat, mods, at);
  else if (action == GLFW_RELEASE) this->key(key, KeyAction::release, mods, at);
}

void InputFeed::desktop_button(int button, int action, ImVec2 pointer, int mods, Clock::time_point at) {
  if (action == GLFW_PRESS || action == GLFW_RELEASE) this->button(button, action == GLFW_PRESS, at, pointer, mods);
}

bool InputFeed::changes_nothing(const Event& event) const {
  const auto* b = std::get_if<ButtonEvent>(&event);
  return b != nullptr && b->button >= 0 && b->button < button_count &&
         b->down == buttons_down_[static_cast<size_t>(b->button)];
}

bool InputFeed::fits(const Event& event, const FrameShare& share) const {
  return std::visit(Visitor{
                        [&](const KeyEvent& e) {
                          if (e.key < 0 || e.key >= key_count) return true;  // not handed over at all
                          if (share.keys_changed[static_cast<size_t>(e.key)]) return false;
                          if (is_modifier(e.key)) return !share.pressed;
                          return e.action == KeyAction::release || !share.pressed;
                        },
                        [](const CharEvent&) { return true; },  // typed by the press before it
                        [&](const ButtonEvent& e) {
                          if (e.button < 0 || e.button >= button_count) return true;
                          if (share.buttons_changed[static_cast<size_t>(e.button)]) return false;
                          return !e.down || !share.pressed;
                        },
                    },
                    event);
}

void InputFeed::hand_over(const KeyEvent& event, FrameShare& share, ImGuiIO& io) {
  if (event.key < 0 || event.key >= key_count) return;
  const auto k = static_cast<size_t>(event.key);
  const bool down = event.action != KeyAction::release;
  // A repeat of a key whose press never came (held as the window took the
  // focus) is its press.
  const bool repeat = event.action == KeyAction::repeat && keys_down_[k] && io.KeysDown[k];
  share.keys_changed[k] = true;
  handed_over_at_ = event.at;
  keys_down_[k] = down;
  io.KeysDown[k] = down;
  if (is_modifier(event.key)) {
    share.modifier_changed = true;
  } else if (down) {
    share.pressed = true;
    share.press_mods = event.mods;
    if (repeat) keys_repeated_[k] = true;
  }
}

void InputFeed::hand_over(const ButtonEvent& event, FrameShare& share, ImGuiIO& io) {
  if (event.button < 0 || event.button >= button_count) return;
  const auto b = static_cast<size_t>(event.button);
  share.buttons_changed[b] = true;
  handed_over_at_ = event.at;
  buttons_down_[b] = event.down;
  io.MouseDown[b] = event.down;
  io.MousePos = event.pointer;
  if (!event.down) return;
  share.pressed = true;
  share.press_mods = event.mods;
  if (event.button == ImGuiMouseButton_Left) judge_double_click(event);
}

void InputFeed::judge_double_click(const ButtonEvent& press) {
  left_pressed_this_frame_ = true;
  const bool near = first_press_ && std::fabs(press.pointer.x - first_press_->pointer.x) <= double_click_distance &&
                    std::fabs(press.pointer.y - first_press_->pointer.y) <= double_click_distance;
  if (near && press.at - first_press_->at <= double_click_interval) {
    double_this_frame_ = true;
    first_press_.reset();
  } else {
    first_press_ = press;
  }
}

void InputFeed::before_new_frame(ImGuiIO& io) {
  keys_repeated_.reset();
  handed_over_at_.reset();
  left_pressed_this_frame_ = false;
  double_this_frame_ = false;
  // A key released behind the feed's back (ImGui lets all go when the
  // window loses the focus) is up.
  for (size_t k = 0; k < key_count; ++k)
    if (keys_down_[k] && !io.KeysDown[k]) keys_down_[k] = false;
  // A button with changes waiting stays as the last change handed over
  // left it; the others are as the back end found them, which also mends a
  // release the desktop never reported.
  std::array<bool, button_count> waits{};
  for (const Event& e : waiting_)
    if (const auto* b = std::get_if<ButtonEvent>(&e); b && b->button >= 0 && b->button < button_count)
      waits[static_cast<size_t>(b->button)] = true;
  for (size_t b = 0; b < button_count; ++b) {
    if (waits[b]) io.MouseDown[b] = buttons_down_[b];
    else buttons_down_[b] = io.MouseDown[b];
  }

  FrameShare share;
  while (!waiting_.empty()) {
    const Event event = waiting_.front();
    if (changes_nothing(event)) {
      waiting_.pop_front();
      continue;
    }
    if (!fits(event, share)) break;
    waiting_.pop_front();
    std::visit(Visitor{
                   [&](const KeyEvent& e) { hand_over(e, share, io); },
                   [&](const CharEvent& e) { io.AddInputCharacter(e.codepoint); },
                   [&](const ButtonEvent& e) { hand_over(e, share, io); },
               },
               event);
  }

  // The press is read with the modifiers it was made with; without one, as
  // the modifier keys now stand.
  if (share.press_mods) {
    io.KeyCtrl = (*share.press_mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift = (*share.press_mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt = (*share.press_mods & GLFW_MOD_ALT) != 0;
    io.KeySuper = (*share.press_mods & GLFW_MOD_SUPER) != 0;
  } else if (share.modifier_changed) {
    io.KeyCtrl = keys_down_[GLFW_KEY_LEFT_CONTROL] || keys_down_[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = keys_down_[GLFW_KEY_LEFT_SHIFT] || keys_down_[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = keys_down_[GLFW_KEY_LEFT_ALT] || keys_down_[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = keys_down_[GLFW_KEY_LEFT_SUPER] || keys_down_[GLFW_KEY_RIGHT_SUPER];
  }

  // The frame ImGui::NewFrame is about to begin in the context this io
  // belongs to (a bare io of a test has none).
  if (ImGuiContext* context = ImGui::GetCurrentContext(); context != nullptr && &ImGui::GetIO() == &io) {
    fed_context_ = context;
    fed_frames()[context] = FedFrame{ImGui::GetFrameCount() + 1, handed_over_at_};
  }
}

void InputFeed::after_new_frame(ImGuiIO& io) const {
  // A press that did not come through here (a test's own) keeps ImGui's
  // own judgement.
  if (left_pressed_this_frame_) {
    const int button = ImGuiMouseButton_Left;
    io.MouseDoubleClicked[button] = double_this_frame_;
    io.MouseClickedCount[button] = double_this_frame_ ? 2 : 1;
    io.MouseClickedLastCount[button] = io.MouseClickedCount[button];
  }
  // ImGui repeats a held key by how long it has been down: each key held
  // here is kept short of its repeat delay, and a frame with the desktop's
  // repeat puts it just past, where ImGui reads one repeat (and a press
  // that takes no repeats reads none).
  const float delay = io.KeyRepeatDelay;
  for (size_t k = 0; k < key_count; ++k) {
    if (!keys_down_[k] || !io.KeysDown[k]) continue;
    float& held = io.KeysDownDuration[k];
    if (keys_repeated_[k]) held = delay + io.DeltaTime / 2;
    else if (held > 0.0f) held = std::min(held, delay / 2);
  }
}

}  // namespace ostrel::gui
