// The library Import / Export dialog and the history's preview strips in
// the real window under a virtual X server, saved as PNG files for a person
// to look at; a few pixels are probed.
#include "base/file_io.h"
#include "base/replace_file.h"
#include "gui/app/frame_loop.h"
#include "gui/app/main_window.h"
#include "gui/app/state_parts.h"
#include "gui/library/transfer_dialog.h"
#include "gui/platform/window.h"
#include "gui/widgets/ui.h"
#include "library/location.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

// Draws the transfer dialog and the history in a hidden window, saves the last frame as a PNG and
// probes it. Each test hands shoot a setup and a ready condition; shoot runs the full update frame
// by frame and leaves the image and the recorded widgets in a TransferShot. The widgets'
// rectangles then tell where in the image to count pixels, so both must come from the same frame.
// The fixture writes two scans through the real scan writer before the window opens.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(replace_file_contents(path, bytes).ok()) << path;
}

// A roll whose scan is a warm gradient across its strips.
void write_roll(const fs::path& folder, uint32_t strips) {
  fs::create_directories(folder);
  auto layout = pipeline::create_scan_file(folder / "image.tiff", 1024);
  ASSERT_TRUE(layout.ok());
  auto state = pipeline::open_scan_writer_state(folder / "image.tiff", layout.value(), {});
  ASSERT_TRUE(state.ok());
  for (uint32_t i = 0; i < strips; ++i) {
    // t runs from 0 up to just below 1. With 8 strips the last t is 0.875, so the first channel
    // climbs from 0.15 to 0.5875 while the third falls from 0.7 to 0.2625.
    const float t = static_cast<float>(i) / static_cast<float>(strips);
    const cv::Mat strip(1024, 512, CV_32FC3, cv::Scalar(0.15f + 0.5f * t, 0.3f, 0.7f - 0.5f * t));
    ASSERT_TRUE(pipeline::write_strip_tiles(state.value(), strip).ok());
  }
  ASSERT_TRUE(pipeline::finish_scan_file(state.value()).ok());
  put(folder / "session.json", R"({"scan": {"name": "Harbour in the rain"}})");
}

// Lives outside the window run, so that widgets and pixels can be looked up together after the
// window is gone. The recorder is cleared at the start of each update and so ends up holding the
// last frame alone.
struct TransferShot {
  RgbaImage image;
  std::unique_ptr<ui::WidgetRecorder> recorder = std::make_unique<ui::WidgetRecorder>();
};

// Runs the whole update, calls `setup` at the second frame, and saves the
// frame after `ready` has held for ten frames.
void shoot(const std::string& name, TransferShot& shot, const std::function<void(AppState&)>& setup,
           const std::function<bool(AppState&)>& ready) {
  int frames = 0;
  int ready_frames = 0;
  auto outcome = run_window(
      main_window_description(),
      [&](const CreationContext& context) {
        // The state needs the window's creation context, so it can only be made in here. The frame
        // callback outlives this function and shares ownership of it.
        auto state = std::make_shared<AppState>(context, StartupInputs{});
        return WindowCallbacks{[state, &shot, &frames, &ready_frames, &setup, &ready](bool) {
                                 shot.recorder->clear();
                                 // frames counts from 0, so two plain updates run before the
                                 // setup, which comes ahead of the update of its own frame.
                                 if (frames == 2) setup(*state);
                                 update(*state);
                                 // Asked only from the frame after the setup, since a condition
                                 // may look at what the setup created. The count only grows; a
                                 // frame that is not ready does not set it back.
                                 if (frames > 2 && ready(*state)) ++ready_frames;
                                 ++frames;
                               },
                               [&ready_frames] { return ready_frames >= 10; },
                               {}};
      },
      WindowRunOptions{
          .visible = false, .max_frames = 2000, .on_last_frame = [&](const RgbaImage& img) { shot.image = img; }});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  // The run also ends at max_frames, so a good outcome alone does not prove that the condition was
  // ever met.
  ASSERT_GE(ready_frames, 10) << "never ready";
  EXPECT_TRUE(write_png(std::string(OSTREL_TEST_OUT) + "/" + name + ".png", shot.image).ok());
}

// Counts the pixels in the widget's rectangle that satisfy pred. The rectangle is clipped to the
// image, so a widget wholly outside gives 0. Pixels lie row by row at four bytes each, hence the
// offset (y * width + x) * 4.
int transfer_pixels_where(const RgbaImage& img, const ui::RecordedWidget& w, const std::function<bool(const uint8_t*)>& pred) {
  int n = 0;
  for (int y = std::max(0, static_cast<int>(w.min.y)); y < std::min(img.height, static_cast<int>(w.max.y)); ++y)
    for (int x = std::max(0, static_cast<int>(w.min.x)); x < std::min(img.width, static_cast<int>(w.max.x)); ++x)
      n += pred(&img.pixels[(static_cast<size_t>(y) * img.width + x) * 4]) ? 1 : 0;
  return n;
}
bool transfer_light(const uint8_t* p) { return p[0] > 180 && p[1] > 180 && p[2] > 180; }

class LibraryTransferShot : public ::testing::Test {
 protected:
  // The location cache is reset before and after each test, so that neither an earlier test's home
  // nor this one's carries over.
  LibraryTransferShot() : home_("library_transfer_shot_" + ostrel::testing::current_test_name()) {
    library::reset_library_location_cache();
  }
  ~LibraryTransferShot() override { library::reset_library_location_cache(); }
  void SetUp() override {
    // The skip returns from SetUp before any scan is written, and GoogleTest then leaves out the
    // test's body too.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    const fs::path library = home_.path() / ".ostrel";
    write_roll(library / "scans" / "20261201-101500-ab12", 8);
    write_roll(library / "scans" / "20261203-091000-cd34", 6);
    put(library / "film_db.json", R"({"entries": []})");
    put(library / "processing_profiles.json", "[]");
  }
  ostrel::testing::TempHome home_;
};

bool export_loaded(AppState& s) {
  return s.library_windows.transfer && s.library_windows.transfer->export_list.inventory();
}

TEST_F(LibraryTransferShot, Export) {
  TransferShot shot;
  shoot(
      "gui.LibraryTransfer.Export", shot, [](AppState& s) { open_library_transfer_dialog(library_transfer_parts(s)); },
      [](AppState& s) {
        if (!export_loaded(s)) return false;
        auto& list = s.library_windows.transfer->export_list;
        // The condition runs after every update, so the first frame that has a list makes the
        // choice and the guard keeps later frames from repeating it. The frames still to be
        // counted then draw the ticked rows.
        if (list.choice.rolls.empty()) {
          for (const auto& r : list.inventory()->rolls) list.choice.rolls.insert(r.name);
          list.choice.films = true;
        }
        return true;
      });
  // A fatal assertion inside shoot returns from shoot only. Without this check the test would go
  // on to probe an image that may be empty.
  if (HasFatalFailure()) return;
  const auto close = shot.recorder->find("Close");
  ASSERT_TRUE(close);
  EXPECT_GT(transfer_pixels_where(shot.image, *close, transfer_light), 10);
  // The main action stands out in the accent colour.
  const auto action = shot.recorder->find("Export…");
  ASSERT_TRUE(action);
  EXPECT_TRUE(action->enabled);
  EXPECT_GT(transfer_pixels_where(shot.image, *action, [](const uint8_t* p) { return p[2] > 180 && p[0] < 120; }), 100);
}

TEST_F(LibraryTransferShot, Result) {
  TransferShot shot;
  shoot(
      "gui.LibraryTransfer.Result", shot,
      [](AppState& s) {
        open_library_transfer_dialog(library_transfer_parts(s));
        library::TransferSummary summary;
        summary.rolls.added = 2;
        summary.films.added = 1;
        summary.bytes = 48'300'000;
        // The result is put in place by hand, so no export runs and the path is only text to show.
        s.library_windows.transfer->result =
            transfer_result(false, summary, fs::path("/home/me/Backups/ostrel-library.zip"));
      },
      export_loaded);
  if (HasFatalFailure()) return;
  const auto title = shot.recorder->find("Export complete");
  ASSERT_TRUE(title);
  EXPECT_GT(transfer_pixels_where(shot.image, *title, transfer_light), 10);
  EXPECT_TRUE(shot.recorder->find("Show in folder"));
}

TEST_F(LibraryTransferShot, HistoryPreviews) {
  TransferShot shot;
  shoot(
      "gui.History.Previews", shot,
      [](AppState& s) {
        s.history.open = true;
        s.history.slide = 1.0f;
      },
      [](AppState& s) {
        size_t loaded = 0;
        for (const auto& [folder, p] : s.roll_previews.by_folder)
          loaded += p.state == RollPreview::State::loaded ? 1 : 0;
        // SetUp writes two rolls, so both previews must be loaded before the picture counts as
        // ready.
        return loaded == 2;
      });
  if (HasFatalFailure()) return;
  std::optional<ui::RecordedWidget> strip;
  for (const auto& w : shot.recorder->widgets())
    if (ui::visible_label(w.label) == "preview" && !strip) strip = w;
  ASSERT_TRUE(strip);
  // The strip is drawn: its pixels are not the panel's own colour, taken
  // right of the strip. The rolls are converted, so it shows the positive
  // of the warm scan.
  const int bx = static_cast<int>(strip->max.x) + 20;
  const int by = static_cast<int>(strip->min.y) + 10;
  ASSERT_LT(bx, shot.image.width);
  const uint8_t* panel = &shot.image.pixels[(static_cast<size_t>(by) * shot.image.width + bx) * 4];
  // Adds up the differences of the three colour channels. A pixel 4 steps off in each gives 12 and
  // still counts as panel; one more step in any channel makes 13 and counts as drawn.
  const auto differs = [panel](const uint8_t* p) {
    return std::abs(p[0] - panel[0]) + std::abs(p[1] - panel[1]) + std::abs(p[2] - panel[2]) > 12;
  };
  EXPECT_GT(transfer_pixels_where(shot.image, *strip, differs), 500);
}

}  // namespace
}  // namespace ostrel::gui
