// The roll strip's geometry and placeholders: the fit with its margins,
// zooming about the pointer, the level choice that falls back to finer
// levels while a scan has not built the coarse ones, the visible tiles of
// a long roll, the greys of tiles not loaded and never written, and the
// boxes of the selected frames.
#include "gui/app/edit_keys.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_view.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"
#include "support/temp_home.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace ostrel::gui {
namespace {

TEST(RollStrip, FitsTheScanWithMarginsOnceAColumnIsWritten) {
  EXPECT_FALSE(fit_strip(ImVec2(1000, 600), 0, 3840)) << "nothing written: the fit waits";
  // Wide roll: the width decides.
  const auto wide = fit_strip(ImVec2(1064, 600), 100000, 3840);
  ASSERT_TRUE(wide);
  EXPECT_FLOAT_EQ(wide->zoom, 1000.0f / 100000.0f);
  EXPECT_FLOAT_EQ(wide->pan[0], 32.0f);
  EXPECT_FLOAT_EQ(wide->pan[1], 32.0f + (536.0f - 38.4f) / 2.0f);
  // Short roll: the height decides, centred across.
  const auto tall = fit_strip(ImVec2(1064, 448), 1000, 3840);
  ASSERT_TRUE(tall);
  EXPECT_FLOAT_EQ(tall->zoom, 0.1f);
  EXPECT_FLOAT_EQ(tall->pan[0], 32.0f + (1000.0f - 100.0f) / 2.0f);
  EXPECT_FLOAT_EQ(tall->pan[1], 32.0f);
}

TEST(RollStrip, TheWheelZoomsAboutThePointerWithinItsLimits) {
  struct Case {
    float zoom;
    float delta;  // points of scroll
    float expected;
  };
  const Case cases[] = {
      {1.0f, 100.0f, std::exp(0.5f)}, {1.0f, -100.0f, std::exp(-0.5f)}, {0.0002f, -1000.0f, 0.0001f},
      {900.0f, 1000.0f, 1000.0f},     {0.0001f, -1.0f, 0.0001f},
  };
  for (const Case& c : cases) {
    std::array<float, 2> pan{-250.0f, 40.0f};
    float zoom = c.zoom;
    const std::array<float, 2> pointer{300.0f, 120.0f};
    // The scan point under the pointer before the step.
    const float sx = (pointer[0] - pan[0]) / zoom, sy = (pointer[1] - pan[1]) / zoom;
    zoom_strip_about(pan, zoom, c.delta, pointer);
    EXPECT_NEAR(zoom, c.expected, c.expected * 1e-5f) << c.zoom << " by " << c.delta;
    EXPECT_NEAR(pan[0] + sx * zoom, pointer[0], 1e-2f) << c.zoom << " by " << c.delta;
    EXPECT_NEAR(pan[1] + sy * zoom, pointer[1], 1e-2f) << c.zoom << " by " << c.delta;
  }
}

TEST(RollStrip, LevelsNotYetWrittenFallBackToFinerOnes) {
  ostrel::testing::TempHome home("roll_strip_levels");
  // Levels 0 and 1 hold their first tile; level 2 and above none yet.
  const pipeline::ScanFile scan = testing::write_uniform_tiles(
      home.path() / "image.tiff", 512,
      {testing::UniformTile{0, 0, 0, {1, 1, 1}}, testing::UniformTile{1, 0, 0, {1, 1, 1}}});
  const pipeline::ScanLayout& layout = *scan.layout;
  struct Case {
    float zoom;
    float ppp;
    uint32_t columns;
    uint32_t level;
  };
  const Case cases[] = {
      {2.0f, 1.0f, 1024, 0},   // magnified
      {0.5f, 1.0f, 1024, 1},   // level 1 exists
      {0.25f, 1.0f, 1024, 1},  // level 2 wanted, not built: level 1
      {0.01f, 1.0f, 1024, 1},  // level 6 wanted: down to level 1
      {0.25f, 1.0f, 0, 2},     // nothing written: the zoom's level
      {0.25f, 2.0f, 1024, 1},  // two pixels per point: level 1 wanted
      {1e-9f, 1.0f, 0, 13},    // at most the last level
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_level(layout, c.zoom, c.ppp, c.columns), c.level) << c.zoom << " " << c.ppp << " " << c.columns;
  }
}

TEST(RollStrip, OnlyTheTilesOverTheViewAreVisited) {
  ostrel::testing::TempHome home("roll_strip_visible");
  const pipeline::ScanFile scan = testing::write_uniform_tiles(home.path() / "image.tiff", 3840, {});
  std::vector<StripTile> tiles;
  // 230,000 columns at one point per pixel, panned to column 100,000.
  visible_strip_tiles(*scan.layout, 0, 230000, {-100000.0f, 0.0f}, 1.0f, ImVec2(1200, 800), tiles);
  ASSERT_FALSE(tiles.empty());
  for (const StripTile& t : tiles) {
    EXPECT_LT(t.x0, 1200.0f);
    EXPECT_GT(t.x1, 0.0f);
    EXPECT_LT(t.y0, 800.0f);
  }
  EXPECT_EQ(tiles.front().key, (TileKey{0, 195, 0})) << "100,000 / 512 = 195.3";
  EXPECT_EQ(tiles.size(), 3u * 2u) << "three columns (195..197) of the two rows that reach 800 points";

  // The last, partly written column is drawn only up to the columns written.
  visible_strip_tiles(*scan.layout, 1, 1300, {0.0f, 0.0f}, 0.5f, ImVec2(2000, 2000), tiles);
  ASSERT_FALSE(tiles.empty());
  const StripTile& last = tiles.back();
  EXPECT_EQ(last.key.column, 1u);
  EXPECT_FLOAT_EQ(last.u1, (650.0f - 512.0f) / 512.0f);
  EXPECT_FLOAT_EQ(last.x1 - last.x0, 138.0f) << "138 level-1 pixels at 2 level-0 pixels each, half a point each";
  EXPECT_FLOAT_EQ(last.v1, (1920.0f - 1536.0f) / 512.0f) << "the bottom row of 1,920";
}

// The colours of the filled rectangles drawn this frame.
std::vector<ImU32> fill_colours() {
  std::vector<ImU32> out;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return out;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) out.push_back(v.col);
  }
  return out;
}

bool drawn(const std::vector<ImU32>& colours, std::array<uint8_t, 3> rgb) {
  const ImU32 c = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
  return std::find(colours.begin(), colours.end(), c) != colours.end();
}

// A viewer without tile threads: what is asked for stays in its queue. Not
// panned, one column a point.
void view_without_tile_threads(RollSession& roll) {
  auto viewer = std::make_unique<TileViewer>();
  viewer->scan = *roll.scan;
  viewer->roll_length = roll.roll_length;
  viewer->queue = std::make_shared<TileQueue>();
  viewer->fit_pending = false;
  viewer->zoom = 1.0f;
  frame_work(roll).viewer = std::move(viewer);
}

TEST(RollStrip, TilesNotLoadedAreAskedForOnceAndNeverWrittenOnesAreDarker) {
  ostrel::testing::TempHome home("roll_strip_placeholders");
  RollSession roll;
  roll.scan = testing::write_uniform_tiles(
      home.path() / "image.tiff", 512,
      {testing::UniformTile{0, 0, 0, {9000, 9000, 9000}}, testing::UniformTile{0, 1, 0, {9000, 9000, 9000}}});
  roll.roll_length->store(3 * 512);  // the third tile column is not written yet
  roll.frames = {{700.0f, 100, 1300, 1, false}};
  view_without_tile_threads(roll);
  bool no_columns = false;
  testing::HeadlessUi ui(testing::no_scanners_found(), [&](AppState& state) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1500, 1000));
    ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
    if (no_columns) {
      RollSession empty;
      draw_roll_tiles(
          StripDrawing{state.textures.get(), state.has_gl, state.paint_arena, state.running.scans, state.repaint},
          empty, ImVec2(0, 0), ImVec2(1500, 1000));
    } else {
      draw_roll_tiles(
          StripDrawing{state.textures.get(), state.has_gl, state.paint_arena, state.running.scans, state.repaint}, roll,
          ImVec2(0, 0), ImVec2(1500, 1000));
    }
    ImGui::End();
  });
  ui.frame();
  std::vector<ImU32> colours = fill_colours();
  EXPECT_TRUE(drawn(colours, tile_loading_grey)) << "written, not loaded";
  EXPECT_TRUE(drawn(colours, tile_unwritten_grey)) << "never written";
  EXPECT_TRUE(drawn(colours, {255, 255, 255})) << "the frame's box";
  TileQueue& queue = *frame_work(roll).viewer->queue;
  ASSERT_EQ(queue.requests.size(), 2u);
  // A tile thread takes both requests; until they arrive they are not
  // asked for again.
  ASSERT_TRUE(next_tile_request(queue));
  ASSERT_TRUE(next_tile_request(queue));
  ui.frame();
  ui.frame();
  EXPECT_TRUE(queue.requests.empty()) << "each tile is asked for once";
  EXPECT_TRUE(drawn(fill_colours(), tile_loading_grey));

  no_columns = true;  // a roll without a viewer
  ui.frame();
  EXPECT_TRUE(drawn(fill_colours(), tile_unwritten_grey));
}

// Whether the strip drew the box edge at screen column `x` in this colour:
// a vertex of its outline in full colour within the stroke's width.
bool edge_drawn(float x, ImU32 colour) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
      if (v.col == colour && std::fabs(v.pos.x - x) <= 2.0f) return true;
  return false;
}

// Every frame the keys select is boxed as selected on the Scan tab's strip,
// as Delete then removes each of them: Ctrl+A all three, Right then
// Shift+Right the first two.
TEST(RollStrip, EverySelectedFrameIsBoxedAsSelected) {
  ostrel::testing::TempHome home("roll_strip_selection");
  RollSession roll;
  roll.scan = testing::write_uniform_tiles(
      home.path() / "image.tiff", 512,
      {testing::UniformTile{0, 0, 0, {9000, 9000, 9000}}, testing::UniformTile{0, 1, 0, {9000, 9000, 9000}},
       testing::UniformTile{0, 2, 0, {9000, 9000, 9000}}});
  roll.roll_length->store(3 * 512);
  roll.frame_length_px = 400.0f;
  roll.frames = {{300.0f, 100, 500, 1, false}, {800.0f, 600, 1000, 2, false}, {1300.0f, 1100, 1500, 3, false}};
  roll.next_frame_number = 4;
  view_without_tile_threads(roll);
  testing::HeadlessUi ui(testing::no_scanners_found(), [&](AppState& state) {
    state.main_tab = MainTab::Scan;
    handle_edit_keys(state, &roll);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 1000));
    ImGui::Begin("strip", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
    draw_roll_tiles(
        StripDrawing{state.textures.get(), state.has_gl, state.paint_arena, state.running.scans, state.repaint}, roll,
        ImVec2(0, 0), ImVec2(1600, 1000));
    ImGui::End();
  });
  ImGuiIO& io = ImGui::GetIO();
  const auto press = [&](int key, bool ctrl, bool shift) {
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeysDown[key] = true;
    ui.frame();
    io.KeysDown[key] = false;
    io.KeyCtrl = io.KeyShift = false;
    ui.frame();
  };
  const ImU32 selected = IM_COL32(80, 200, 255, 255);
  const ImU32 plain = IM_COL32(255, 255, 255, 255);
  // Each frame's left and right edge on screen: the view is not panned and
  // one column is one point.
  const auto boxed = [&](std::set<uint32_t> expected) {
    for (const pipeline::FrameSpan& f : roll.frames) {
      const ImU32 colour = expected.count(f.number) != 0 ? selected : plain;
      for (const float x : {f.center_x - 200.0f, f.center_x + 200.0f})
        EXPECT_TRUE(edge_drawn(x, colour)) << "frame " << f.number << " at " << x;
      if (expected.count(f.number) == 0) EXPECT_FALSE(edge_drawn(f.center_x - 200.0f, selected)) << f.number;
    }
  };
  press(GLFW_KEY_A, true, false);
  ASSERT_EQ(roll.selected, (std::set<uint32_t>{1, 2, 3}));
  boxed({1, 2, 3});

  roll.selected.clear();
  roll.last_clicked.reset();
  press(GLFW_KEY_RIGHT, false, false);
  press(GLFW_KEY_RIGHT, false, true);
  ASSERT_EQ(roll.selected, (std::set<uint32_t>{1, 2}));
  boxed({1, 2});
}

}  // namespace
}  // namespace ostrel::gui
