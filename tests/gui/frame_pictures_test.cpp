// The open roll's frame processor in the window: opening a roll with a scan
// file starts it, its pictures become textures, and closing the roll ends
// the thread.
#include "gui/frame_view/frame_pictures.h"
#include "frame_processor/frame_processor.h"
#include "gui/focus/focus_roll_work.h"
#include "headless_ui.h"
#include "library/location.h"
#include "support/pool_warm_up.h"
#include "support/temp_home.h"
#include "support/thread_names.h"
#include "test_roll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace ostrel::gui {
namespace {

using frame_processor::thread_name;

// Rolls backed by a small scan file are put into the window's state, and running a frame gives
// each its own processor thread. A render requested from that processor comes back through later
// frames, which turn it into a texture and store it in the roll's focus work. Processors end
// either with the rolls that own them or through close_frame_processors. The tests watch this
// through the count of running processors, and the first one also counts threads by name.
RollSession roll_with_scan(const std::filesystem::path& folder, uint64_t id) {
  RollSession roll;
  roll.id = id;
  // Two tiles of 512 pixels side by side give the roll length of 1024 expected later.
  roll.scan = testing::write_uniform_tiles(
      folder / "image.tiff", 512,
      {testing::UniformTile{0, 0, 0, {40000, 20000, 10000}}, testing::UniformTile{0, 1, 0, {40000, 20000, 10000}}});
  return roll;
}

// Rolls are looked up by id again after frames have run, because a pointer into the container is
// good only until its elements move. Returns null when no roll has the id.
RollSession* find_roll(AppState& state, uint64_t id) {
  for (RollSession& r : state.rolls) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

TEST(FramePictures, OpeningARollStartsItsProcessorAndClosingEndsIt) {
  ostrel::testing::TempHome home("frame_pictures_open_close");
  library::reset_library_location_cache();
  // On Linux a new thread inherits the name of the thread that creates it. A pool worker first
  // started from a processor's thread would therefore be counted as a processor, so the pool is
  // warmed before the baseline count.
  ostrel::testing::warm_shared_pool_on_this_thread();
  const int before = ostrel::testing::count_threads_named(thread_name);
  {
    testing::HeadlessUi ui;
    ui.state().rolls.push_back(roll_with_scan(home.path(), 5));
    ui.state().current_roll = 5;
    ui.frame();
    RollSession* roll = find_roll(ui.state(), 5);
    ASSERT_NE(roll, nullptr);
    ASSERT_TRUE(roll->frame_processor) << "the roll's processor started with the roll";
    EXPECT_EQ(frame_processor::running_frame_processors(), 1u);
    EXPECT_EQ(roll->roll_length->load(), 1024u) << "its width is what the scan file holds";

    // A full-size render, as the focus view asks for it: it becomes the
    // view's picture.
    roll->frames.push_back({512.0f, 362, 662, 2, true});
    roll->opened_frame = 2;
    // The three numbers of this key, 2, 0 and 1, return in the texture name "roll5/focus_2_0_1".
    // The key stays pending until the picture has been taken up.
    focus_work(*roll).pending_focus_render = FocusRenderKey{2, 0, 1};
    frame_processor::FrameRenderRequest request;
    request.frame = 2;
    request.centre = 512;
    request.width = 300;
    request.plain = true;
    request.orientation = 1;
    ASSERT_TRUE(roll->frame_processor->request(request));
    // Wait for the picture through the window's own frames.
    for (int i = 0; i < 6000 && !focus_work(*find_roll(ui.state(), 5)).opened_frame_image; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ui.frame();
    }
    roll = find_roll(ui.state(), 5);
    ASSERT_TRUE(focus_work(*roll).opened_frame_image.has_value());
    const FocusImage& picture = *focus_work(*roll).opened_frame_image;
    EXPECT_EQ(picture.width, 512) << "turned a quarter: the rows become the width";
    EXPECT_EQ(picture.height, 300);
    ASSERT_TRUE(picture.texture);
    EXPECT_EQ(picture.texture.name(), "roll5/focus_2_0_1");
    const auto info = ui.state().textures->info(picture.texture.name());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 512);
    EXPECT_EQ(info->height, 300);
    EXPECT_FALSE(focus_work(*roll).pending_focus_render.has_value());
    EXPECT_EQ(ostrel::testing::count_threads_named(thread_name), before + 1);

    // Closing the roll drops it from the window.
    ui.state().current_roll.reset();
    // Clearing the list destroys the roll along with its processor, so the running count is
    // already 0 without another frame.
    ui.state().rolls.clear();
    EXPECT_EQ(frame_processor::running_frame_processors(), 0u);
  }
  // The joined thread leaves the kernel's list right after it is joined.
  for (int i = 0; i < 1000 && ostrel::testing::count_threads_named(thread_name) != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ostrel::testing::count_threads_named(thread_name), before);
}

TEST(FramePictures, AtTheEndEveryProcessorIsClosedAndWaitedFor) {
  ostrel::testing::TempHome home("frame_pictures_exit");
  library::reset_library_location_cache();
  testing::HeadlessUi ui;
  // Each roll needs its own folder because both scans are written under the same file name.
  std::filesystem::create_directories(home.path() / "a");
  std::filesystem::create_directories(home.path() / "b");
  ui.state().rolls.push_back(roll_with_scan(home.path() / "a", 1));
  ui.state().rolls.push_back(roll_with_scan(home.path() / "b", 2));
  ui.frame();
  EXPECT_EQ(frame_processor::running_frame_processors(), 2u) << "every open roll has one, current or not";
  // The rolls are still in the state when this is called and no frame runs afterwards, so the drop
  // from 2 processors to 0 comes from this call alone.
  EXPECT_EQ(close_frame_processors(ui.state().rolls, std::chrono::seconds(60)), 0u);
  EXPECT_EQ(frame_processor::running_frame_processors(), 0u);
}

}  // namespace
}  // namespace ostrel::gui
