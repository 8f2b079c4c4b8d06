// The Scans section of the Import / Export dialog drawn on its own: the
// header's count and size, the rows already in this library, and the
// "Scans" box as the choice changes.
#include "gui/library/transfer_choices.h"
#include "gui/widgets/format.h"
#include "headless_ui.h"
#include "roll_window.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using gui::testing::HeadlessUi;

struct ListForm {
  LibraryInventory inventory;
  library::TransferChoice choice;
  bool is_import = false;
  bool replace = false;
};

HeadlessUi list_ui(ListForm& form) {
  return HeadlessUi(gui::testing::scannerless_inputs(), [&form](AppState&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 700));
    ImGui::Begin("form");
    draw_scans_choice(form.inventory, form.choice, form.is_import, form.replace, 300.0f);
    ImGui::End();
  });
}

TEST(TransferScanList, HeaderRowsAndTheScansBox) {
  ListForm form;
  form.inventory.rolls = {{"20261201-101500-ab12", "Harbour", 3000, true},
                          {"20261203-091000-cd34", std::string(49, 'x'), 5000, false}};
  form.is_import = true;
  HeadlessUi ui = list_ui(form);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("2 film strips  ·  " + format_byte_size(8000)));
  EXPECT_TRUE(ui.widgets().find("already here  ·  " + format_byte_size(3000)));
  EXPECT_TRUE(ui.widgets().find(format_byte_size(5000)));
  const auto here = ui.widgets().find("2026-12-01  10:15 - Harbour");
  ASSERT_TRUE(here);
  EXPECT_FALSE(here->enabled) << "already here, and Replace is off";
  const auto long_title = ui.widgets().find("2026-12-03  09:10 - " + std::string(48, 'x') + "…");
  ASSERT_TRUE(long_title);
  EXPECT_TRUE(long_title->enabled);

  // "Scans" ticks only what can be ticked.
  ASSERT_TRUE(ui.click("Scans"));
  EXPECT_EQ(form.choice.rolls, (std::set<std::string>{"20261203-091000-cd34"}));
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Scans")->selected);
  EXPECT_FALSE(ui.widgets().find("Select all")->enabled);
  EXPECT_TRUE(ui.widgets().find("Deselect all")->enabled);
  ASSERT_TRUE(ui.click("Deselect all"));
  EXPECT_TRUE(form.choice.rolls.empty());

  // With Replace on, the scan already here can be ticked; choosing the last
  // one by hand ticks "Scans".
  form.replace = true;
  ASSERT_TRUE(ui.click("2026-12-01  10:15 - Harbour"));
  EXPECT_EQ(form.choice.rolls.size(), 1u);
  ui.settle();
  EXPECT_FALSE(ui.widgets().find("Scans")->selected) << "one of two: mixed";
  ASSERT_TRUE(ui.click("2026-12-03  09:10 - " + std::string(48, 'x') + "…"));
  ui.settle();
  EXPECT_EQ(form.choice.rolls.size(), 2u);
  EXPECT_TRUE(ui.widgets().find("Scans")->selected);
}

TEST(TransferScanList, OneScanAndNone) {
  ListForm form;
  form.inventory.rolls = {{"roll", "", 999, false}};
  HeadlessUi ui = list_ui(form);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("1 film strip  ·  999 B"));
  EXPECT_TRUE(ui.widgets().find("Scans")->enabled);
  form.inventory.rolls.clear();
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("0 film strips  ·  0 B"));
  EXPECT_FALSE(ui.widgets().find("Scans")->enabled);
  EXPECT_FALSE(ui.widgets().find("Scans")->selected);
  EXPECT_FALSE(ui.widgets().find("Select all")->enabled);
  EXPECT_FALSE(ui.widgets().find("Deselect all")->enabled);
}

}  // namespace
}  // namespace ostrel::gui
