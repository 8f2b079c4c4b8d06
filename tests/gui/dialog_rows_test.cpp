// The rows other dialogs are built from: the OK row, the profile name row
// and the film window's preview width.
#include "gui/widgets/dialog_rows.h"

#include "headless_ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

TEST(DialogRows, PreviewWidthLeavesTheFormItsRoom) {
  const struct {
    ImVec2 available;
    std::optional<ImVec2> image;
    float width;
  } cases[] = {
      {{436, 968}, std::nullopt, 128},       // no image yet
      {{436, 968}, ImVec2(136, 1024), 128},  // 129 wanted, 128 of room
      {{900, 968}, ImVec2(136, 1024), 129},  // ceil(968 × 136 / 1024)
      {{900, 1024}, ImVec2(136, 1024), 136},
      {{400, 968}, std::nullopt, 92},  // less room than 128
      {{307, 968}, std::nullopt, 0},   // narrower than the form and the spacing
      {{200, 968}, ImVec2(136, 1024), 0},
      {{900, 968}, ImVec2(0, 0), 592},  // a size that is not a number takes the room
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zero_wizard_preview_width(c.available, 8.0f, c.image), c.width) << c.available.x;
  }
}

TEST(DialogRows, OkRaisesTheFlagOnlyWhenClicked) {
  bool done = false;
  testing::HeadlessUi ui({}, [&done](AppState&) {
    ImGui::Begin("Notice");
    draw_ok_row(done);
    ImGui::End();
  });
  ui.settle();
  EXPECT_FALSE(done);
  ASSERT_TRUE(ui.click("OK"));
  EXPECT_TRUE(done);
}

TEST(DialogRows, TheNameRowRenamesOnlyOneSelectedProfile) {
  std::vector<ProcessingProfile> profiles(2);
  profiles[0].name = "Warm";
  profiles[1].name = "Cool";
  ProfileSelection selection{1};
  std::vector<bool> changes;
  testing::HeadlessUi ui({}, [&](AppState&) {
    ImGui::Begin("Profiles");
    bool changed = true;
    draw_profile_name_row(true, selection, profiles, changed);
    changes.push_back(changed);
    ImGui::End();
  });
  ASSERT_TRUE(ui.click("profile_name"));
  ImGui::GetIO().AddInputCharacter('s');
  ui.frame();
  // The letter goes in where the click put the cursor.
  const std::string renamed = profiles[1].name;
  EXPECT_EQ(renamed.size(), 5u);
  EXPECT_EQ(std::string(renamed).erase(renamed.find('s'), 1), "Cool") << renamed;
  EXPECT_TRUE(changes.back());
  ui.frame();
  EXPECT_FALSE(changes.back()) << "only the frame in which the text changed";
  EXPECT_EQ(profiles[0].name, "Warm");

  selection.single.reset();  // two selected: a throwaway field
  ui.settle();
  ImGui::GetIO().AddInputCharacter('x');
  ui.frame();
  EXPECT_FALSE(changes.back());
  EXPECT_EQ(profiles[0].name, "Warm");
  EXPECT_EQ(profiles[1].name, renamed);
}

}  // namespace
}  // namespace ostrel::gui
