// The scanner software screens in the real window under a virtual X server,
// with the emulated scanner listed and a synthetic carried image: the
// "Update Velket Software" window over the amber offer, the progress bar of
// a running update, and the "Scanner in Bootloader Mode" window.
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "scan_pane_harness.h"
#include "support/fx3_test_images.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace ostrel::gui {
namespace {

// Draws the software screens in a hidden window and checks them by label and by colour. Each test
// hands shoot a function that puts the application state in place before every frame; shoot runs
// the window until the scanner has been listed in four frames, then leaves the last image, the
// recorded widgets and the named window's box in a Shot. The tests look up a widget by its exact
// text and count matching pixels inside its box. Image and widget boxes must come from the same
// frame for this to work, which is why the recorder is emptied at the start of each one.
struct Box {
  ImVec2 min, max;
};

// The last frame of the window and where things were drawn in it.
struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
  std::optional<Box> window;  // the window named by the test, when drawn

  // Pixels inside `box` (shrunk by `inset`) for which `match` holds.
  [[nodiscard]] int count(Box box, float inset, const std::function<bool(int, int, int)>& match) const {
    // The inset is taken off every side and the far edge is left out: a box from 10 to 30 with
    // inset 8 covers pixels 18 to 21. The box has to lie inside the image, since the index is not
    // clamped.
    int n = 0;
    for (int y = static_cast<int>(box.min.y + inset); y < static_cast<int>(box.max.y - inset); ++y) {
      for (int x = static_cast<int>(box.min.x + inset); x < static_cast<int>(box.max.x - inset); ++x) {
        // Pixels are stored row by row with four bytes each; the fourth, alpha, is not passed to
        // the match.
        const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        n += match(p[0], p[1], p[2]) ? 1 : 0;
      }
    }
    return n;
  }
  // An empty result means the label was not recorded in the last frame, which the tests also use
  // to show that a widget is absent.
  [[nodiscard]] std::optional<Box> widget(std::string_view label) const {
    auto w = recorder->find(label);
    if (!w) return std::nullopt;
    return Box{w->min, w->max};
  }
};

class SoftwareUpdateWindow : public ::testing::Test {
 protected:
  SoftwareUpdateWindow()
      : home_("software_update_window_" + ostrel::testing::current_test_name()),
        emulate_("OSTREL_EMULATE_SCANNER", "1"),
        source_(home_.path() / ".ostrel") {
    library::reset_library_location_cache();
  }
  // The body runs before the members are destroyed, so the cached location is dropped while the
  // temporary home still exists and cannot leak into the next test.
  ~SoftwareUpdateWindow() override { library::reset_library_location_cache(); }

  // Runs the window until the emulated scanner has been listed for a few
  // frames, with the state prepared each frame by `prepare`; saves the last
  // frame as "gui.SoftwareUpdateWindow.{test}.png".
  void shoot(Shot& shot, const char* window_title, const std::function<void(AppState&)>& prepare) {
    int frames_with_list = 0;
    auto outcome = run_window(
        main_window_description(),
        [&](const CreationContext& context) {
          auto state = std::make_shared<AppState>(context, StartupInputs{});
          // The carried images are set right after construction, so they are in place before the
          // first frame is drawn.
          state->scanner_tasks.software_screens.carried = CarriedSoftware({programmer_, generic_, software_, {}});
          // The state is captured by value, so the callbacks keep it alive after this creation
          // function returns. The references to shoot's own variables hold because run_window
          // returns before shoot does.
          return WindowCallbacks{[&, state](bool) {
                                   shot.recorder->clear();
                                   // The state is prepared before update, so a change made here is
                                   // already drawn in the same frame.
                                   prepare(*state);
                                   update(*state);
                                   // Frames without a listed scanner do not count towards the four
                                   // needed, however long the scan for devices takes; max_frames
                                   // ends the run if it never appears.
                                   if (!state->scan_pane.scanner_list.empty()) ++frames_with_list;
                                   // The box is refreshed only in frames where the window is
                                   // active, so an inactive window leaves the previous value
                                   // standing.
                                   const ImGuiWindow* w = ImGui::FindWindowByName(window_title);
                                   if (w != nullptr && w->Active)
                                     shot.window = Box{w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)};
                                 },
                                 [&frames_with_list] { return frames_with_list >= 4; },
                                 {}};
        },
        WindowRunOptions{
            .visible = false, .max_frames = 5000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
    // A failed ASSERT returns from shoot only, not from the test that called it; that is why each
    // caller checks HasFatalFailure before using the shot.
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    ASSERT_GE(frames_with_list, 4) << "the emulated scanner never came";
    // The image must be 1500 by 1000 with four bytes a pixel, 6,000,000 bytes in all.
    ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
    const auto written = write_png(
        fmt::format("{}/gui.SoftwareUpdateWindow.{}.png", OSTREL_TEST_OUT, ostrel::testing::current_test_name()),
        shot.image);
    EXPECT_TRUE(written.ok());
  }

  ostrel::testing::TempHome home_;
  ostrel::testing::ScopedEnv emulate_;
  testing::LibraryFolderSource source_;
  std::vector<uint8_t> programmer_ = ostrel::testing::test_flash_programmer();
  std::vector<uint8_t> generic_ = ostrel::testing::test_generic_software();
  std::vector<uint8_t> software_ = ostrel::testing::test_scanner_software(20'000, 0xB, 4);
};

// The bounds are exclusive: (255, 200, 0) counts as amber, while (255, 215, 0) does not.
bool amber(int r, int g, int b) { return r > 240 && g > 185 && g < 215 && b < 20; }
bool light(int r, int g, int b) { return r > 170 && g > 170 && b > 170; }

TEST_F(SoftwareUpdateWindow, TheConfirmationStandsOverTheAmberOffer) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot(shot, "Update Velket Software", [](AppState& s) {
    s.scanner_tasks.software_screens.bootloader_search_on = false;
    // The dialog is opened only once a scanner is listed, and only while none is open, so later
    // frames leave it as it is.
    if (!s.scan_pane.scanner_list.empty() && !s.scanner_tasks.software_screens.update_dialog_scanner) {
      s.scanner_tasks.software_screens.update_dialog_scanner = scanners::ScannerUuid{};
    }
  });
  if (HasFatalFailure()) return;
  auto offer = shot.widget("Update Velket…");
  ASSERT_TRUE(offer);
  // The 16 is the inset of 8 taken from both sides, so this is the area that count looks at. Half
  // of it is enough because the label's own pixels are not amber.
  const int area = static_cast<int>((offer->max.x - offer->min.x - 16) * (offer->max.y - offer->min.y - 16));
  EXPECT_GT(shot.count(*offer, 8, amber), area / 2) << "the offer is amber";
  ASSERT_TRUE(shot.window);
  EXPECT_GT(shot.count(*shot.window, 2, light), 500) << "the window holds its text";
  // The version is shown in hexadecimal: the 0xB given to the test image appears as b.
  auto comparison = shot.widget("The scanner has software 0; this Ostrel includes b.");
  ASSERT_TRUE(comparison);
  EXPECT_GT(shot.count(*comparison, 0, light), 20);
  auto warning = shot.widget("⚠  DO NOT disconnect or power off Velket during the update.");
  ASSERT_TRUE(warning);
  EXPECT_GT(shot.count(*warning, 0, amber), 20) << "the warning is amber";
  for (const char* button : {"Update now", "Cancel"}) {
    auto b = shot.widget(button);
    ASSERT_TRUE(b) << button;
    EXPECT_GE(b->min.x, shot.window->min.x) << button;
    EXPECT_LE(b->max.y, shot.window->max.y) << button;
  }
}

TEST_F(SoftwareUpdateWindow, ARunningUpdateShowsItsProgressBar) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  auto [tx, rx] = chan::unbounded<scanners::FirmwareEvent>();  // the run goes on while tx lives
  // The receiver can be moved only once while the prepare function runs every frame, so the
  // optional also records whether it has been handed over.
  std::optional<chan::Receiver<scanners::FirmwareEvent>> events(std::move(rx));
  Shot shot;
  shoot(shot, "##none", [&](AppState& s) {
    if (s.scanner_tasks.firmware_update_job || !events) return;
    SoftwareUpdateJob job;
    job.target = scanners::ScannerUuid{};
    job.events = std::move(events);
    // Moving from an optional leaves it engaged, so the reset is what makes the guard above see
    // that the receiver is gone.
    events.reset();
    // The status text is also the label under which the bar is recorded and looked up below.
    job.progress->store(StatusValue{"Writing software… 40%", 0.4f});
    s.scanner_tasks.firmware_update_job = std::move(job);
  });
  if (HasFatalFailure()) return;
  auto bar = shot.widget("Writing software… 40%");
  ASSERT_TRUE(bar);
  // While the job runs, neither the offer nor the calibration button may be drawn.
  EXPECT_FALSE(shot.widget("Update Velket…"));
  EXPECT_FALSE(shot.widget("Calibrate"));
  // The first 40 % of the bar is filled in the style's bar colour, the rest not.
  const float split = bar->min.x + 0.4f * (bar->max.x - bar->min.x);
  auto filled = [](int r, int g, int b) { return r > 180 && g > 120 && b < 60; };
  // Four pixels on either side of the split are left out of both halves, so rounding at the
  // boundary cannot decide the result.
  const Box left{bar->min, ImVec2(split - 4, bar->max.y)};
  const Box right{ImVec2(split + 4, bar->min.y), bar->max};
  // The threshold equals four full rows of the inset box: for a left part 200 pixels wide, more
  // than 196 * 4 = 784 pixels must be filled.
  EXPECT_GT(shot.count(left, 2, filled), static_cast<int>((left.max.x - left.min.x - 4) * 4)) << "filled";
  EXPECT_LT(shot.count(right, 2, filled), 10) << "the rest is empty";
  (void)tx;
}

TEST_F(SoftwareUpdateWindow, ADeviceInTheBootLoaderOpensItsWindow) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Shot shot;
  shoot(shot, "Scanner in Bootloader Mode", [](AppState& s) {
    // The device count is replaced by a function that reports one device, so the window opens
    // without any real hardware in the boot-loader.
    s.scanner_tasks.software_screens.bootloader_devices = [] { return std::optional<size_t>(1); };
  });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shot.window);
  auto warning = shot.widget(
      "⚠  Go on only if the device in boot-loader mode is a Velket, and it is the only such device attached.");
  ASSERT_TRUE(warning);
  EXPECT_GT(shot.count(*warning, 0, [](int r, int g, int b) { return r > 230 && g < 110 && b < 110; }), 20)
      << "the warning is red";
  EXPECT_TRUE(shot.widget("It's a Velket, restore its software"));
  EXPECT_TRUE(shot.widget("Cancel"));
  EXPECT_GT(shot.count(*shot.window, 2, light), 500);
}

}  // namespace
}  // namespace ostrel::gui
