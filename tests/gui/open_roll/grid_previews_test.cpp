// Roll A's grid previews through its real frame processor: the complete
// frames are asked for at level 4 and come back as the roll's textures; an
// idle roll asks for nothing more.
#include "gui/frame_view/grid_previews.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

TEST(GridPreviews, RollAsCompleteFramesAreRenderedAtLevel4) {
  const fs::path home = ostrel::testing::use_fixture_copy("GridPreviews.RollA");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  gui::testing::HeadlessUi ui(ostrel::testing::no_scanners());
  open_library_roll(ui.state(), a);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  ui.frame();
  RollSession* roll = &ui.state().rolls.front();
  ASSERT_TRUE(roll->frame_processor);
  ASSERT_EQ(roll->frames.size(), 4u);
  EXPECT_FALSE(grid_frame_complete(roll->frames[3], roll->frame_length_px, roll->roll_length->load()))
      << "the fixture's last frame is half written";
  EXPECT_EQ(roll->grid_renders_waiting, (std::set<uint32_t>{1, 2, 3}));
  EXPECT_FALSE(roll->last_render_inputs.contains(4)) << "no request for the incomplete frame";

  // Wait for the answers through the window's own frames.
  for (int i = 0; i < 6000; ++i) {
    roll = &ui.state().rolls.front();
    if (roll->grid_renders_waiting.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ui.frame();
  }
  roll = &ui.state().rolls.front();
  ASSERT_TRUE(roll->grid_renders_waiting.empty());
  for (const uint32_t n : {1u, 2u, 3u}) {
    const auto info = ui.state().textures->info(roll_texture_name(*roll, "grid_frame_" + std::to_string(n)));
    ASSERT_TRUE(info.has_value()) << n;
    const FramePicture& picture = roll->frame_pictures.at({n, false});
    EXPECT_EQ(picture.level, grid_preview_level) << n;
    // Level 4 of a 2,048-column frame on a roll 480 rows high (frame 2 is
    // stored turned a quarter).
    EXPECT_EQ(n == 2 ? info->height : info->width, 128) << n;
    EXPECT_EQ(n == 2 ? info->width : info->height, 30) << n;
  }
  EXPECT_FALSE(roll->frame_pictures.contains({4, false}));

  // Idle: nothing more is asked for, in the window's update or directly.
  ui.frame();
  EXPECT_EQ(send_grid_previews(ui.state().rolls.front()), 0u);
  // A change of one frame's levels asks for that frame alone.
  roll = &ui.state().rolls.front();
  roll->frame_levels[3].channels[0].black += 5.0f;
  EXPECT_EQ(send_grid_previews(*roll), 1u);
  EXPECT_EQ(roll->grid_renders_waiting, (std::set<uint32_t>{3}));
  EXPECT_EQ(send_grid_previews(*roll), 0u);
}

// Roll A with many more complete frames than the grid asks for at once:
// the window keeps at most grid_renders_in_flight requests on their way, so
// the processor's queue and its finished pictures stay small, and every
// frame is still rendered in the end.
TEST(GridPreviews, AManyFramedRollKeepsAFewRequestsOnTheirWay) {
  const fs::path home = ostrel::testing::use_fixture_copy("GridPreviews.ManyFrames");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  gui::testing::HeadlessUi ui(ostrel::testing::no_scanners());
  open_library_roll(ui.state(), a);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  RollSession* roll = &ui.state().rolls.front();
  ASSERT_GE(roll->frames.size(), 2u);
  // Frames one column apart after the first: all of them complete.
  const pipeline::FrameSpan first = roll->frames.front();
  constexpr uint32_t added = 3 * grid_renders_in_flight;
  for (uint32_t k = 1; k <= added; ++k) {
    pipeline::FrameSpan f = first;
    f.center_x += static_cast<float>(k);
    f.number = 1000 + k;
    roll->frames.insert(roll->frames.begin() + k, f);
  }
  size_t most_waiting = 0;
  for (int i = 0; i < 6000; ++i) {
    ui.frame();
    roll = &ui.state().rolls.front();
    most_waiting = std::max(most_waiting, roll->grid_renders_waiting.size());
    if (i > 0 && roll->grid_renders_waiting.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  roll = &ui.state().rolls.front();
  EXPECT_TRUE(roll->grid_renders_waiting.empty());
  EXPECT_EQ(most_waiting, grid_renders_in_flight);
  for (uint32_t k = 1; k <= added; ++k) EXPECT_TRUE(roll->frame_pictures.contains({1000 + k, false})) << k;
}

}  // namespace
}  // namespace ostrel::gui
