// The log-sharing question at first start, the update notice and the About
// window in the real window under a virtual X server, each saved as a
// picture for a person to look at; the headless tests check their words.
#include "gui/about/about_window.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/consent/log_consent.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace ostrel::gui {
namespace {

// Runs the window for a few frames with a state prepared by `prepare`;
// gives the last frame's picture.
RgbaImage shoot(const std::string& name, const std::function<void(AppState&)>& prepare, StartupInputs inputs,
                ui::WidgetRecorder& recorder) {
  // This stays empty if no last frame is delivered, which is what the callers' checks on
  // shot.pixels.empty() would catch.
  RgbaImage last;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        // The inputs are moved out here, so this callback can build a proper state once only; a
        // second call would find them moved from.
        auto state = std::make_shared<AppState>(context, std::move(inputs));
        prepare(*state);
        // The callbacks hold the state by shared pointer because they outlive this lambda: a plain
        // local would be gone before the first frame. The recorder belongs to the fixture and is
        // held by reference.
        return WindowCallbacks{[state, &recorder](bool) {
                                 // Clearing before each update leaves just the widgets of the last
                                 // frame after the run, so the tests' find() calls speak of the
                                 // same frame as the picture.
                                 recorder.clear();
                                 update(*state);
                               },
                               [] { return false; },
                               {}};
      },
      WindowRunOptions{.visible = false, .max_frames = 40, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that gives a value.
  // After a failed run the code therefore goes on to the picture. The error is read only when the
  // check fails.
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.ReleaseWindowsShot." + name + ".png", last);
  EXPECT_TRUE(written.ok());
  return last;
}

// Counts exact colour matches over four bytes a pixel and ignores the fourth, alpha. Blended edge
// pixels, such as those of smoothed text, do not count, so callers should ask for a lower bound
// rather than an exact number.
size_t pixels_of(const RgbaImage& img, int r, int g, int b) {
  size_t n = 0;
  // The bound on i + 3 keeps all reads inside the buffer, also when it is empty: 8 bytes give i =
  // 0 and 4, and none give no pass.
  for (size_t i = 0; i + 3 < img.pixels.size(); i += 4)
    n += img.pixels[i] == r && img.pixels[i + 1] == g && img.pixels[i + 2] == b ? 1 : 0;
  return n;
}

UpdateInfo two_releases() {
  return UpdateInfo{{2, 3, 0},
                    {2, 1, 0},
                    "12 March 2027",
                    {{{2, 3, 0}, {"Scans start a third sooner after the film is loaded.", "Sharper previews."}},
                     {{2, 2, 0}, {"The frame grid remembers its zoom."}}},
                    1};
}

class ReleaseWindowsShot : public ::testing::Test {
 protected:
  // The home is built before this body runs, so the cache is dropped once the temporary home is in
  // place; a location kept from an earlier test in the same process would otherwise be used.
  ReleaseWindowsShot() : home_("release_windows_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so no window is opened without a
    // display.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  }
  ostrel::testing::TempHome home_;
  ui::WidgetRecorder recorder_;
};

TEST_F(ReleaseWindowsShot, TheLogSharingQuestionAtFirstStart) {
  StartupInputs in;
  in.shell.log_sharing_available = [] { return true; };
  const RgbaImage shot = shoot(
      "LogSharingQuestion", [](AppState&) {}, std::move(in), recorder_);
  ASSERT_TRUE(recorder_.find(consent_title));
  // "Share logs" is filled with the selection colour.
  EXPECT_GT(pixels_of(shot, 0, 92, 128), 500u);
}

TEST_F(ReleaseWindowsShot, TheUpdateNotice) {
  const RgbaImage shot = shoot(
      "UpdateNotice",
      [](AppState& s) {
        // The release goes straight into the state before the first frame, so the notice does not
        // depend on a release check being answered.
        s.release_check.newer_release = two_releases();
        s.release_check.notice_open = true;
      },
      {}, recorder_);
  EXPECT_TRUE(recorder_.find("Ostrel 2.3.0 is available"));
  EXPECT_TRUE(recorder_.find("And one earlier release."));
  EXPECT_TRUE(recorder_.find("⬆  Ostrel 2.3.0 is available"));  // the banner behind it
  EXPECT_FALSE(shot.pixels.empty());
}

TEST_F(ReleaseWindowsShot, AboutOstrel) {
  StartupInputs in;
  in.log_sharing = true;
  in.shell.log_sharing_available = [] { return true; };
  const RgbaImage shot = shoot(
      "AboutOstrel",
      [](AppState& s) {
        s.release_check.newer_release = two_releases();
        // With the banner hidden, the download text looked for below has to come from elsewhere
        // than the banner.
        s.release_check.banner_hidden = true;
        s.about.open = true;
      },
      std::move(in), recorder_);
  EXPECT_TRUE(recorder_.find("Download 2.3.0"));
  EXPECT_TRUE(recorder_.find("Share logs with Dervo Engineering"));
  EXPECT_FALSE(shot.pixels.empty());
}

}  // namespace
}  // namespace ostrel::gui
