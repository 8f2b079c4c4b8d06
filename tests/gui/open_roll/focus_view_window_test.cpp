// The focus view in the real window on roll A: frame 2 fitted (its render
// graded by the film preview), and in heal mode with its spots (one of
// them selected in the frame inspector) and the infrared mask. Saved as screenshots and probed.
#include "base/file_io.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_loop.h"
#include "gui/app/library_recovery_step.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/main_window.h"
#include "gui/focus/focus_edits.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/focus/focus_view.h"
#include "gui/frame_view/frame_navigation.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/platform/window.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/ui.h"
#include "open_roll/fixture_library.h"
#include "records/binary_records.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// Compares red, green and blue separately, bounds included, and ignores the fourth byte of each
// pixel. {255, 210, 60} with tolerance 40 accepts red from 215, green 170 to 250 and blue 20 to
// 100. An empty image gives 0.
size_t count_near(const RgbaImage& shot, std::array<int, 3> colour, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
    if (std::abs(shot.pixels[i] - colour[0]) <= tolerance && std::abs(shot.pixels[i + 1] - colour[1]) <= tolerance &&
        std::abs(shot.pixels[i + 2] - colour[2]) <= tolerance)
      ++n;
  return n;
}

// The widgets are those of the latest frame that counted as ready, so both stay empty if no frame
// ever did; the image comes separately, from the run's last frame.
struct FocusShot {
  RgbaImage image;
  std::optional<ui::RecordedWidget> area;
  std::optional<ui::RecordedWidget> label;
  bool settled = false;
};

// Runs the window on roll A with frame 2 open until `ready` holds for four
// frames running; `prepare` sets the roll up once it is open.
FocusShot run_focus_window(const std::string& name, const std::function<void(RollSession&, const fs::path&)>& prepare,
                           const std::function<bool(const RollSession&, const AppState&)>& ready,
                           const std::string& label) {
  FocusShot out;
  const fs::path home = ostrel::testing::use_fixture_copy(name);
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  std::shared_ptr<AppState> app;
  auto recorder = std::make_unique<ui::WidgetRecorder>();
  int settled = 0;
  // Looks the roll up afresh at each call instead of keeping a pointer across updates. It
  // dereferences `app`, so it may run only once the creation callback has filled that in.
  const auto roll_of = [&]() -> RollSession* { return app->rolls.empty() ? nullptr : &app->rolls.front(); };
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        app = std::make_shared<AppState>(context, ostrel::testing::no_scanners());
        // The start's recovery of the listed rolls is over before the click, as
        // a photographer's first click comes after it.
        finish_library_recovery(*app);
        open_library_roll(*app, a);
        // Frame 2 is `frames[1]`, which `prepare` may index without a check of its own. If the
        // roll did not open, the run goes on to its frame limit and ends unsettled.
        if (RollSession* roll = roll_of(); roll != nullptr && roll->frames.size() > 1) {
          prepare(*roll, a);
          open_frame(*roll, 2);
        }
        app->main_tab = MainTab::Processing;
        return WindowCallbacks{[&](bool) {
                                 // Without clearing first, a label recorded in an earlier frame
                                 // would still be found and count as shown now.
                                 recorder->clear();
                                 update(*app);
                                 const RollSession* r = roll_of();
                                 const bool now = r != nullptr && ready(*r, *app) && recorder->find(label);
                                 // One frame that is not ready starts the count again: ready,
                                 // ready, not ready, ready leaves it at 1.
                                 settled = now ? settled + 1 : 0;
                                 if (now) {
                                   out.area = recorder->find(focus_area_label);
                                   out.label = recorder->find(label);
                                 }
                               },
                               [&] { return settled >= 4; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 6000, .on_last_frame = [&](const RgbaImage& i) { out.image = i; }});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  out.settled = settled >= 4;
  app.reset();
  return out;
}

bool shows_render(const RollSession& r, const AppState& app) {
  // The image is tested before its key is read, and the frame number keeps a render of another
  // frame from passing.
  return focus_work(r).opened_frame_image && focus_work(r).opened_frame_image->key.frame == 2 &&
         app.textures->gl_name(focus_work(r).opened_frame_image->texture);
}

TEST(FocusView, Fit) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string label = "Frame 2: scroll to zoom · ← → frames · Esc to collapse";
  const FocusShot shot = run_focus_window(
      "FocusView.Fit", [](RollSession&, const fs::path&) {}, shows_render, label);
  ASSERT_GT(shot.image.width, 0);
  // Written before the check that the view settled, so a run that timed out still leaves its
  // picture to look at.
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.FocusView.Fit.png", shot.image).ok());
  ASSERT_TRUE(shot.settled) << "the frame's render never arrived";
  ASSERT_TRUE(shot.area.has_value());
  // The turned frame stands centred, 32 points clear of the view's top
  // and bottom; inside it the graded picture, not the placeholder grey.
  const float view_h = shot.area->max.y - shot.area->min.y;
  // 32 points off the top and 32 off the bottom. A view 664 high shows the frame 600 high and, at
  // 1.5 times as high as wide, 400 wide.
  const float shown_h = view_h - 64.0f;
  const float shown_w = shown_h / 1.5f;
  const float cx = (shot.area->min.x + shot.area->max.x) / 2.0f;
  const float top = shot.area->min.y + 32.0f;
  // Gives the red byte of a pixel, with fractions of the position cut off. View coordinates serve
  // directly as image pixels and nothing checks bounds, so callers must stay inside the
  // screenshot.
  const auto pixel = [&](float x, float y) {
    return &shot.image
                .pixels[(static_cast<size_t>(y) * static_cast<size_t>(shot.image.width) + static_cast<size_t>(x)) * 4];
  };
  int placeholder = 0, total = 0;
  for (float y = top + 10; y < top + shown_h - 10; y += 17)
    for (float x = cx - shown_w / 2 + 10; x < cx + shown_w / 2 - 10; x += 13) {
      const uint8_t* p = pixel(x, y);
      placeholder += (p[0] == 30 && p[1] == 30 && p[2] == 30) ? 1 : 0;
      ++total;
    }
  // Fewer than a tenth of the samples may be placeholder grey. A rectangle too small to yield ten
  // samples fails too, since the limit is then 0.
  EXPECT_LT(placeholder, total / 10) << "the frame's picture fills its rectangle";
  // Above the frame, inside the margin: the window's background.
  const uint8_t* margin = pixel(cx, shot.area->min.y + 20.0f);
  const uint8_t* inside = pixel(cx, top + shown_h / 2);
  // One differing channel is enough. The margin sample lies 12 points above the frame's top edge.
  EXPECT_FALSE(margin[0] == inside[0] && margin[1] == inside[1] && margin[2] == inside[2]);
}

TEST(FocusView, Heal) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string label = "Frame 2 heal: click a defect · click a heal to remove it · [ ] size · Esc to exit";
  const auto prepare = [](RollSession& roll, const fs::path& folder) {
    const pipeline::FrameSpan& f = roll.frames[1];
    // Marks a third of the frame's length around its centre: a length of 2,400 gives 400 columns
    // to either side. The map is marked before it is opened below.
    EXPECT_TRUE(ostrel::testing::mark_heat_map(folder, "heatmap_ir.raw",
                                               static_cast<uint64_t>(f.center_x - roll.frame_length_px / 6),
                                               static_cast<uint64_t>(f.center_x + roll.frame_length_px / 6), 0.25, 0.5)
                    .ok());
    open_heat_maps(roll, true);
    roll.heal_mode = true;
    // Keyed by the frame's number, 2, whereas the same frame sits at index 1 in `frames`.
    roll.defect_options[2] = {DefectOption{1, 0, 1}, DefectOption{1, 0, 3}, DefectOption{0, 1, 1}};
    // Three spots: two placed, the third selected in the inspector.
    for (const std::array<float, 2> uv : {std::array<float, 2>{0.3f, 0.2f}, {0.7f, 0.8f}, {0.5f, 0.85f}})
      (void)add_heal_spot(roll, 2, uv, scan_window_reader(*roll.scan));
    roll.heal_size = 40.0f;
    roll.inspector_frame = 2;
    // Picks the spot added last. The subtraction needs at least one spot, as the unsigned size
    // would wrap on an empty list.
    roll.inspector_row_selection = {{4, roll.session.heal_spots.size() - 1}};
  };
  const auto ready = [](const RollSession& r, const AppState& app) {
    if (!shows_render(r, app)) return false;
    // The preview must exist and hold something before its mask is looked at, and that mask needs
    // a texture name before the frame counts as ready.
    const bool healed = focus_work(r).focus_heal_preview && !focus_work(r).focus_heal_preview->empty() &&
                        app.textures->gl_name(focus_work(r).focus_heal_preview->masks[2]);
    return healed;
  };
  const FocusShot shot = run_focus_window("FocusView.Heal", prepare, ready, label);
  ASSERT_GT(shot.image.width, 0);
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.FocusView.Heal.png", shot.image).ok());
  ASSERT_TRUE(shot.settled) << "the render or the heal preview never arrived";
  EXPECT_GT(count_near(shot.image, {255, 210, 60}, 40), 100u) << "the spot selected in the inspector";
  // The infrared mask at 150/255 over the frame.
  const size_t yellow = count_near(shot.image, {255 * 150 / 255, 220 * 150 / 255, 0}, 90);
  EXPECT_GT(yellow, 500u) << "the infrared mask";
}

}  // namespace
}  // namespace ostrel::gui
