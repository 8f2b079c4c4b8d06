// Roll A's grid previews through its real frame processor: the complete
// frames are asked for at level 4 and come back as the roll's textures; an
// idle roll asks for nothing more.
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/grid_previews.h"
#include "frame_processor/frame_render.h"
#include "gui/frame_view/frame_pictures.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/grid_picture_cache.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_open.h"
#include "roll_model/frame_orientation.h"
#include "support/hang_guard.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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
  EXPECT_FALSE(grid_work(*roll).last_render_inputs.contains(4)) << "no request for the incomplete frame";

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
    const FramePicture& picture = frame_work(*roll).frame_pictures.at({n, false});
    EXPECT_EQ(picture.level, grid_preview_level) << n;
    // Level 4 of a 2,048-column frame on a roll 480 rows high (frame 2 is
    // stored turned a quarter).
    EXPECT_EQ(n == 2 ? info->height : info->width, 128) << n;
    EXPECT_EQ(n == 2 ? info->width : info->height, 30) << n;
  }
  EXPECT_FALSE(frame_work(*roll).frame_pictures.contains({4, false}));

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
  for (uint32_t k = 1; k <= added; ++k) EXPECT_TRUE(frame_work(*roll).frame_pictures.contains({1000 + k, false})) << k;
}

// Roll A levelled afresh, as a roll is when it is first opened: no frame has
// levels. Each frame's picture is rendered once, with the first levels its
// own analysis gives it, not first with none and again once they came: the
// results are counted as they leave the processor, and the one picture's
// bytes are those of a render with the levels the frame kept.
TEST(GridPreviews, EachFrameIsRenderedOnceWithItsFirstLevels) {
  const fs::path home = ostrel::testing::use_fixture_copy("GridPreviews.RenderedOnce");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  gui::testing::HeadlessUi ui(ostrel::testing::no_scanners());
  open_library_roll(ui.state(), a);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  ui.frame();  // starts the processor
  RollSession& roll = ui.state().rolls.front();
  ASSERT_TRUE(roll.frame_processor);
  // What the first update asked for is answered and dropped before the levels go.
  const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::hang_limit;
  while (!roll.grid_renders_waiting.empty() && std::chrono::steady_clock::now() < give_up) {
    if (auto result = roll.frame_processor->take_result()) roll.grid_renders_waiting.erase(result->frame);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(roll.grid_renders_waiting.empty());
  frame_work(roll).frame_pictures.clear();
  level_roll_afresh_and_follow(roll);
  ASSERT_FALSE(roll.levels_pending.empty());

  std::map<uint32_t, int> pictures_made;
  TextureRegistry& textures = *ui.state().textures;
  send_grid_previews(roll);
  while (grid_pictures_to_come(roll) && std::chrono::steady_clock::now() < give_up) {
    bool any = false;
    while (std::optional<frame_processor::FrameRenderResult> result = roll.frame_processor->take_result()) {
      any = true;
      if (!result->image.pixels.empty()) ++pictures_made[result->frame];
      apply_frame_render_result(roll, textures, nullptr, *result);
    }
    save_grid_changes(roll);
    send_grid_previews(roll);
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(grid_pictures_to_come(roll)) << "the grid did not fill in";
  const std::map<uint32_t, int> once{{1, 1}, {2, 1}, {3, 1}};
  EXPECT_EQ(pictures_made, once);

  frame_processor::DetectorSlot no_guess;
  for (const uint32_t n : {1u, 2u, 3u}) {
    ASSERT_TRUE(roll.frame_levels.contains(n)) << n;
    EXPECT_FALSE(roll.levels_pending.contains(n)) << n;
    const pipeline::FrameSpan& span = roll.frames[n - 1];
    frame_processor::FrameRenderRequest request;
    request.level = grid_preview_level;
    request.frame = n;
    request.width = roll.frame_length_px;
    request.centre = span.center_x;
    request.params = frame_preview_params(roll, n);
    request.orientation = frame_orientation_code(roll, n);
    auto expected = frame_processor::render_frame_request(request, *roll.scan, roll.roll_length->load(), no_guess);
    ASSERT_TRUE(expected.ok()) << expected.error().message;
    const FramePicture& picture = frame_work(roll).frame_pictures.at({n, false});
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < expected.value().image.pixels.size(); i += 4)
      rgb.insert(rgb.end(), expected.value().image.pixels.begin() + static_cast<long>(i),
                 expected.value().image.pixels.begin() + static_cast<long>(i) + 3);
    EXPECT_TRUE(picture.rgb == rgb) << "frame " << n << " was shown with levels it does not keep";
  }
}

}  // namespace
}  // namespace ostrel::gui
