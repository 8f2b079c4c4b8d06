// The end of a scan: a roll scanned from the emulated scanner at fast pace
// is stopped, its scan file is completed on a thread of its own, and the
// roll's entry comes first in the roll list.
#include "gui/app/state_parts.h"
#include "gui/roll/roll_open.h"
#include "gui/scan/run/scan_actions.h"
#include "gui/scan/run/scan_end.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "pipeline/scan_file/scan_file.h"
#include "scan_run/scan_run_harness.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

TEST(EndScan, RefreshedEntryComesFirstAndTheFileOpensAfterwards) {
  const fs::path home = ostrel::testing::use_fixture_copy("EndScan.First");
  const fs::path library = ostrel::testing::fixture_scans(home).parent_path();
  ostrel::testing::ScopedEnv emulate("OSTREL_EMULATE_SCANNER", "1");
  testing::LibraryFolderSource source(library);
  usb::emu::reset();
  usb::emu::set_pace(usb::emu::Pace::Fast);
  testing::write_cached_calibration(library, testing::emulated_uuid);
  gui::testing::HeadlessUi ui(testing::no_scanners_found());
  AppState& state = ui.state();
  ASSERT_EQ(state.library_rolls.size(), 2u);

  // A scan under way, its file not yet complete.
  state.scan_pane.roll_name = "Just scanned";
  start_scan(scan_start_parts(state), testing::emulated_request(false));
  ASSERT_FALSE(state.messages.status) << *state.messages.status;
  ASSERT_EQ(state.running.scans.size(), 1u);
  const fs::path folder = state.running.scans[0].roll_folder;
  EXPECT_EQ(folder.parent_path(), ostrel::testing::fixture_scans(home));
  ostrel::testing::holds_within([&] { return state.running.scans[0].frontier->load() >= 1536; },
                                std::chrono::seconds(200));
  ASSERT_GE(state.running.scans[0].frontier->load(), 1536u) << "three strips were written";
  const auto early = pipeline::open_scan_file(folder / "image.tiff");
  EXPECT_TRUE(!early.ok() || early->loaded_levels == 0) << "the file is not complete while the scan runs";

  end_scan_on_scanner(state.running.scans, 0, false, state.repaint, state.library_rolls);
  EXPECT_FALSE(state.running.scans[0].active_scan);
  ASSERT_EQ(state.library_rolls.size(), 3u);
  EXPECT_EQ(state.library_rolls.front().folder, folder);
  ASSERT_TRUE(state.library_rolls.front().session);
  EXPECT_EQ(state.library_rolls.front().session->scan.name, "Just scanned");

  while (!state.running.scans[0].finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto finished = pipeline::open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(finished.ok()) << finished.error().message;
  EXPECT_GT(finished->loaded_levels, 0u) << "the finished file has its levels";
  const uint32_t written = state.running.scans[0].frontier->load();
  EXPECT_GE(written, 1536u);
  EXPECT_EQ(written % 512, 0u) << "whole strips";

  // A scanner without a scan still refreshes its roll's entry, once.
  end_scan_on_scanner(state.running.scans, 0, true, state.repaint, state.library_rolls);
  EXPECT_TRUE(state.running.scans[0].disconnected);
  ASSERT_EQ(state.library_rolls.size(), 3u);
  EXPECT_EQ(state.library_rolls.front().folder, folder);
}

}  // namespace
}  // namespace ostrel::gui
