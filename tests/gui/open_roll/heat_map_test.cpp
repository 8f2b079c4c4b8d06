// A roll whose heat map promises more cells than its file holds: the roll
// opens as ever, and the map is refused, with its sentence, before anything
// is reserved for it.
#include "gui/app/library_roll_open.h"
#include "gui/frame_view/roll_view.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "open_roll/fixture_library.h"
#include "records/binary_records.h"
#include "support/log_capture.h"
#include "support/peak_memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

TEST(RollHeatMaps, AMapLargerThanItsFileIsRefusedAndTheRollStillOpens) {
  const fs::path home = ostrel::testing::use_fixture_copy("RollHeatMaps.Oversized");
  const fs::path a = ostrel::testing::fixture_scans(home) / ostrel::testing::roll_a_folder_name;
  const auto promised = ostrel::testing::write_oversized_heat_map(a, "heatmap_dust.raw");
  ASSERT_TRUE(promised.ok()) << promised.error().message;
  const fs::path dust = a / "heatmap_dust.raw";
  const std::string cut = read_whole_file(dust).value_or("");
  ASSERT_GT(*promised, 4 * cut.size()) << "the header promises far more than the file holds";

  // The roll's extent as its scan file gives it. The map is read first, in a
  // process whose heap has not yet held a roll, so that memory it reserved
  // would show in the peak rather than reuse what an open roll let go.
  records::ScanExtent roll_extent;
  {
    auto scan = open_roll_scan_file(a);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    roll_extent = records::ScanExtent{written_length(*scan->layout), scan->layout->height()};
  }
  ASSERT_EQ(roll_extent.columns, 9216u);
  {
    // Read as the roll's overlays read it: the whole roll at once.
    ostrel::testing::LogCapture log;
    const ostrel::testing::PeakMemoryGrowth growth;
    ASSERT_TRUE(growth.usable()) << "the peak of resident memory cannot be measured here";
    const auto window = records::read_heatmap_window(dust, 0, roll_extent.columns, roll_extent, "ostrel");
    EXPECT_FALSE(window.has_value());
    EXPECT_LT(growth.bytes(), *promised / 2) << "nothing is reserved for cells the file does not hold";
    const auto warned = log.matching("is not used");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(
        warned[0].find(fmt::format("it is {} bytes long, but its header promises {} bytes", cut.size(), *promised)),
        std::string::npos)
        << warned[0];
    EXPECT_NE(warned[0].find(dust.string()), std::string::npos) << warned[0];
  }

  {
    gui::testing::HeadlessUi ui(ostrel::testing::no_scanners());
    open_library_roll(ui.state(), a);
    ASSERT_FALSE(ui.state().messages.text) << *ui.state().messages.text;
    ASSERT_EQ(ui.state().rolls.size(), 1u);
    EXPECT_EQ(ui.state().rolls.front().frames.size(), 4u);
  }
  EXPECT_EQ(read_whole_file(dust).value_or(""), cut) << "opening leaves the map as it is";

  // The other maps of the roll still read.
  for (const char* name : {"heatmap_scratches.raw", "heatmap_ir.raw"}) {
    const auto other = records::read_heatmap_window(a / name, 0, roll_extent.columns, roll_extent, "ostrel");
    ASSERT_TRUE(other.has_value()) << name;
    EXPECT_EQ(other->cells.size(), size_t{other->columns} * other->header.map_height) << name;
  }
}

}  // namespace
}  // namespace ostrel::gui
