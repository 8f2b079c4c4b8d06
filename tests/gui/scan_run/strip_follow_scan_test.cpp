// The strip during an emulated scan: the view follows the scan's growing
// end until the photographer zooms; the fit button then shows the whole
// roll as it grows; once the scan is done its frames are in view.
#include "gui/frame_view/roll_view.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/widgets/view_region.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

class StripFollowScan : public testing::ScanRunFixture {};

// The right edge of the roll as drawn and of the part of the view not
// under a panel.
float roll_right(const TileViewer& v) { return v.draw_rect.max_x; }
float view_right(const TileViewer& v) { return v.visible_rect.max_x; }

TEST_F(StripFollowScan, TheViewFollowsTheGrowingEndUntilTheUserZooms) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_scan(ui);
  if (HasFatalFailure()) return;
  const auto roll = [&s]() -> RollSession& { return s.rolls.back(); };
  const auto viewer = [&]() -> const TileViewer* { return s.rolls.empty() ? nullptr : frame_work(roll()).viewer.get(); };
  // Long enough to run past the view at its full height.
  ASSERT_TRUE(frames_until(ui, [&] {
    return viewer() != nullptr && roll().roll_length->load() > 12'000 && viewer()->draw_rect.max_x > 0.0f;
  }));
  ui.frame();
  const TileViewer& v = *viewer();
  EXPECT_NEAR(roll_right(v), view_right(v) - strip_fit_margin, 1.0f) << "the growing end stands at the right";
  EXPECT_LT(v.draw_rect.min_x, v.visible_rect.min_x) << "the leader has gone off to the left";

  // A zoom by the photographer: the view stays where it was put.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((v.visible_rect.min_x + v.visible_rect.max_x) / 2, (v.visible_rect.min_y + v.visible_rect.max_y) / 2);
  io.MouseWheel = 1.0f;
  ui.frame();
  io.MouseWheel = 0.0f;
  const float zoom = v.zoom;
  const auto pan = v.pan;
  const uint32_t zoomed_at = roll().roll_length->load();
  ASSERT_TRUE(frames_until(ui, [&] { return roll().roll_length->load() > zoomed_at + 2'000; }));
  EXPECT_EQ(viewer()->zoom, zoom);
  EXPECT_EQ(viewer()->pan, pan);

  // The fit button: the whole roll in view, and it stays so as it grows.
  ASSERT_TRUE(ui.click(scan_fit_id));
  const uint32_t fitted_at = roll().roll_length->load();
  ASSERT_TRUE(frames_until(ui, [&] { return roll().roll_length->load() > fitted_at + 2'000; }));
  ui.frame();
  EXPECT_GE(viewer()->draw_rect.min_x, viewer()->visible_rect.min_x);
  EXPECT_LE(viewer()->draw_rect.max_x, viewer()->visible_rect.max_x);

  // Zoomed again, then stopped: the end of the scan leaves the
  // photographer's view alone.
  io.MouseWheel = -1.0f;
  ui.frame();
  io.MouseWheel = 0.0f;
  const float own_zoom = viewer()->zoom;
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  ui.settle();
  EXPECT_EQ(viewer()->zoom, own_zoom);
}

TEST_F(StripFollowScan, OnceDoneTheFollowedRollIsShownWhole) {
  HeadlessUi ui;
  AppState& s = ui.state();
  start_scan(ui);
  if (HasFatalFailure()) return;
  const auto roll = [&s]() -> RollSession& { return s.rolls.back(); };
  ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && frame_work(roll()).viewer && roll().roll_length->load() > 12'000; }));
  ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }));
  ui.settle();
  const TileViewer& v = *frame_work(roll()).viewer;
  EXPECT_GE(v.draw_rect.min_x, v.visible_rect.min_x) << "the leader and every frame in view";
  EXPECT_LE(v.draw_rect.max_x, v.visible_rect.max_x);
}

}  // namespace
}  // namespace ostrel::gui
