// Roll A in the real window with "Show mask" on for frame 2's dust: the
// grid cell shows the frame's preview with the red mask laid over it where
// the dust map marks defects. Saved as a screenshot and probed.
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/main_window.h"
#include "gui/frame_view/grid_heal.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/platform/window.h"
#include "gui/roll/frame_defects.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/ui.h"
#include "open_roll/fixture_library.h"
#include "records/binary_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// Roll A's dust map with one defect over the top half of frame 2's first
// half (map columns and rows in multiples of the preview's 8 cells a pixel).
void write_dust_over_frame_2(const fs::path& roll, const pipeline::FrameSpan& frame, float length) {
  const fs::path path = roll / "heatmap_dust.raw";
  std::string bytes = read_whole_file(path).value_or("");
  ASSERT_GE(bytes.size(), records::HEATMAP_HEADER_BYTES);
  const auto header =
      records::decode_heatmap_header(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(header.ok());
  const uint32_t first = records::heatmap_cell_column(*header, static_cast<uint64_t>(frame.center_x - length / 2));
  for (uint32_t c = first; c < first + 512; ++c)
    for (uint32_t r = 0; r < header->map_height / 2; ++r)
      bytes[records::HEATMAP_HEADER_BYTES + size_t{c} * header->map_height + r] = static_cast<char>(255);
  ASSERT_EQ(write_whole_file(path, bytes), 0);
}

TEST(GridOverlays, ShowMask) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const fs::path home = ostrel::testing::use_fixture_copy("GridOverlays.ShowMask");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  std::shared_ptr<AppState> app;
  auto recorder = std::make_unique<ui::WidgetRecorder>();
  int frames = 0;
  int settled = 0;
  RgbaImage shot;
  const auto roll_of = [&]() -> RollSession* { return app->rolls.empty() ? nullptr : &app->rolls.front(); };
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, ostrel::testing::no_scanners());
        // The start's recovery of the listed rolls is over before the click, as
        // a photographer's first click comes after it.
        finish_library_recovery(*app);
        open_library_roll(*app, a);
        RollSession* roll = roll_of();
        if (roll != nullptr && roll->frames.size() > 1) {
          write_dust_over_frame_2(a, roll->frames[1], roll->frame_length_px);
          // The detection worker's maps are opened here as with OSTREL_LINTER=1.
          open_heat_maps(*roll, true);
          roll->defect_options[2] = {DefectOption{0, 1, 1}, DefectOption{1, 0, 3}, DefectOption{1, 0, 1}};
        }
        app->main_tab = MainTab::Processing;
        return WindowCallbacks{[&](bool) {
                                 recorder->clear();
                                 update(*app);
                                 ++frames;
                                 const RollSession* r = roll_of();
                                 // Ready once the repair of frame 2 (its dust is removed) has come.
                                 const bool ready = r != nullptr && grid_work(*r).overlay_cache.contains(2) &&
                                                    frame_work(*r).frame_pictures.contains({1, false}) &&
                                                    frame_work(*r).frame_pictures.contains({3, false}) &&
                                                    !take_heal_patches(*roll_of(), *app->textures);
                                 settled = ready ? settled + 1 : 0;
                               },
                               [&] { return settled >= 4; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 6000, .on_last_frame = [&](const RgbaImage& i) { shot = i; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.GridOverlays.ShowMask.png", shot).ok());
  ASSERT_GE(settled, 4) << "the previews and the overlay never arrived";
  const RollSession* roll = roll_of();
  ASSERT_NE(roll, nullptr);
  ASSERT_TRUE(grid_work(*roll).overlay_cache.at(2).masks[0]) << "the dust mask was built";
  const auto cell = recorder->find("cell 2");
  ASSERT_TRUE(cell.has_value());

  // Frame 2 is stored turned a quarter: its 128 by 30 preview stands 30
  // wide and 128 high, centred in the cell at its own size. The defect over
  // the unturned top half of the first half turns into the right half of
  // the upper half.
  const FramePicture& picture = frame_work(*roll).frame_pictures.at({2, false});
  ASSERT_EQ(picture.width, 30);
  ASSERT_EQ(picture.height, 128);
  const float cell_size = cell->max.x - cell->min.x;
  const float left = cell->min.x + (cell_size - 30.0f) / 2.0f;
  const float top = cell->min.y + (cell_size - 128.0f) / 2.0f;
  const auto screen = [&](int x, int y) {
    const int sx = static_cast<int>(std::floor(left)) + x;
    const int sy = static_cast<int>(std::floor(top)) + y;
    return &shot.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(shot.width) + static_cast<size_t>(sx)) * 4];
  };
  const auto blended = [](uint8_t under, int colour) { return (colour * 150 + under * 105) / 255; };
  int red_ok = 0, red_total = 0, plain_ok = 0, plain_total = 0;
  // Away from the region's edges, where linear filtering of the preview
  // and the exact placement may mix neighbours.
  for (int y = 2; y < 62; ++y) {
    for (int x = 1; x < 29; ++x) {
      if (x >= 13 && x <= 16) continue;
      const uint8_t* under = &picture.rgb[(static_cast<size_t>(y) * 30 + static_cast<size_t>(x)) * 3];
      const uint8_t* p = screen(x, y);
      const bool masked = x >= 16;
      const int er = masked ? blended(under[0], 255) : under[0];
      const int eg = masked ? blended(under[1], 40) : under[1];
      const int eb = masked ? blended(under[2], 40) : under[2];
      const bool near = std::abs(p[0] - er) <= 16 && std::abs(p[1] - eg) <= 16 && std::abs(p[2] - eb) <= 16;
      (masked ? red_ok : plain_ok) += near ? 1 : 0;
      (masked ? red_total : plain_total) += 1;
    }
  }
  EXPECT_GT(red_ok, red_total * 9 / 10) << "the mask's (255, 40, 40) at 150/255 over the preview";
  EXPECT_GT(plain_ok, plain_total * 9 / 10) << "the preview itself beside the mask";
  app.reset();
}

}  // namespace
}  // namespace ostrel::gui
