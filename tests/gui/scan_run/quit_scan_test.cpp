// Closing the window during an emulated scan: the question asks first, and
// "Quit anyway" ends the scan, whose file is finished before the exit hook
// returns.
#include "gui/app/quit_question.h"
#include "pipeline/scan_file/scan_file.h"
#include "scan_run_harness.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::HeadlessUi;

class QuitScan : public testing::ScanRunFixture {};

TEST_F(QuitScan, QuitAnywayEndsTheScanAndItsFileIsFinished) {
  ostrel::testing::LogCapture log;
  HeadlessUi ui;
  AppState& s = ui.state();
  list_scanner(ui);
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.scans.size(), 1u);
  ASSERT_TRUE(frames_until(ui, [&] { return !s.rolls.empty() && s.rolls.back().roll_length->load() > 0; }));

  s.close_requested = true;
  ui.settle();
  EXPECT_FALSE(s.quit_now);
  EXPECT_TRUE(ui.widgets().find(quit_scan_text));
  ASSERT_TRUE(ui.click("Quit anyway"));
  EXPECT_TRUE(s.quit_now);
  EXPECT_TRUE(s.quit_confirmed);
  EXPECT_FALSE(capture_running(s.scans[0])) << "the scan was ended";

  const std::filesystem::path folder = s.scans[0].roll_folder;
  on_window_exit(s);
  EXPECT_TRUE(s.scans[0].finished->load()) << "the exit hook waited for the scan's file";
  EXPECT_EQ(log.matching("ostrel closed").size(), 1u);
  auto file = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_GT(file->loaded_levels, 0u) << "the file was finalised";
}

}  // namespace
}  // namespace ostrel::gui
