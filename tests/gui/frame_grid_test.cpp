// The frame grid: its layout, the cell size under Ctrl+wheel, the clicks
// and the suggested-turn badge, through the model and the window's update.
#include "gui/frame_view/frame_grid.h"
#include "edit_roll.h"
#include "gui/frame_view/frame_grid_view.h"
#include "gui/platform/input_feed.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using gui::testing::EditRoll;

TEST(FrameGridLayout, ColumnsSpacingAndHeightFollowTheWidthAndTheCount) {
  struct Case {
    float available;
    float cell;
    size_t count;
    uint64_t columns;
    float spacing;
    uint64_t rows;
  };
  for (const Case& c : {
           Case{1000, 160, 36, 6, 8, 6},     // floor(1008 / 168) = 6, (1000 − 960) / 5 = 8
           Case{1000, 160, 3, 3, 260, 1},    // capped at the count, spread apart
           Case{1000, 160, 1, 1, 0, 1},      // one frame: spacing 0
           Case{50, 80, 5, 1, 0, 5},         // nothing fits: one column
           Case{1100, 100, 0, 1, 0, 0},      // no frames
           Case{1003, 160, 36, 6, 8.6f, 6},  // the spacing takes the remainder
       }) {
    const GridLayout g = grid_layout(c.available, c.cell, c.count);
    EXPECT_EQ(g.columns, c.columns) << c.available << " " << c.count;
    EXPECT_FLOAT_EQ(g.spacing, c.spacing) << c.available << " " << c.count;
    EXPECT_EQ(g.rows, c.rows);
    const float r = static_cast<float>(c.rows);
    EXPECT_FLOAT_EQ(g.height, r * (c.cell + 18) + std::max(r - 1, 0.0f) * 8);
  }
  const GridLayout g = grid_layout(1000, 160, 36);
  EXPECT_FLOAT_EQ(grid_cell_origin(g, 7).x, 168);
  EXPECT_FLOAT_EQ(grid_cell_origin(g, 7).y, 186);
}

TEST(FrameGridLayout, ZoomKeepsTheCellBetween80AndTheWidestPreview) {
  struct Case {
    float size;
    float factor;
    float widest;
    float after;
  };
  for (const Case& c : {Case{160, 10, 360, 360}, Case{160, 0.01f, 360, 80}, Case{160, 1.1f, 360, 176},
                        Case{160, 2, 50, 80}, Case{160, 1, 50, 160}}) {
    EditRoll r(1);
    r.roll.grid_cell_size = c.size;
    zoom_grid_cells(r.roll, c.factor, c.widest);
    EXPECT_FLOAT_EQ(r.roll.grid_cell_size, c.after) << c.factor << " " << c.widest;
  }
  EditRoll r(1);
  r.roll.grid_cell_size = 300;
  EXPECT_FLOAT_EQ(shown_cell_size(r.roll, 120), 120) << "shown no wider than the widest preview";
  EXPECT_FLOAT_EQ(widest_preview(r.roll), 360) << "without previews";
}

TEST(FrameGridBadge, TheBadgeNamesTheTurnStillNeeded) {
  EditRoll r(1);
  r.roll.orientation_results[1] = OrientationDetection{{}, 0.87f, 1};
  EXPECT_EQ(suggested_turn(r.roll, 1), 1);
  EXPECT_EQ(badge_hover(1, 0.87f), "Suggested: rotate 90° clockwise (87%), click to apply");
  EXPECT_EQ(badge_hover(2, 0.5f), "Suggested: rotate 180° (50%), click to apply");
  EXPECT_EQ(badge_hover(3, 0.994f), "Suggested: rotate 90° anticlockwise (99%), click to apply");
  EXPECT_EQ(badge_text(2), "180°");
  EXPECT_EQ(badge_text(3), "90°");
  r.roll.quarter_turns[1] = 3;
  EXPECT_EQ(suggested_turn(r.roll, 1), 2) << "(1 − 3) mod 4";
  r.roll.quarter_turns[1] = 1;
  EXPECT_EQ(suggested_turn(r.roll, 1), 0) << "turned to the detected class: no badge";
}

// The grid in the window's update, on the Processing tab.
class FrameGridWindow : public gui::testing::RollWindow {
 protected:
  FrameGridWindow() : RollWindow(4, [](RollSession& roll) { roll.grid_cell_size = 160; }) {}
};

TEST_F(FrameGridWindow, ClicksFollowTheSelectionRules) {
  ASSERT_TRUE(click_with("cell 2", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2}));
  ASSERT_TRUE(click_with("cell 4", false, true));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2, 4})) << "Ctrl adds";
  ASSERT_TRUE(click_with("cell 2", false, true));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{4})) << "Ctrl removes";
  EXPECT_EQ(roll().last_clicked, 2u);
  ASSERT_TRUE(click_with("cell 1", true, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1, 2})) << "Shift runs from the anchor (2)";
  ASSERT_TRUE(click_with("cell 3", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{3}));

  // Empty space under the cells clears the selection.
  const auto cell = ui_.widgets().find("cell 1");
  ASSERT_TRUE(cell.has_value());
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(cell->min.x + 10, cell->max.y + 200);
  ui_.frame();
  io.MouseDown[0] = true;
  ui_.frame();
  io.MouseDown[0] = false;
  ui_.frame();
  EXPECT_TRUE(roll().selected.empty());
  EXPECT_FALSE(roll().selection_anchor.has_value());
  EXPECT_FALSE(roll().last_clicked.has_value());
}

TEST_F(FrameGridWindow, ADoubleClickOpensTheFrame) {
  ASSERT_TRUE(ui_.click("cell 3"));
  EXPECT_FALSE(roll().opened_frame.has_value());
  roll().focus_zoom = 2.5f;
  ASSERT_TRUE(ui_.click("cell 3"));
  EXPECT_EQ(roll().opened_frame, 3u);
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{3}));
  EXPECT_FLOAT_EQ(roll().focus_zoom, 1.0f) << "opened as Enter opens it";
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("cell 3").has_value()) << "the grid gives way to the opened frame";
}

TEST_F(FrameGridWindow, CtrlWheelResizesTheCells) {
  ui_.settle();
  const float before = ui_.widgets().find("cell 1")->max.x - ui_.widgets().find("cell 1")->min.x;
  EXPECT_FLOAT_EQ(before, 160);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(300, 300);
  io.KeyCtrl = true;
  io.MouseWheel = 1.0f;
  ui_.frame();
  io.MouseWheel = 0.0f;
  io.KeyCtrl = false;
  ui_.settle();
  EXPECT_FLOAT_EQ(roll().grid_cell_size, 176);
  const auto cell = ui_.widgets().find("cell 1");
  EXPECT_FLOAT_EQ(cell->max.x - cell->min.x, 176);
}

TEST_F(FrameGridWindow, TheBadgeTurnsTheFrameAsOneUndoStep) {
  roll().orientation_results[2] = OrientationDetection{{}, 0.87f, 1};
  roll().selected = {4};
  ui_.settle();
  const auto badge = ui_.widgets().find("badge 2");
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->tooltip, "Suggested: rotate 90° clockwise (87%), click to apply");
  EXPECT_FALSE(ui_.widgets().find("badge 1").has_value()) << "no detection, no badge";
  ASSERT_TRUE(ui_.click("badge 2"));
  EXPECT_EQ(roll().quarter_turns.at(2), 1);
  EXPECT_TRUE(roll().turned_by_hand.contains(2));
  EXPECT_EQ(roll().undo_stack.size(), 1u);
  EXPECT_FALSE(roll().selected.contains(2)) << "a badge click is no cell click";
  EXPECT_TRUE(roll().selected.empty()) << "as on empty space, the selection is cleared";
  EXPECT_EQ(edit_.written().frames.at(1).rotation, 1) << edit_.written_text();
  EXPECT_TRUE(edit_.written().frames.at(1).orientation_manual);
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("badge 2").has_value());
}

TEST_F(FrameGridWindow, AnOpenFrameMissingFromTheListIsClosedAndTheGridShows) {
  roll().opened_frame = 9;  // the roll has frames 1 to 4
  ui_.settle();
  EXPECT_FALSE(roll().opened_frame.has_value());
  EXPECT_TRUE(ui_.widgets().find("cell 1").has_value());
  roll().opened_frame = 2;
  ui_.settle();
  EXPECT_EQ(roll().opened_frame, 2u) << "a listed frame stays open";
  EXPECT_FALSE(ui_.widgets().find("cell 1").has_value());
}

TEST_F(FrameGridWindow, ANameIsTypedUnderItsCellAndSavedAsTyped) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  ASSERT_TRUE(ui_.click("frame_name 2"));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{2})) << "a click on the name is a click on its cell";
  for (int i = 0; i < 3 && !io.WantTextInput; ++i) ui_.frame();
  ASSERT_TRUE(io.WantTextInput) << "the field takes the typing";

  io.AddInputCharactersUTF8("  ");
  ui_.frame();
  EXPECT_EQ(roll().frame_names.at(2), "  ") << "spaces alone are a name, stored as typed";
  io.AddInputCharactersUTF8("{0} %s");
  ui_.frame();
  EXPECT_EQ(roll().frame_names.at(2), "  {0} %s");
  EXPECT_EQ(edit_.written().frames.at(1).name, "  {0} %s") << "saved as it is typed";

  // Backspace edits the name; it does not remove the selected frame.
  for (int i = 0; i < 8; ++i) {
    io.KeysDown[GLFW_KEY_BACKSPACE] = true;
    ui_.frame();
    io.KeysDown[GLFW_KEY_BACKSPACE] = false;
    ui_.frame();
  }
  EXPECT_EQ(roll().frame_names.count(2), 0u) << "an emptied name is taken away";
  EXPECT_EQ(roll().frames.size(), 4u);
  EXPECT_EQ(edit_.written().frames.at(1).name, "");
  EXPECT_EQ(roll().undo_stack.size(), 0u) << "naming is no edit of the picture";

  // Clicking another cell while typing selects it and ends the typing.
  ASSERT_TRUE(click_with("cell 4", false, false));
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{4}));
  EXPECT_FALSE(io.WantTextInput);
}

// A click on a cell leaves the keys to the window: Ctrl+Z then undoes the
// last edit, read back from the record on disk. Only a name field the
// photographer clicked keeps them.
TEST_F(FrameGridWindow, CtrlZRightAfterAClickOnACellUndoesTheLastEdit) {
  const ImGuiIO& io = ImGui::GetIO();
  const auto ctrl_z = [&] { ctrl_key(GLFW_KEY_Z); };
  const auto density = [&] { return edit_.written().frames.at(0).correction.d; };
  ASSERT_TRUE(click_with("cell 1", false, false));
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_FLOAT_EQ(density(), 1.0f) << "the change is written";
  ASSERT_TRUE(click_with("cell 1", false, false));
  EXPECT_FALSE(io.WantTextInput) << "no field keeps the keys after a click on the cell";
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 0.0f) << "Ctrl+Z took the change back in session.json";

  // Straight after the button, too.
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_FLOAT_EQ(density(), 1.0f);
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 0.0f) << "Ctrl+Z after the + button";

  // Typing in a name the photographer clicked keeps the keys.
  ASSERT_TRUE(click_with("+ D", false, false));
  ASSERT_TRUE(click_with("frame_name 1", false, false));
  ASSERT_TRUE(io.WantTextInput);
  ctrl_z();
  EXPECT_FLOAT_EQ(density(), 1.0f) << "the field took Ctrl+Z";
}

// The lines over the view (a failed save, a message) start below the
// roll's caption, which stands over the view's top, and the grid below them.
TEST_F(FrameGridWindow, TheViewsLinesStandBelowTheCaption) {
  roll().save_failure = "the disk is full";
  state().messages.text = "The other roll could not be opened.";
  ui_.settle();
  ASSERT_GT(roll().caption_bottom, 0.0f) << "the caption is drawn";
  const auto failure = ui_.widgets().find("Could not save this roll: the disk is full.");
  const auto message = ui_.widgets().find("The other roll could not be opened.");
  ASSERT_TRUE(failure);
  ASSERT_TRUE(message);
  EXPECT_GE(message->min.y, roll().caption_bottom);
  EXPECT_GE(failure->min.y, message->max.y);
  const auto cell = ui_.widgets().find("cell 1");
  ASSERT_TRUE(cell);
  EXPECT_GE(cell->min.y, failure->max.y) << "the grid gives the lines their room";
}

// A roll whose grid fills the view, so that a window over it lies over cells.
class FullFrameGridWindow : public gui::testing::RollWindow {
 protected:
  FullFrameGridWindow() : RollWindow(24, [](RollSession& roll) { roll.grid_cell_size = 160; }) {}
};

// The About window lies over the grid: a click on its text, or on its
// close button, is the window's alone and selects no frame under it.
TEST_F(FullFrameGridWindow, AClickOnTheAboutWindowNeverReachesTheCellUnderIt) {
  // A screen wide enough that the grid reaches under the window's close button.
  ImGui::GetIO().DisplaySize = ImVec2(1920, 1200);
  state().about.open = true;
  ui_.settle();
  const ImGuiWindow* about = ImGui::FindWindowByName("About Ostrel##about");
  ASSERT_NE(about, nullptr);
  const ImRect over = about->Rect();
  // The About window's own points that lie over a cell: a line of its text
  // and the corner of its close button.
  std::vector<std::pair<std::string, ImVec2>> points;
  for (const ui::RecordedWidget& w : ui_.widgets().widgets()) {
    if (w.label != "Version" && w.label != "Build" && w.label != "Keyboard shortcuts" && w.label != "Correction keys")
      continue;
    points.emplace_back(w.label, ImVec2((w.min.x + w.max.x) / 2, (w.min.y + w.max.y) / 2));
  }
  const auto cell_under = [&](ImVec2 p) -> std::optional<uint32_t> {
    for (uint32_t frame = 1; frame <= 24; ++frame) {
      const auto cell = ui_.widgets().find("cell " + std::to_string(frame));
      if (cell && p.x >= cell->min.x && p.x <= cell->max.x && p.y >= cell->min.y && p.y <= cell->max.y) return frame;
    }
    return std::nullopt;
  };
  // A point of the close button's square that lies over a cell: how wide
  // the window is follows its text (the build line differs between builds),
  // so its corner may fall in the gap between two cells.
  {
    const float side = ImGui::GetFrameHeight();
    ImVec2 button(over.Max.x - side / 2, over.Min.y + side / 2);
    for (float dx = -side / 2 + 2; dx <= side / 2 - 2; dx += 1) {
      const ImVec2 p(over.Max.x - side / 2 + dx, over.Min.y + side / 2);
      if (cell_under(p)) {
        button = p;
        break;
      }
    }
    points.emplace_back("its close button", button);
  }
  ImGuiIO& io = ImGui::GetIO();
  const auto click_at = [&](ImVec2 p) {
    io.MousePos = p;
    ui_.frame();
    io.MouseDown[0] = true;
    ui_.frame();
    io.MouseDown[0] = false;
    ui_.frame();
  };
  size_t text_over_a_cell = 0;
  for (const auto& [what, p] : points) {
    state().about.open = true;
    ui_.settle();
    const std::optional<uint32_t> frame = cell_under(p);
    if (what == "its close button") ASSERT_TRUE(frame) << "the close button lies over a cell";
    if (!frame) continue;
    if (what != "its close button") ++text_over_a_cell;
    ASSERT_TRUE(over.Contains(p)) << what;
    click_at(p);
    EXPECT_TRUE(roll().selected.empty()) << what << " over cell " << *frame;
    EXPECT_FALSE(roll().last_clicked.has_value()) << what;
    for (int i = 0; i < 30; ++i) ui_.frame();  // no double click with the next
  }
  ASSERT_GE(text_over_a_cell, 1u) << "some of the window's text lies over a cell";

  // With the window gone the same place is the cell's.
  state().about.open = false;
  ui_.settle();
  const ImVec2 p = points.back().second;
  const std::optional<uint32_t> frame = cell_under(p);
  ASSERT_TRUE(frame);
  click_at(p);
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{*frame}));
}

// A double click on a grid cell as the desktop reports it, through the
// window's input feed, whatever the window's frame rate: both clicks
// of a quick double click may fall between two slow frames.
using FeedClock = InputFeed::Clock;

// The whole window's update, its button fed as the window's loop feeds it.
class FedGrid {
 public:
  explicit FedGrid(float frame_seconds) {
    edit_.roll.grid_cell_size = 160;
    ui_.state().rolls.push_back(std::move(edit_.roll));
    ui_.state().current_roll = 1;
    ui_.state().main_tab = MainTab::Processing;
    ImGui::GetIO().DeltaTime = frame_seconds;
    for (int i = 0; i < 3; ++i) ui_.frame();
  }
  ~FedGrid() { ImGui::GetIO().DeltaTime = 1.0f / 60.0f; }

  // Frames until every change the feed holds has been handed over, and two more.
  void frames_until_handed_over() { ASSERT_TRUE(ui_.frames_until_handed_over()); }
  ImVec2 centre_of(const char* label) const {
    const auto w = ui_.widgets().find(label);
    return w ? ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2) : ImVec2(-1, -1);
  }
  RollSession& roll() { return ui_.state().rolls.front(); }
  InputFeed& feed() { return ui_.input(); }

 private:
  testing::EditRoll edit_{4};
  testing::HeadlessUi ui_{testing::scannerless_inputs()};
};

TEST(GridDoubleClick, TwoQuickClicksOpenTheFrameAtAnyFrameRate) {
  struct Case {
    const char* what;
    float frame_seconds;              // how long each of the window's frames takes
    std::chrono::milliseconds apart;  // from the first press to the second
    float moved;                      // how far the pointer went between them
    bool opens;
  };
  const Case cases[] = {
      {"40 ms apart, both between two slow frames", 0.25f, 40ms, 0, true},
      {"90 ms apart, both between two slow frames", 0.25f, 90ms, 0, true},
      {"200 ms apart at 60 frames a second", 1.0f / 60, 200ms, 0, true},
      {"within the desktop's interval, one slow frame apart", 0.5f, 350ms, 0, true},
      {"two points a little apart", 0.25f, 60ms, 4, true},
      {"past the desktop's interval", 1.0f / 60, 600ms, 0, false},
      {"far apart on the same cell", 0.25f, 60ms, 30, false},
  };
  for (const Case& c : cases) {
    FedGrid grid(c.frame_seconds);
    const ImVec2 at = grid.centre_of("cell 3");
    ASSERT_GT(at.x, 0) << c.what;
    const ImVec2 second(at.x + c.moved, at.y);
    const FeedClock::time_point t0 = FeedClock::now();
    // All four changes reach the window before its next frame.
    grid.feed().button(ImGuiMouseButton_Left, true, t0, at);
    grid.feed().button(ImGuiMouseButton_Left, false, t0 + c.apart / 2, at);
    grid.feed().button(ImGuiMouseButton_Left, true, t0 + c.apart, second);
    grid.feed().button(ImGuiMouseButton_Left, false, t0 + c.apart + 10ms, second);
    grid.frames_until_handed_over();
    EXPECT_EQ(grid.roll().opened_frame.has_value(), c.opens) << c.what;
    if (!c.opens) {
      EXPECT_EQ(grid.roll().selected, (std::set<uint32_t>{3})) << c.what << ": a click selects";
    }
  }
}

// Three quick clicks are one double click and one click: the third press
// does not pair with the second.
TEST(GridDoubleClick, AThirdPressStartsAfresh) {
  InputFeed feed;
  ImGuiIO io;
  const FeedClock::time_point t0 = FeedClock::now();
  const ImVec2 p(100, 100);
  for (int i = 0; i < 3; ++i) {
    feed.button(ImGuiMouseButton_Left, true, t0 + i * 60ms, p);
    feed.button(ImGuiMouseButton_Left, false, t0 + i * 60ms + 20ms, p);
  }
  std::vector<bool> doubles;
  while (feed.pending()) {
    feed.before_new_frame(io);
    io.MouseDoubleClicked[0] = false;
    io.MouseClickedCount[0] = 0;
    feed.after_new_frame(io);
    if (io.MouseDown[0]) doubles.push_back(io.MouseDoubleClicked[0]);
  }
  EXPECT_EQ(doubles, (std::vector<bool>{false, true, false}));
}

TEST(FrameGridRenames, AnEmptyTextTakesTheNameAwayAndUnlistedFramesAreLeftAlone) {
  EditRoll r(3);
  r.roll.frame_names[1] = "Pier";
  ASSERT_TRUE(apply_frame_renames(r.roll, {{1, ""}, {3, "Lighthouse"}, {9, "nowhere"}}).ok());
  EXPECT_EQ(r.roll.frame_names.count(1), 0u);
  EXPECT_EQ(r.roll.frame_names.at(3), "Lighthouse");
  EXPECT_EQ(r.roll.frame_names.count(9), 0u) << "not a frame of the roll";
  const SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_EQ(written.frames[0].name, "");
  EXPECT_EQ(written.frames[2].name, "Lighthouse");

  std::filesystem::remove(r.folder / "session.json");
  ASSERT_TRUE(apply_frame_renames(r.roll, {{9, "nowhere"}}).ok());
  EXPECT_FALSE(r.saved()) << "nothing changed, nothing written";
}

}  // namespace
}  // namespace ostrel::gui
