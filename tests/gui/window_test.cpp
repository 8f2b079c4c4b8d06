// The main window under a virtual X server: opens, renders, closes.
#include "gui/main_window.h"
#include "gui/platform/window.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <set>

namespace ostrel::gui {
namespace {

TEST(Window, BuiltInIconDecodes) {
  const RgbaImage icon = builtin_icon();
  EXPECT_EQ(icon.width, 64);
  EXPECT_EQ(icon.height, 64);
  ASSERT_EQ(icon.pixels.size(), 64u * 64u * 4u);
  EXPECT_EQ(icon.pixels[3], 0) << "the corner is transparent";
  EXPECT_EQ(icon.pixels[(32 * 64 + 32) * 4 + 3], 255) << "the centre is opaque";
}

TEST(Window, MainWindowRendersAtItsSizeAndCloses) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  RgbaImage last;
  int updates = 0;
  WindowDescription description{"Ostrel", "ostrel", 1500, 1000, builtin_icon()};
  auto outcome = run_window(
      description,
      [&] {
        WindowCallbacks app = make_main_window(std::string("/rolls/20261217-101500"));
        auto inner = app.update;
        app.update = [inner, &updates](bool close_requested) {
          ++updates;
          inner(close_requested);
        };
        return app;
      },
      WindowRunOptions{.visible = false, .max_frames = 4, .on_last_frame = [&](const RgbaImage& img) { last = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_EQ(updates, 4);
  EXPECT_EQ(last.width, 1500);
  EXPECT_EQ(last.height, 1000);
  ASSERT_EQ(last.pixels.size(), 1500u * 1000u * 4u);
  // Not blank: the window draws text over its background.
  std::set<uint32_t> colours;
  for (size_t i = 0; i < last.pixels.size(); i += 4 * 97) {
    colours.insert(last.pixels[i] | last.pixels[i + 1] << 8 | last.pixels[i + 2] << 16);
  }
  EXPECT_GT(colours.size(), 2u);
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.Window.MainWindowRendersAtItsSizeAndCloses.png", last);
  EXPECT_TRUE(written.ok()) << written.error().message;
}

TEST(Window, ACloseRequestEndsTheLoop) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  int updates = 0;
  bool exit_ran = false;
  WindowDescription description{"Ostrel", "ostrel", 1500, 1000, builtin_icon()};
  auto outcome = run_window(
      description,
      [&] {
        WindowCallbacks app = make_main_window(std::nullopt);
        auto inner = app.update;
        app.update = [inner, &updates](bool) { inner(++updates == 2); };
        app.on_exit = [&exit_ran] { exit_ran = true; };
        return app;
      },
      WindowRunOptions{.visible = false, .max_frames = 50});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(updates, 2);
  EXPECT_TRUE(exit_ran);
}

TEST(Window, ProgramRunsItsWindowUntilStopped) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const std::string cmd = fmt::format(
      "HOME=$(mktemp -d) OSTREL_EMULATE_SCANNER=1 OSTREL_LOG_UPLOAD_URL= timeout 3 {} >/dev/null 2>&1", OSTREL_BINARY);
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 124) << "the window should still be running when the timeout ends it";
}

}  // namespace
}  // namespace ostrel::gui
