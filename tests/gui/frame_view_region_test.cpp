// The frame view's visible region: the part of the view that the scan
// history panel (sliding in over its left side) and the side panel leave
// clear. The roll strip is fitted into it and its fit button stands at its
// lower-right corner; the welcome text and the key legend are laid out in
// it; the frame grid starts below the roll's caption.
#include "gui/app/frame_loop.h"
#include "gui/app/keyboard_shortcuts.h"
#include "gui/app/welcome_view.h"
#include "gui/focus/focus_view.h"
#include "gui/frame_view/roll_caption.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "gui/widgets/view_region.h"
#include "headless_ui.h"
#include "library/location.h"
#include "roll_window.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

// The headless window is 1500 × 1000 points.
constexpr float window_width = 1500.0f;
constexpr float window_height = 1000.0f;

TEST(FrameViewRegion, TheLeftInsetFollowsTheHistorySlide) {
  struct Case {
    float slide;
    float inset;
  };
  // Closed, the inset is 16; it grows only once 14 + 496 × slide passes 16.
  for (const Case c :
       {Case{0.0f, 16.0f}, Case{0.004f, 16.0f}, Case{0.01f, 18.96f}, Case{0.5f, 262.0f}, Case{1.0f, 510.0f}}) {
    EXPECT_FLOAT_EQ(view_left_inset(c.slide), c.inset) << c.slide;
  }
}

TEST(FrameViewRegion, TheVisibleRegionLiesBetweenTheInsetAndTheReserve) {
  struct Case {
    float left, width, inset;
    float min_x, max_x;
  };
  const Case cases[] = {
      {0, 1500, 16, 16, 990},
      {0, 1500, 510, 510, 990},
      {100, 1500, 16, 116, 1090},
      // Narrower than both: the region shrinks to nothing at the inset.
      {0, 600, 510, 510, 510},
  };
  for (const Case& c : cases) {
    const ViewRegion r = visible_region(ImVec2(c.left, 30), ImVec2(c.width, 700), c.inset, view_right_reserve);
    EXPECT_FLOAT_EQ(r.min.x, c.min_x) << c.width << " inset " << c.inset;
    EXPECT_FLOAT_EQ(r.max.x, c.max_x) << c.width << " inset " << c.inset;
    EXPECT_FLOAT_EQ(r.min.y, 30.0f);
    EXPECT_FLOAT_EQ(r.max.y, 730.0f);
  }
}

// The test roll open on the Scan tab, its tiles on the way.
class StripRegion : public ::testing::Test {
 protected:
  StripRegion() : home_(ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
    RollSession roll;
    roll.id = 1;
    roll.folder = home_.path();
    roll.scan = testing::write_test_roll(home_.path() / "image.tiff");
    ui_.state().rolls.push_back(std::move(roll));
    ui_.state().current_roll = 1;
  }
  ~StripRegion() override { library::reset_library_location_cache(); }

  const TileViewer& viewer() {
    const RollSession& r = ui_.state().rolls.front();
    EXPECT_TRUE(frame_work(r).viewer);
    return *frame_work(r).viewer;
  }

  // The roll as drawn must lie inside the visible region, 32 points in,
  // and stand centred across it (the wide roll fills its width).
  void expect_fitted_between(float left, float right) {
    const TileViewer& v = viewer();
    EXPECT_FALSE(v.fit_pending);
    EXPECT_NEAR(v.visible_rect.min_x, left, 0.01f);
    EXPECT_NEAR(v.visible_rect.max_x, right, 0.01f);
    EXPECT_NEAR(v.draw_rect.min_x, left + strip_fit_margin, 0.5f);
    EXPECT_NEAR(v.draw_rect.max_x, right - strip_fit_margin, 0.5f);
    EXPECT_GT(v.draw_rect.max_y, v.draw_rect.min_y);
  }

  ostrel::testing::TempHome home_;
  HeadlessUi ui_{testing::scannerless_inputs()};
};

TEST_F(StripRegion, TheRollIsFittedClearOfTheSidePanel) {
  ui_.settle();
  expect_fitted_between(16.0f, window_width - view_right_reserve);
  EXPECT_LT(viewer().draw_rect.max_x, window_width - side_panel_width) << "the roll stops short of the side panel";
}

// Opening the history fits the strip beside it, as F would, so that no
// frame lies under the panel; closing it fits the strip into the wider
// region again. The fit button stays at the visible region's corner.
TEST_F(StripRegion, OpeningOrClosingTheHistoryFitsTheRollBesideIt) {
  ui_.settle();
  ui_.state().history.open = true;
  for (int i = 0; i < 120 && ui_.state().history.slide < 1.0f; ++i) ui_.frame();
  ASSERT_EQ(ui_.state().history.slide, 1.0f);
  ui_.frame();
  expect_fitted_between(510.0f, window_width - view_right_reserve);

  const auto fit = ui_.widgets().find(scan_fit_id);
  ASSERT_TRUE(fit) << "the strip has a fit button";
  // Its lower-right corner stands at the visible region's, 10 and 8 in.
  EXPECT_NEAR(fit->max.x, window_width - view_right_reserve - 10.0f, 0.5f);
  EXPECT_NEAR(fit->max.y, window_height - 8.0f, 0.5f);

  // Closed again, the roll is fitted into the wider region.
  ui_.state().history.open = false;
  for (int i = 0; i < 120 && ui_.state().history.slide > 0.0f; ++i) ui_.frame();
  ui_.frame();
  expect_fitted_between(16.0f, window_width - view_right_reserve);

  // A pan or zoom of the photographer's own is kept while the panel stays.
  RollSession& roll = ui_.state().rolls.front();
  frame_work(roll).viewer->zoom = 2.0f;
  ui_.settle();
  EXPECT_EQ(viewer().zoom, 2.0f);
}

// One wheel notch over the strip, in and out, beside the open history and
// with it closed, zooms about the pointer: the column under the pointer
// stays under it, and the strip stays in the visible region. The view's
// own window must not scroll with the wheel: its origin is the pan's.
void wheel_about_a_third_of_the_strip(HeadlessUi& ui, const std::function<const TileViewer&()>& viewer) {
  for (const float notch : {1.0f, -1.0f, -1.0f}) {
    const TileViewer& v = viewer();
    const ScreenRect before = v.draw_rect;
    const float zoom = v.zoom;
    // A third of the way across the strip, halfway down it.
    const ImVec2 pointer(before.min_x + (before.max_x - before.min_x) / 3.0f, (before.min_y + before.max_y) / 2.0f);
    const float column = (pointer.x - before.min_x) / zoom;
    const float row = (pointer.y - before.min_y) / zoom;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    ui.frame();
    io.MouseWheel = notch;
    ui.frame();
    io.MouseWheel = 0.0f;
    ui.settle();
    const ScreenRect after = viewer().draw_rect;
    EXPECT_NE(viewer().zoom, zoom) << "the wheel zoomed the strip";
    // Within a point of the pointer.
    EXPECT_NEAR(after.min_x + column * viewer().zoom, pointer.x, 1.0f) << "the column under the pointer moved";
    EXPECT_NEAR(after.min_y + row * viewer().zoom, pointer.y, 1.0f) << "the row under the pointer moved";
    EXPECT_LT(after.min_x, viewer().visible_rect.max_x) << "the strip left the view";
    EXPECT_GT(after.max_x, viewer().visible_rect.min_x) << "the strip left the view";
    EXPECT_LT(after.min_y, viewer().visible_rect.max_y) << "the strip left the view";
    EXPECT_GT(after.max_y, viewer().visible_rect.min_y) << "the strip left the view";
  }
}

TEST_F(StripRegion, BesideTheOpenHistoryTheWheelZoomsAboutThePointer) {
  ui_.settle();
  ui_.state().history.open = true;
  for (int i = 0; i < 120 && ui_.state().history.slide < 1.0f; ++i) ui_.frame();
  ui_.settle();
  expect_fitted_between(510.0f, window_width - view_right_reserve);
  wheel_about_a_third_of_the_strip(ui_, [this]() -> const TileViewer& { return viewer(); });
}

TEST_F(StripRegion, WithTheHistoryClosedTheWheelZoomsAboutThePointer) {
  ui_.settle();
  expect_fitted_between(16.0f, window_width - view_right_reserve);
  wheel_about_a_third_of_the_strip(ui_, [this]() -> const TileViewer& { return viewer(); });
}

// The roll's caption stands over the view's top-left corner: the fitted
// strip starts below it, so the caption covers no picture.
TEST_F(StripRegion, TheFittedStripStartsBelowTheCaption) {
  ui_.settle();
  ui_.state().history.open = true;  // a refit once the panel is in
  for (int i = 0; i < 120 && ui_.state().history.slide < 1.0f; ++i) ui_.frame();
  ui_.settle();
  const RollSession& roll = ui_.state().rolls.front();
  ASSERT_GT(roll.caption_bottom, 0.0f) << "the caption was drawn";
  EXPECT_GE(viewer().visible_rect.min_y, roll.caption_bottom);
  EXPECT_GE(viewer().draw_rect.min_y, roll.caption_bottom) << "the strip lies under the caption";
}

// The same for an opened frame: the focus view's picture area starts
// below the caption.
TEST_F(StripRegion, AnOpenedFramesPictureStartsBelowTheCaption) {
  RollSession& roll = ui_.state().rolls.front();
  roll.frames = testing::test_roll_frames();
  roll.frame_length_px = testing::test_frame_width;
  roll.opened_frame = 1;
  ui_.state().main_tab = MainTab::Processing;
  ui_.settle();
  const RollSession& shown = ui_.state().rolls.front();
  ASSERT_GT(shown.caption_bottom, 0.0f) << "the caption was drawn";
  const auto area = ui_.widgets().find(focus_area_label);
  ASSERT_TRUE(area) << "the focus view was drawn";
  EXPECT_GE(area->min.y, shown.caption_bottom) << "the caption covers the picture's top-left corner";
}

TEST_F(StripRegion, TheFKeyFitsTheStrip) {
  ui_.settle();
  RollSession& roll = ui_.state().rolls.front();
  frame_work(roll).viewer->zoom = 2.0f;
  frame_work(roll).viewer->pan = {-300.0f, 10.0f};
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[GLFW_KEY_F] = true;
  ui_.frame();
  io.KeysDown[GLFW_KEY_F] = false;
  ui_.frame();
  expect_fitted_between(16.0f, window_width - view_right_reserve);
}

// Every widget of the welcome block lies inside [left, right].
void expect_legend_inside(const HeadlessUi& ui, float left, float right) {
  std::vector<std::string> labels{std::string(welcome_start_text), std::string(shortcuts_title),
                                  std::string(correction_keys_title), std::string(correction_keys_note)};
  for (const auto& [key, description] : correction_key_rows()) labels.emplace_back(description);
  for (const auto& [key, description] : shortcuts_list()) labels.push_back(description);
  for (const std::string& label : labels) {
    const auto w = ui.widgets().find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GE(w->min.x, left) << label;
    EXPECT_LE(w->max.x, right) << label << " runs past the visible region";
  }
}

class WelcomeRegion : public ::testing::Test {
 protected:
  WelcomeRegion() : home_(ostrel::testing::current_test_name()) { library::reset_library_location_cache(); }
  ~WelcomeRegion() override { library::reset_library_location_cache(); }
  ostrel::testing::TempHome home_;
  HeadlessUi ui_{testing::scannerless_inputs()};
};

TEST_F(WelcomeRegion, TheKeyLegendStaysClearOfTheSidePanel) {
  ui_.settle();
  expect_legend_inside(ui_, 16.0f, window_width - view_right_reserve);
  // Side by side, the correction keys stand right of the shortcuts.
  const auto note = ui_.widgets().find(correction_keys_note);
  const auto first = ui_.widgets().find(shortcuts_list().front().first);
  ASSERT_TRUE(note && first);
  EXPECT_GT(note->min.x, first->max.x) << "the wide region sets the tables side by side";
}

TEST_F(WelcomeRegion, TablesThatDoNotFitSideBySideAreStacked) {
  // 1,290 points: a visible region of 764, wide by its width, but narrower
  // than the two tables side by side.
  ImGui::GetIO().DisplaySize = ImVec2(1290, window_height);
  ui_.settle();
  ASSERT_TRUE(welcome_layout_wide(1290.0f - 16.0f - view_right_reserve));
  expect_legend_inside(ui_, 16.0f, 1290.0f - view_right_reserve);
  const auto title = ui_.widgets().find(correction_keys_title);
  const auto last = ui_.widgets().find(shortcuts_list().back().second);
  ASSERT_TRUE(title && last);
  EXPECT_GT(title->min.y, last->max.y) << "the correction keys stand under the shortcuts";
  ImGui::GetIO().DisplaySize = ImVec2(window_width, window_height);
}

TEST_F(WelcomeRegion, BesideTheOpenHistoryTheLegendIsStacked) {
  ui_.state().history.open = true;
  for (int i = 0; i < 120 && ui_.state().history.slide < 1.0f; ++i) ui_.frame();
  ui_.settle();
  expect_legend_inside(ui_, 510.0f, window_width - view_right_reserve);
  const auto title = ui_.widgets().find(correction_keys_title);
  const auto last = ui_.widgets().find(shortcuts_list().back().second);
  ASSERT_TRUE(title && last);
  EXPECT_GT(title->min.y, last->max.y) << "the correction keys stand under the shortcuts";
}

class GridUnderCaption : public testing::RollWindow {
 protected:
  GridUnderCaption() : RollWindow(6, [](RollSession&) {}) {}
};

TEST_F(GridUnderCaption, TheFirstCellStartsBelowTheCaption) {
  // The caption is drawn before the grid; sized to its content, it knows
  // its size from its second frame on.
  ui_.settle();
  const auto line = ui_.widgets().find(roll_caption_line(roll()));
  const auto cell = ui_.widgets().find("cell 1");
  ASSERT_TRUE(line && cell);
  EXPECT_GT(cell->min.y, line->max.y) << "the caption covers the first cell";
  EXPECT_GT(cell->min.y, roll().caption_bottom) << "the caption's box ends above the grid";

  // A press near the first cell's top-left corner reaches the cell.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(cell->min.x + 6.0f, cell->min.y + 6.0f);
  ui_.frame();
  io.MouseDown[0] = true;
  ui_.frame();
  io.MouseDown[0] = false;
  ui_.frame();
  EXPECT_EQ(roll().selected, (std::set<uint32_t>{1})) << "the click selected the first frame";
}

}  // namespace
}  // namespace ostrel::gui
