// The library windows over the main window, in the real window under a
// virtual X server, each saved as "gui.LibraryDialogs.{name}.png" for a
// person to look at; a few pixels are probed.
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/library/about_library.h"
#include "gui/library/library_windows.h"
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

namespace fs = std::filesystem;

// The last frame's picture and the widgets recorded in that frame. `shoot` clears the recorder
// before each update, so a rectangle found in it belongs to what the image shows.
struct Shot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
};

// Runs the window's whole update, puts the dialog in place at the second
// frame, and saves the twelfth.
void shoot(const std::string& name, Shot& shot, const std::function<void(AppState&)>& open) {
  // Counts the updates done. `open` runs when two are done and the run ends at twelve, so the
  // dialog has ten updates to take its final size and place.
  int frames = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        return WindowCallbacks{[state, &shot, &frames, &open](bool) {
                                 shot.recorder->clear();
                                 // Before the update, so the dialog is already part of this frame.
                                 if (frames == 2) open(*state);
                                 update(*state);
                                 ++frames;
                               },
                               [&frames] { return frames >= 12; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 200, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  // A failed ASSERT only leaves this helper, not the test that called it. Callers therefore check
  // HasFatalFailure before they touch the image.
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  const auto written = write_png(std::string(OSTREL_TEST_OUT) + "/gui.LibraryDialogs." + name + ".png", shot.image);
  EXPECT_TRUE(written.ok());
  // Four bytes a pixel at 1500 by 1000. The probes use widget coordinates as pixel positions,
  // which holds only while the picture has the window's own size.
  ASSERT_EQ(shot.image.pixels.size(), 1500u * 1000u * 4u);
}

// Pixels of the widget's rectangle for which `pred` holds.
int pixels_where(const RgbaImage& img, const ui::RecordedWidget& w, const std::function<bool(const uint8_t*)>& pred) {
  // The rectangle's right and bottom edges are left out, and it must lie inside the image, as it
  // is not clipped. Rows follow one another: in an image 1500 wide, pixel (10, 2) starts at byte
  // (2 * 1500 + 10) * 4 = 12040.
  int n = 0;
  for (int y = static_cast<int>(w.min.y); y < static_cast<int>(w.max.y); ++y)
    for (int x = static_cast<int>(w.min.x); x < static_cast<int>(w.max.x); ++x)
      n += pred(&img.pixels[(static_cast<size_t>(y) * img.width + x) * 4]) ? 1 : 0;
  return n;
}

// The error colour, allowing for the edges of anti-aliased text.
bool error_red(const uint8_t* p) {
  // Red from 201 to 239, green and blue from 61 to 99. No pixel can be both this and `light`,
  // which wants green and blue above 200.
  return std::abs(p[0] - 220) < 20 && std::abs(p[1] - 80) < 20 && std::abs(p[2] - 80) < 20;
}
bool light(const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

class LibraryDialogs : public ::testing::Test {
 protected:
  // The library's place is cached for the whole process, so a place read by an earlier test would
  // otherwise be used here. The reset comes after `home_` is made, and the one in the destructor
  // comes before `home_` goes, so the next test starts with nothing cached.
  LibraryDialogs() : home_("library_dialogs_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  ~LibraryDialogs() override { library::reset_library_location_cache(); }
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running, so no test needs a check of its own.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  }
  ostrel::testing::TempHome home_;
};

TEST_F(LibraryDialogs, Confirm) {
  Shot shot;
  shoot("Confirm", shot, [&](AppState& s) {
    // Not a library yet, and on a network drive: the second flag is what brings up the warning
    // looked for below. The target need not exist, as the dialog is put in place without the
    // folder check.
    s.library_windows.dialog = LibraryDialog{
        LibraryDialog::Confirm{"/mnt/my share/Ostrel", false, true, home_.path() / ".ostrel", 48'300'000'000}};
  });
  if (HasFatalFailure()) return;
  const auto warning = shot.recorder->find(network_warning_text);
  ASSERT_TRUE(warning);
  EXPECT_GT(pixels_where(shot.image, *warning, error_red), 50) << "the warning is drawn in the error colour";
  for (const char* label : {"Move the library", "Start a new library", "Cancel"}) {
    const auto w = shot.recorder->find(label);
    ASSERT_TRUE(w) << label;
    EXPECT_GT(pixels_where(shot.image, *w, light), 10) << label;
  }
}

TEST_F(LibraryDialogs, Move) {
  // The sender stays in the test for the whole run and sends nothing. The dialog so gets neither a
  // result nor a closed channel, and is still in its Moving state at the last frame. No thread is
  // started either, so the progress stays untouched.
  auto channel =
      std::make_shared<std::pair<chan::Sender<library::LibraryMoveEvent>, chan::Receiver<library::LibraryMoveEvent>>>(
          chan::unbounded<library::LibraryMoveEvent>());
  Shot shot;
  shoot("Move", shot, [&](AppState& s) {
    s.library_windows.dialog = LibraryDialog{LibraryDialog::Moving{std::move(channel->second),
                                                                   home_.path() / ".ostrel",
                                                                   "/media/ssd/Ostrel",
                                                                   std::make_shared<MoveProgress>(),
                                                                   {}}};
  });
  if (HasFatalFailure()) return;
  const auto spinner = shot.recorder->find("spinner");
  ASSERT_TRUE(spinner);
  // The recorder tells only where the spinner was placed; the light pixels show that something was
  // drawn there.
  EXPECT_GT(pixels_where(shot.image, *spinner, light), 5) << "the spinner is drawn";
  EXPECT_TRUE(shot.recorder->find("Working…"));
}

TEST_F(LibraryDialogs, Message) {
  const std::string text = "/home/me/Pictures/Ostrel is not empty and is not a Ostrel library. Choose an empty folder.";
  Shot shot;
  shoot("Message", shot, [&](AppState& s) {
    s.library_windows.dialog = LibraryDialog{LibraryDialog::Message{true, text}};
  });
  if (HasFatalFailure()) return;
  const auto shown = shot.recorder->find(text);
  ASSERT_TRUE(shown);
  EXPECT_GT(pixels_where(shot.image, *shown, error_red), 20) << "an error is drawn in (220, 80, 80)";
  // The count above would also pass if part of the text were in the normal colour, so that colour
  // must be missing altogether.
  EXPECT_EQ(pixels_where(shot.image, *shown, light), 0) << "and not in the normal colour";
}

// The About window's library section: what the library holds, where it
// is, its buttons and the disk it needs.
TEST_F(LibraryDialogs, AboutLibrary) {
  Shot shot;
  shoot("AboutLibrary", shot, [](AppState& s) { s.about.open = true; });
  if (HasFatalFailure()) return;
  const fs::path folder = home_.path() / ".ostrel";
  for (const std::string& text : {std::string(library_purpose_text), folder.string(), std::string(library_disk_text),
                                  std::string(change_library_label), std::string(show_library_label)}) {
    const auto w = shot.recorder->find(text);
    ASSERT_TRUE(w) << text;
    EXPECT_GT(pixels_where(shot.image, *w, light), 5) << text << " is drawn";
    // Text running past the window's right edge would still have light pixels, so the width of
    // 1500 is checked separately.
    EXPECT_LE(w->max.x, 1500.0f) << text << " fits the window";
  }
}

TEST_F(LibraryDialogs, NotFound) {
  const fs::path elsewhere = home_.path() / "drive" / "Ostrel";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(library::set_library_location(elsewhere).ok());
  // The folder stays and the saved place still points to it, but the file that marks it as a
  // library is gone.
  fs::remove(elsewhere / ".ostrel-library");
  Shot shot;
  // The flag is raised by hand, so this test covers how the window looks, not how a missing marker
  // is noticed.
  shoot("NotFound", shot, [](AppState& s) { s.library_windows.marker_missing = true; });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(shot.recorder->find("Library not found"));
  // The window has to name the place that was set, not the default one in the home folder.
  ASSERT_TRUE(shot.recorder->find(elsewhere.string()));
  const auto choose = shot.recorder->find("Choose another folder…");
  ASSERT_TRUE(choose);
  EXPECT_GT(pixels_where(shot.image, *choose, light), 10);
}

}  // namespace
}  // namespace ostrel::gui
