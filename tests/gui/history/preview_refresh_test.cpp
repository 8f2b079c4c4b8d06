// A roll's card in the scan history follows its open roll: once the roll's
// record changes, the card's picture is asked for again and shows the roll
// as it now is.
#include "gui/app/library_roll_open.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "roll_window.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::HeadlessUi;
using ostrel::testing::HistoryLibrary;

// The full roll's scan is 256 rows high, so its picture is read at full
// size from its first frame, columns 800 to 1400: light film between rows
// 24 and 232 with a disc in its middle.
constexpr int frame_width = 600;

bool black(const cv::Vec3b& p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

// Whether every pixel of the picture's column is black.
bool column_black(const cv::Mat& picture, int column) {
  for (int y = 0; y < picture.rows; ++y)
    if (!black(picture.at<cv::Vec3b>(y, column))) return false;
  return true;
}

TEST(HistoryPreviews, ATurnedFrameIsShownTurnedOnItsCard) {
  HistoryLibrary lib("history_preview_refresh");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  gui::testing::show_history(ui);
  const cv::Mat before = cv::imread((lib.full / "preview.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(before.empty());
  ASSERT_GE(before.cols, frame_width);
  ASSERT_FALSE(column_black(before, 40)) << "the film at the frame's left edge";

  open_library_roll(ui.state(), lib.full);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  ui.state().rolls.front().selected = {1};
  ASSERT_TRUE(rotate_selected_frames(ui.state().rolls.front(), 1).ok());
  const auto asked_again = [&] {
    const auto it = ui.state().roll_previews.by_folder.find(lib.full);
    return it == ui.state().roll_previews.by_folder.end() || it->second.state != RollPreview::State::loaded;
  };
  bool released = false;
  for (int i = 0; i < 50 && !released; ++i) {
    ui.frame();
    released = asked_again();
  }
  EXPECT_TRUE(released) << "the changed record's picture is released";
  gui::testing::wait_for_previews(ui);
  ASSERT_EQ(ui.state().roll_previews.by_folder.at(lib.full).state, RollPreview::State::loaded);

  // Turned a quarter, the frame is 600 rows high and 256 wide: shrunk into
  // its span it is about 110 columns wide in the middle, black either side.
  // (Opening the roll may have graded it since, so colours are not compared.)
  const cv::Mat after = cv::imread((lib.full / "preview.png").string(), cv::IMREAD_COLOR);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(column_black(after, 40));
  EXPECT_TRUE(column_black(after, frame_width - 40));
  EXPECT_FALSE(column_black(after, frame_width / 2));
  // Beyond the frame the strip is drawn as before.
  for (const int x : {frame_width + 20, before.cols - 1}) EXPECT_FALSE(column_black(after, x)) << x;
}

}  // namespace
}  // namespace ostrel::gui
