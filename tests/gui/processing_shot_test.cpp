// The Processing tab in the real window: a 36-frame synthetic roll in the
// grid with previews (a few missing), suggestion badges and one selected
// frame whose inspector is filled. Saved as a screenshot and probed.
#include "roll_tab_shot.h"
#include "gui/frame_view/roll_frame_work.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace ostrel::gui {
namespace {

// A frame-like picture: a warm gradient with a darker band, different per
// frame, so that the cells read as separate pictures.
RgbaImage synthetic_preview(uint32_t frame) {
  RgbaImage image{240, 160, std::vector<uint8_t>(240 * 160 * 4)};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 240 + static_cast<size_t>(x)) * 4];
      const bool band = y > 90 && y < 120;
      p[0] = static_cast<uint8_t>(90 + (x + static_cast<int>(frame) * 17) % 120 - (band ? 60 : 0));
      p[1] = static_cast<uint8_t>(70 + y / 2 - (band ? 40 : 0));
      p[2] = static_cast<uint8_t>(60 + (frame * 23) % 90);
      p[3] = 255;
    }
  }
  return image;
}

void fill_roll(AppState& state, RollSession& roll) {
  for (uint32_t n = 1; n <= 36; ++n) {
    if (n % 11 == 0) continue;  // frames 11, 22 and 33 have no preview yet
    TextureHandle handle = state.textures->queue_upload(fmt::format("grid_frame_{}", n), synthetic_preview(n));
    frame_work(roll).frame_pictures[{n, false}] = FramePicture{handle, 240, 160};
  }
  roll.frame_names[5] = "Harbour {0} %s";  // drawn as written
  roll.orientation_results[3] = OrientationDetection{{}, 0.87f, 1};
  roll.orientation_results[8] = OrientationDetection{{}, 0.64f, 2};
  roll.frame_length_px = 900.0f;
  roll.selected = {2};
  roll.last_clicked = 9;  // outlined white; frame 2 blue
  roll.defect_counts[2] = {DefectCount{true, 1, 12}, DefectCount{}, DefectCount{}};
  roll.quarter_turns[2] = 1;
  roll.session.heal_spots = {Spot{1500, 10, 6, 3, 0, 4, false}};
  roll.frame_ops[2] = {FrameOp{4, false, DensityEdit{-0.3f}}, FrameOp{7, true, GradeEdit{1.0f}}};
  roll.grid_cell_size = 150.0f;
}

TEST(ProcessingShot, TheGridAndTheInspectorOfA36FrameRoll) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  testing::MainWindowRun run = testing::roll_tab_shot(
      36, MainTab::Processing, [](AppState& app, RollSession& roll) { fill_roll(app, roll); });
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().message;
  const RgbaImage& shot = run.last;
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.ProcessingShot.Grid.png", shot).ok());

  int placeholder = 0;
  int badge = 0;
  int selection = 0;
  // Strokes and small text are smoothed at their edges: near enough counts.
  const auto near = [](const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 30 && std::abs(p[1] - g) <= 30 && std::abs(p[2] - b) <= 30;
  };
  for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4) {
    const uint8_t* p = &shot.pixels[i];
    if (p[0] == 30 && p[1] == 30 && p[2] == 30) ++placeholder;
    // Amber: brighter in green than any synthetic preview gets.
    if (p[0] > 200 && p[1] > 150 && p[2] < 150 && p[0] > p[1]) ++badge;
    if (near(p, 80, 200, 255)) ++selection;
  }
  EXPECT_GT(placeholder, 3 * 100 * 100) << "three cells without preview show the placeholder";
  EXPECT_GT(badge, 10) << "the badges' text";
  EXPECT_GT(selection, 100) << "the selected cell's outline";
  ASSERT_TRUE(run.app);
  EXPECT_GT(run.app->inspector_height, 100.0f) << "the inspector lists the frame's rows";
}

}  // namespace
}  // namespace ostrel::gui
