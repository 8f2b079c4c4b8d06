// The desktop's key presses, typed characters and button clicks, kept in
// the order they came and handed to ImGui a frame at a time. ImGui (the
// version the window is built with) keeps only the state of each key and
// button, read once a frame: a press and its release that both fall between
// two frames of a busy window (software OpenGL under load) are never seen,
// two presses of one key read as one, and a quick Ctrl+A whose Ctrl is up
// again by the next frame reads as a plain A.
//
// So each frame takes from the queue only as much as ImGui can tell apart:
// - at most one press, of a key or a button, with the characters it typed;
// - no second change of one key or button, so a release waits for the frame
//   after its press;
// - no change of a modifier after that press, so the press is read with the
//   modifiers held when it was made.
// What is left waits for the next frames, which the window draws at once.
// A burst of taps thus costs a frame for each press and release, and none
// is lost, whatever the frame rate.
//
// A held key repeats as the desktop repeats it: each repeat the desktop
// reports is one press that frame for readers that take repeats
// (`ImGui::IsKeyPressed(key, true)`), and ImGui's own repeat, which counts
// the frames' time, adds none for the keys fed here (a slow frame would
// otherwise read as a repeat).
//
// Double clicks of the left button are judged by the events' own times and
// places (ImGui judges them by the frames' times, which a slow frame
// stretches past the limit).
//
// Each key and button event keeps the time the desktop reported it, and a
// frame tells the time of the newest one it was handed (`frame_input_time`):
// an edit a press makes is of the press's time, however many frames it
// waited in the queue.
#pragma once

#include <imgui.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>

namespace ostrel::gui {

// How far apart in time and place two presses may be to make a double
// click: the desktop's usual limits (GLFW does not report the desktop's own).
inline constexpr std::chrono::milliseconds double_click_interval{400};
inline constexpr float double_click_distance = 6.0f;

enum class KeyAction : uint8_t { press, repeat, release };

class InputFeed {
 public:
  using Clock = std::chrono::steady_clock;

  // Keys by GLFW code (ImGui's KeysDown index, as the GLFW back end maps
  // them), `mods` as GLFW's modifier bits, `at` when the desktop reported it.
  void key(int key, KeyAction action, int mods, Clock::time_point at = Clock::now());
  void character(unsigned int codepoint);
  // A press (or a release) of a mouse button, at the pointer's place.
  void button(int button, bool down, Clock::time_point at, ImVec2 pointer, int mods = 0);
  // As GLFW's callbacks report them (its action codes), at the time the
  // desktop gave the event (desktop_event_times.h), else now.
  void desktop_key(int key, int action, int mods, Clock::time_point at = Clock::now());
  void desktop_button(int button, int action, ImVec2 pointer, int mods, Clock::time_point at = Clock::now());

  // Before ImGui::NewFrame, after the back end wrote the frame's pointer
  // and buttons: this frame's share of the queue goes into `io`. Keys and
  // buttons the queue does not name stay as they are, so input put into
  // `io` by other means (a test's own) still counts.
  void before_new_frame(ImGuiIO& io);
  // After ImGui::NewFrame: the frame's double click and repeats are the
  // events' to say, not the frames'.
  void after_new_frame(ImGuiIO& io) const;

  // Events still to hand over: the window draws another frame for them.
  [[nodiscard]] bool pending() const { return !waiting_.empty(); }

  // The time of the newest key or button event the last `before_new_frame`
  // handed over; none when it handed over none.
  [[nodiscard]] std::optional<Clock::time_point> handed_over_at() const { return handed_over_at_; }

  ~InputFeed();
  InputFeed() = default;
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

 private:
  static constexpr int key_count = 512;   // ImGui's KeysDown
  static constexpr int button_count = 5;  // ImGui's MouseDown

  struct KeyEvent {
    int key = 0;
    KeyAction action = KeyAction::press;
    int mods = 0;
    Clock::time_point at;
  };
  struct CharEvent {
    unsigned int codepoint = 0;
  };
  struct ButtonEvent {
    int button = 0;
    bool down = false;
    Clock::time_point at;
    ImVec2 pointer;
    int mods = 0;
  };
  using Event = std::variant<KeyEvent, CharEvent, ButtonEvent>;

  // What this frame has taken so far, to tell whether the next event fits.
  struct FrameShare {
    std::bitset<key_count> keys_changed;
    std::array<bool, button_count> buttons_changed{};
    bool pressed = false;  // a key (not a modifier) or a button went down or repeated
    std::optional<int> press_mods;
    bool modifier_changed = false;
  };

  [[nodiscard]] bool fits(const Event& event, const FrameShare& share) const;
  void hand_over(const KeyEvent& event, FrameShare& share, ImGuiIO& io);
  void hand_over(const ButtonEvent& event, FrameShare& share, ImGuiIO& io);
  // A button event that changes nothing (a release the desktop reports
  // after the window lost the press) need not cost a frame.
  [[nodiscard]] bool changes_nothing(const Event& event) const;
  void judge_double_click(const ButtonEvent& press);

  std::deque<Event> waiting_;
  std::bitset<key_count> keys_down_;  // as the events handed over left them
  std::array<bool, button_count> buttons_down_{};
  std::bitset<key_count> keys_repeated_;  // this frame
  bool left_pressed_this_frame_ = false;
  bool double_this_frame_ = false;
  // The press that may be the first of a double click; a double click uses
  // it up, so a third press starts afresh.
  std::optional<ButtonEvent> first_press_;
  std::optional<Clock::time_point> handed_over_at_;
  // The ImGui context whose frames this feed last fed.
  const ImGuiContext* fed_context_ = nullptr;
};

// The time of the newest key or button event handed to the current frame of
// the current ImGui context, as the desktop reported it; none in a frame
// that was handed none, or in a context no feed feeds.
std::optional<InputFeed::Clock::time_point> frame_input_time();

}  // namespace ostrel::gui
