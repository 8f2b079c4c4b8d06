// The end of a scan: the scan file is completed on a thread of its own and
// the roll's entry comes first in the roll list.
#include "gui/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "pipeline/scan_file/scan_writer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

TEST(EndScan, RefreshedEntryComesFirstAndTheFileOpensAfterwards) {
  const fs::path home = ostrel::testing::use_fixture_copy("EndScan.First");
  StartupInputs inputs;
  inputs.scanner_lister = [] { return Result<std::vector<scanners::ScannerInfo>, scanners::VelketError>({}); };
  gui::testing::HeadlessUi ui(std::move(inputs));
  AppState& state = ui.state();
  ASSERT_EQ(state.library_rolls.size(), 2u);

  // A scan under way: its name sorts it last, its file not yet complete.
  const fs::path folder = ostrel::testing::fixture_scans(home) / "20200101-000000-eeeeeeee";
  fs::create_directories(folder);
  auto layout = pipeline::create_scan_file(folder / "image.tiff", 512);
  ASSERT_TRUE(layout.ok());
  auto writer = pipeline::open_scan_writer_state(folder / "image.tiff", layout.value(), {});
  ASSERT_TRUE(writer.ok());
  auto held = std::make_shared<std::decay_t<decltype(writer.value())>>(std::move(writer).value());
  cv::Mat strip(512, 512, CV_32FC3, cv::Scalar(0.25, 0.5, 0.75));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(pipeline::write_strip_tiles(*held, strip).ok());
  SessionJson record;
  record.scan.name = "Just scanned";
  ASSERT_TRUE(write_session_json(folder, record).ok());
  const auto early = pipeline::open_scan_file(folder / "image.tiff");
  EXPECT_TRUE(!early.ok() || early->loaded_levels == 0) << "the file is not complete while the scan runs";

  ScanSlot slot;
  slot.roll_id = 77;
  slot.active_scan = true;
  slot.roll_folder = folder;
  slot.release_scan = [held] { (void)pipeline::finish_scan_file(*held); };
  state.scanners.push_back(std::move(slot));

  end_scan_on_scanner(state, 0, false);
  EXPECT_FALSE(state.scanners[0].active_scan);
  EXPECT_FALSE(state.scanners[0].release_scan);
  ASSERT_EQ(state.library_rolls.size(), 3u);
  EXPECT_EQ(state.library_rolls.front().folder, folder);
  ASSERT_TRUE(state.library_rolls.front().session);
  EXPECT_EQ(state.library_rolls.front().session->scan.name, "Just scanned");

  while (!state.scanners[0].finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  open_library_roll(state, folder);
  EXPECT_FALSE(state.message_text) << *state.message_text;
  ASSERT_TRUE(state.current_roll);
  EXPECT_EQ(state.rolls.back().folder, folder);
  ASSERT_TRUE(state.rolls.back().scan);
  EXPECT_GT(state.rolls.back().scan->loaded_levels, 0u) << "the finished file has its levels";
  EXPECT_EQ(state.rolls.back().roll_length->load(), 1536u);

  // A scanner without a scan still refreshes its roll's entry, once.
  end_scan_on_scanner(state, 0, true);
  EXPECT_TRUE(state.scanners[0].disconnected);
  EXPECT_EQ(state.library_rolls.size(), 3u);
  EXPECT_EQ(state.library_rolls.front().folder, folder);
}

}  // namespace
}  // namespace ostrel::gui
