// The main window's fonts are baked on a thread of their own while the
// window is made; its first frame must not tell the difference.
#include "frame_check.h"
#include "gui/app/main_window.h"
#include "gui/platform/window.h"
#include "library/location.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

// The first frames: the first lays the windows out, the fourth shows them
// settled, as the window check expects.
constexpr int frames_compared = 4;

struct FirstFrames {
  std::vector<RgbaImage> frames;
  std::optional<bool> fonts_loaded;  // as the window told the application
};

// The scanner list is held back until `released`: arriving before one of
// the two runs' frames and after the other's, it would tell them apart.
FirstFrames first_frames(const WindowDescription& description, const std::string& name,
                       std::shared_future<void> released) {
  ostrel::testing::TempHome home(name);
  library::reset_library_location_cache();
  FirstFrames shot;
  set_frame_hooks({.before = {}, .after = [&](WindowRole role, const std::function<RgbaImage()>& pixels) {
                     if (role == WindowRole::main) shot.frames.push_back(pixels());
                   }});
  auto outcome = run_window(
      description,
      [&](const CreationContext& context) {
        shot.fonts_loaded = context.fonts_loaded;
        StartupInputs inputs;
        inputs.scanner_lister = [released] {
          released.wait();
          return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({});
        };
        return make_main_window(std::move(inputs))(context);
      },
      WindowRunOptions{.visible = false, .max_frames = frames_compared});
  set_frame_hooks({});
  EXPECT_TRUE(outcome.ok()) << outcome.error().message;
  if (!shot.frames.empty())
    EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/gui.WindowFonts." + name + ".png", shot.frames.back()).ok());
  return shot;
}

TEST(WindowFonts, BakedWhileTheWindowOpensTheyDrawTheSameFirstFrame) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const FirstFrames ahead = first_frames(main_window_description(), "baked_ahead", released);
  WindowDescription without = main_window_description();
  without.fonts = nullptr;  // the application bakes them itself, after the window exists
  const FirstFrames after = first_frames(without, "baked_by_the_application", released);
  release.set_value();

  ASSERT_EQ(ahead.fonts_loaded, std::optional(true)) << "the window did not bake the description's fonts";
  ASSERT_EQ(after.fonts_loaded, std::optional(false));
  ASSERT_EQ(ahead.frames.size(), static_cast<size_t>(frames_compared));
  ASSERT_EQ(after.frames.size(), static_cast<size_t>(frames_compared));
  const FrameCheck check = check_main_window_frame(ahead.frames.back());
  EXPECT_TRUE(check.ok) << check.why;
  for (int f = 0; f < frames_compared; ++f) {
    const RgbaImage& a = ahead.frames[f];
    const RgbaImage& b = after.frames[f];
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
    EXPECT_EQ(differing, 0u) << "bytes of frame " << f + 1 << " differ between the two bakes";
  }
}

}  // namespace
}  // namespace ostrel::gui
