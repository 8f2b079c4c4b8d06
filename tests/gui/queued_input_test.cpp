// Key presses, characters and clicks that all reach the window between two
// of its frames, as on a busy machine: each press counts once, in order,
// with the modifiers held when it was made, and a held key repeats as the
// desktop repeats it, not by the frames' time.
#include "gui/platform/input_feed.h"
#include "gui/widgets/typed_folder.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

int mod_bit(int modifier) {
  switch (modifier) {
    case GLFW_KEY_LEFT_CONTROL: return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_SHIFT: return GLFW_MOD_SHIFT;
    default: return 0;
  }
}

// A tap as the desktop reports it: the modifiers go down, the key goes
// down (typing its character, if any) and up, and the modifiers go up.
void tap(InputFeed& feed, int key, std::initializer_list<int> modifiers = {}, unsigned int typed = 0) {
  int mods = 0;
  for (int m : modifiers) {
    feed.key(m, KeyAction::press, mods);
    mods |= mod_bit(m);
  }
  feed.key(key, KeyAction::press, mods);
  if (typed != 0) feed.character(typed);
  feed.key(key, KeyAction::release, mods);
  for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m) {
    feed.key(*m, KeyAction::release, mods);
    mods &= ~mod_bit(*m);
  }
}

// A press and its release at `at`, with modifier bits but no press of the
// modifiers themselves: as the desktop reports a key typed while Ctrl or
// Shift was already down when the window took the focus (and GLFW drops
// the modifier's release, as it never saw it go down).
void tap_at(InputFeed& feed, int key, InputFeed::Clock::time_point at, int mods = 0) {
  feed.key(key, KeyAction::press, mods, at);
  feed.key(key, KeyAction::release, mods, at + std::chrono::milliseconds(20));
}

class QueuedKeys : public testing::RollWindow {
 protected:
  QueuedKeys() : RollWindow(3, [](RollSession&) {}) {
    ui_.settle();
    roll().selected = {2};
  }
  InputFeed& input() { return ui_.input(); }
  void hand_over() { ASSERT_TRUE(ui_.frames_until_handed_over()); }
  float cyan(uint32_t frame) {
    const auto c = roll().frame_corrections.find(frame);
    return c == roll().frame_corrections.end() ? 0.0f : c->second.c;
  }
  float density() {
    const auto c = roll().frame_corrections.find(2);
    return c == roll().frame_corrections.end() ? 0.0f : c->second.d;
  }
  float magenta() {
    const auto c = roll().frame_corrections.find(2);
    return c == roll().frame_corrections.end() ? 0.0f : c->second.m;
  }
};

// A busy window: each frame takes 300 ms (on the roll's clock too) and
// one queued press. Ten quick D, then, a second after the last, ten quick
// M: the window takes the last D seconds after it was pressed and within
// 750 ms of the first M, but by the presses' own times they are two bursts,
// and two undo steps.
TEST_F(QueuedKeys, BurstsASecondApartAreTwoUndoStepsHoweverSlowTheFrames) {
  using namespace std::chrono_literals;
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 0.3f;
  const auto t0 = InputFeed::Clock::now();
  auto frame_time = t0;
  roll().clock.monotonic = [&frame_time] { return frame_time; };
  for (int i = 0; i < 10; ++i) tap_at(input(), GLFW_KEY_D, t0 + i * 60ms);
  const auto m0 = t0 + 9 * 60ms + 1s;
  for (int i = 0; i < 10; ++i) tap_at(input(), GLFW_KEY_M, m0 + i * 60ms);
  int frames = 0;
  for (; input().pending() && frames < 1000; ++frames) {
    frame_time += 300ms;
    ui_.frame();
  }
  ui_.settle();
  ASSERT_GE(frames, 20) << "one press a frame";
  ASSERT_NEAR(density(), 10.0f, 1e-4f);
  ASSERT_NEAR(magenta(), 1.0f, 1e-4f);

  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  hand_over();
  EXPECT_NEAR(magenta(), 0.0f, 1e-4f) << "the first Ctrl+Z undid the M burst";
  EXPECT_NEAR(density(), 10.0f, 1e-4f) << "and only it";
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  hand_over();
  EXPECT_NEAR(density(), 0.0f, 1e-4f) << "the second undid the D burst";
  io.DeltaTime = 1.0f / 60.0f;
}

TEST_F(QueuedKeys, TenTapsOfCBetweenTwoFramesAreTenSteps) {
  for (int i = 0; i < 10; ++i) tap(input(), GLFW_KEY_C);
  hand_over();
  EXPECT_NEAR(cyan(2), 1.0f, 1e-4f);
  const SessionJson saved = edit_.written();
  ASSERT_EQ(saved.frames.size(), 3u);
  EXPECT_NEAR(saved.frames[1].correction.c, 1.0f, 1e-4f) << "saved so";
}

TEST_F(QueuedKeys, UndoAndRedoBetweenTwoFramesActOnceEachInOrder) {
  tap(input(), GLFW_KEY_D);
  hand_over();
  ASSERT_NEAR(density(), 1.0f, 1e-4f);
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  hand_over();
  EXPECT_EQ(density(), 0.0f) << "Ctrl+Z undid the step";
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_SHIFT});
  hand_over();
  EXPECT_NEAR(density(), 1.0f, 1e-4f) << "Ctrl+Shift+Z redid it";
  // Undo, redo, undo: the last one holds.
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_LEFT_SHIFT});
  tap(input(), GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  hand_over();
  EXPECT_EQ(density(), 0.0f);
  EXPECT_TRUE(roll().undo_stack.empty());
  EXPECT_EQ(roll().redo_stack.size(), 1u);
}

// Ctrl+A then C: the C is read without the Ctrl that went up before it,
// and grades every frame Ctrl+A selected.
TEST_F(QueuedKeys, EachPressKeepsTheModifiersItWasMadeWith) {
  tap(input(), GLFW_KEY_A, {GLFW_KEY_LEFT_CONTROL});
  tap(input(), GLFW_KEY_C);
  hand_over();
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2, 3}));
  for (uint32_t frame : {1u, 2u, 3u}) EXPECT_NEAR(cyan(frame), 0.1f, 1e-4f) << "frame " << frame;
}

// Ctrl or Shift held down before the window had the focus: the window
// sees no press of it, only its bit on the keys and clicks that follow.
TEST_F(QueuedKeys, AModifierHeldBeforeTheFocusCameCountsByItsBit) {
  const auto t0 = InputFeed::Clock::now();
  tap(input(), GLFW_KEY_D);
  hand_over();
  ASSERT_NEAR(density(), 1.0f, 1e-4f);
  tap_at(input(), GLFW_KEY_Z, t0, GLFW_MOD_CONTROL);
  hand_over();
  EXPECT_EQ(density(), 0.0f) << "Ctrl+Z undid the step";
  EXPECT_EQ(roll().redo_stack.size(), 1u);

  tap_at(input(), GLFW_KEY_A, t0, GLFW_MOD_CONTROL);
  hand_over();
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2, 3})) << "Ctrl+A selected every frame";

  // A plain click on frame 1, then a click on frame 3 with Shift's bit.
  ui_.settle();
  const auto at = [&](const char* label) {
    const auto w = ui_.widgets().find(label);
    return w ? ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2) : ImVec2(-1, -1);
  };
  const ImVec2 first = at("cell 1"), third = at("cell 3");
  ASSERT_GT(first.x, 0);
  ASSERT_GT(third.x, 0);
  input().button(ImGuiMouseButton_Left, true, t0, first);
  input().button(ImGuiMouseButton_Left, false, t0 + std::chrono::milliseconds(20), first);
  hand_over();
  ASSERT_EQ(roll().selected, (std::set<uint32_t>{1}));
  const auto later = t0 + std::chrono::seconds(1);
  input().button(ImGuiMouseButton_Left, true, later, third, GLFW_MOD_SHIFT);
  input().button(ImGuiMouseButton_Left, false, later + std::chrono::milliseconds(20), third, GLFW_MOD_SHIFT);
  hand_over();
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2, 3})) << "Shift+click extended the selection";
}

// Five clicks on the Finetune block's "+" of cyan, all between two frames
// (half a second apart, so no two make a double click).
TEST_F(QueuedKeys, ClicksOnPlusBetweenTwoFramesAreAStepEach) {
  ui_.settle();
  const auto plus = ui_.widgets().find("+ C");
  ASSERT_TRUE(plus.has_value());
  const ImVec2 at((plus->min.x + plus->max.x) / 2, (plus->min.y + plus->max.y) / 2);
  ImGui::GetIO().MousePos = at;
  ui_.frame();
  const auto t0 = InputFeed::Clock::now();
  for (int i = 0; i < 5; ++i) {
    input().button(ImGuiMouseButton_Left, true, t0 + i * std::chrono::milliseconds(500), at);
    input().button(ImGuiMouseButton_Left, false, t0 + i * std::chrono::milliseconds(500), at);
  }
  hand_over();
  EXPECT_NEAR(cyan(2), 0.5f, 1e-4f);
}

// Frames half a second apart, longer than ImGui's own repeat delay: a key
// held over them steps once for its press and once for each repeat the
// desktop reports, and no more.
TEST_F(QueuedKeys, AHeldKeyRepeatsAsTheDesktopRepeatsIt) {
  ImGui::GetIO().DeltaTime = 0.5f;
  input().key(GLFW_KEY_C, KeyAction::press, 0);
  for (int i = 0; i < 3; ++i) input().key(GLFW_KEY_C, KeyAction::repeat, 0);
  hand_over();
  for (int i = 0; i < 6; ++i) ui_.frame();  // still held
  EXPECT_NEAR(cyan(2), 0.4f, 1e-4f);
  input().key(GLFW_KEY_C, KeyAction::release, 0);
  hand_over();
  EXPECT_NEAR(cyan(2), 0.4f, 1e-4f);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
}

// The export folder's typed field, holding an old path and clicked into
// its middle: Ctrl+A, the new path and Enter, all between two frames, leave
// the new path alone in the field, and it is the one used.
TEST(QueuedTyping, CtrlAInATextFieldReplacesTheOldPathBeforeTheTyping) {
  TypedFolder typed{"/home/ann/Pictures/old", ""};
  std::vector<std::string> used;
  testing::HeadlessUi ui(testing::scannerless_inputs(), [&](AppState&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 200));
    ImGui::Begin("export folder");
    if (draw_typed_folder_row("##typed_out_dir", typed, "")) used.push_back(typed.text);
    ImGui::End();
  });
  // The keys a text field reads, as the GLFW back end maps them.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  ui.settle();
  const auto field = ui.widgets().find("typed_out_dir");
  ASSERT_TRUE(field.has_value());
  const ImVec2 middle((field->min.x + field->max.x) / 2, (field->min.y + field->max.y) / 2);
  io.MousePos = middle;
  ui.frame();

  const auto t0 = InputFeed::Clock::now();
  ui.input().button(ImGuiMouseButton_Left, true, t0, middle);
  ui.input().button(ImGuiMouseButton_Left, false, t0, middle);
  ASSERT_TRUE(ui.frames_until_handed_over());
  ASSERT_TRUE(io.WantTextInput) << "the click went into the field";
  tap(ui.input(), GLFW_KEY_A, {GLFW_KEY_LEFT_CONTROL});
  const std::string path = "/srv/prints";
  for (char c : path) {
    const int key = c == '/' ? GLFW_KEY_SLASH : GLFW_KEY_A + (c - 'a');
    tap(ui.input(), key, {}, static_cast<unsigned char>(c));
  }
  tap(ui.input(), GLFW_KEY_ENTER);
  ASSERT_TRUE(ui.frames_until_handed_over());
  EXPECT_EQ(typed.text, path);
  EXPECT_EQ(used, (std::vector<std::string>{path}));
}

// The feed alone: what each frame is handed.
TEST(InputFeedFrames, APressAndItsReleaseLandInFramesOfTheirOwn) {
  ImGuiIO io;
  InputFeed feed;
  tap(feed, GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  tap(feed, GLFW_KEY_Z, {GLFW_KEY_LEFT_CONTROL});
  struct Seen {
    bool z = false, ctrl = false;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> frames;
  while (feed.pending()) {
    feed.before_new_frame(io);
    frames.push_back({io.KeysDown[GLFW_KEY_Z], io.KeyCtrl});
  }
  // Down with Ctrl; up (and Ctrl up); down again with Ctrl; up.
  EXPECT_EQ(frames, (std::vector<Seen>{{true, true}, {false, false}, {true, true}, {false, false}}));
}

}  // namespace
}  // namespace ostrel::gui
