// A roll whose scan ended before its first strip (killed, or stopped at
// once): opened from the library, it says that it holds no picture, not
// that frames are on their way, and offers to delete it.
#include "gui/app/library_roll_open.h"
#include "gui/app/welcome_view.h"
#include "gui/scan/run/scan_start.h"
#include "library/roll_list.h"
#include "records/session.h"
#include "scan_run_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessUi;

class RollWithoutPicture : public testing::ScanRunFixture {};

TEST_F(RollWithoutPicture, ItSaysSoOnEveryTabAndOffersDelete) {
  // The files a scan start makes, and its first record, then nothing.
  ScanStartEnv env;
  env.free_space = [](const fs::path&) -> Result<uint64_t> { return uint64_t{1} << 40; };
  auto files = create_roll_files(scans(), 1024, false, env);
  ASSERT_TRUE(files.ok()) << files.error().message;
  const fs::path folder = files->folder;
  SessionJson record;
  record.scan.name = "Harbour";
  ASSERT_TRUE(write_session_json(folder, record).ok());

  HeadlessUi ui(testing::no_scanners_found());
  AppState& s = ui.state();
  s.library_rolls = library::list_library_rolls();
  open_library_roll(s, folder);
  ASSERT_EQ(s.rolls.size(), 1u) << s.messages.text.value_or("");
  for (const MainTab tab : {MainTab::Scan, MainTab::Processing, MainTab::Export}) {
    s.main_tab = tab;
    ui.settle();
    EXPECT_TRUE(ui.widgets().find(no_picture_text)) << static_cast<int>(tab);
    EXPECT_FALSE(ui.widgets().find(no_frames_text)) << "no scan runs: no frame is on its way";
  }

  ASSERT_TRUE(ui.click(delete_empty_roll_label));
  ASSERT_TRUE(ui.frames_until_settled([&] { return ui.widgets().find("Delete permanently?").has_value(); },
                                      std::chrono::seconds(30)))
      << "its card in the Scan History asks first";
  ASSERT_TRUE(ui.click("Delete"));
  ui.settle();
  EXPECT_FALSE(fs::exists(folder)) << "the roll is deleted";
  EXPECT_TRUE(s.rolls.empty());
  EXPECT_FALSE(ui.widgets().find(no_picture_text));
}

}  // namespace
}  // namespace ostrel::gui
