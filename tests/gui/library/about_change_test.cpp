// "Change…" pressed in the About window, as the window's update runs it:
// the folder chooser's answer, the confirmation, the move on its thread,
// and the About window showing the library's new place afterwards.
#include "gui/about/about_window.h"
#include "gui/app/about_step.h"
#include "gui/platform/native_dialog.h"
#include "gui/widgets/typed_folder.h"
#include "library/location.h"
#include "library_fixture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using testing::file_text;

// The library step and the About step in the frame loop's order.
void library_and_about(AppState& s) {
  update_library_location(s);
  if (!ImGui::GetTopMostPopupModal()) run_about_step(s);
}

class AboutChange : public testing::LibraryFixture {
 protected:
  AboutChange() : LibraryFixture(library_and_about) {}
  ~AboutChange() override { native_dialog::set_test_answer({}); }
};

TEST_F(AboutChange, ChangeMovesTheLibraryToTheChosenFolder) {
  const fs::path target = home_.path() / "External" / "Ostrel";
  fs::create_directories(target);
  native_dialog::set_test_answer(
      [&](const native_dialog::DialogRequest&) -> std::optional<fs::path> { return target; });
  state().about.open = true;
  ui_.settle();
  ASSERT_TRUE(ui_.widgets().find(library_.string())) << "the About window names the library";

  ASSERT_TRUE(ui_.click("Change…"));
  ASSERT_EQ(native_dialog::test_requests().size(), 1u);
  EXPECT_EQ(native_dialog::test_requests()[0].kind, native_dialog::DialogKind::pick_folder);
  ASSERT_TRUE(ui_.click("Move the library"));
  const auto* done = wait_for_message();
  ASSERT_NE(done, nullptr) << "the move never reported";
  EXPECT_FALSE(done->error) << done->text;
  EXPECT_EQ(done->text, "The library is now in " + target.string() + ".");

  // The files are in the new place, and only there.
  EXPECT_EQ(file_text(target / "scans" / "20261201-101500-ab12" / "image.tiff"), std::string(3000, 'i'));
  EXPECT_EQ(file_text(target / "scans" / "20261201-101500-ab12" / "session.json"), "{}");
  EXPECT_EQ(file_text(target / "film_db.json"), R"({"entries": []})");
  EXPECT_TRUE(fs::is_regular_file(target / ".ostrel-library"));
  EXPECT_FALSE(fs::exists(library_ / "scans"));
  EXPECT_FALSE(fs::exists(library_ / "film_db.json"));
  EXPECT_EQ(file_text(library_ / "location.json"), library::pointer_json(target).value());

  // Once the message is answered the About window, still open, shows the
  // new place and offers the way back.
  ASSERT_TRUE(ui_.click("OK"));
  ui_.settle();
  EXPECT_TRUE(state().about.open);
  EXPECT_TRUE(ui_.widgets().find(target.string()));
  EXPECT_FALSE(ui_.widgets().find(library_.string()));
  EXPECT_TRUE(ui_.widgets().find("Use default"));
}

// Where no file manager can be opened, "Show" says where the library is.
TEST_F(AboutChange, WithoutAFileManagerShowSaysWhereTheLibraryIs) {
  const fs::path no_programs = home_.path() / "no-programs";
  fs::create_directories(no_programs);
  ostrel::testing::ScopedEnv path("PATH", no_programs.string());
  state().about.open = true;
  ui_.settle();
  const std::string said = no_file_manager_text(library_);
  EXPECT_FALSE(ui_.widgets().find(said));
  ASSERT_TRUE(ui_.click("Show"));
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(said)) << "the press shows where the folder is";
}

// Where no folder chooser is installed, "Change…" offers the folder's path
// to type, says what is wrong with a path it cannot take, and moves the
// library to one it can.
TEST_F(AboutChange, WithoutAFolderChooserTheNewPlaceIsTyped) {
  const fs::path no_programs = home_.path() / "no-programs";
  fs::create_directories(no_programs);
  ostrel::testing::ScopedEnv path("PATH", no_programs.string());
  ASSERT_FALSE(native_dialog::folder_chooser_available());
  const fs::path target = home_.path() / "External" / "Ostrel";
  fs::create_directories(target);
  state().about.open = true;
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find(no_folder_chooser_text)) << "offered only once Change… is pressed";

  ASSERT_TRUE(ui_.click("Change…"));
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(no_folder_chooser_text));
  ASSERT_TRUE(ui_.widgets().find(use_typed_folder_label));
  EXPECT_FALSE(state().library_windows.dialog) << "nothing is asked before a folder is typed";

  const auto type_path = [&](const std::string& text) { ASSERT_TRUE(ui_.type_over("typed_library_folder", text)); };
  const struct {
    std::string typed;
    std::string said;
  } refused[] = {
      {"", "Type the path of the folder the library should go to."},
      {"External/Ostrel", "External/Ostrel is not a full path; type it from the top, starting with \"/\"."},
  };
  for (const auto& r : refused) {
    if (!r.typed.empty()) type_path(r.typed);
    ASSERT_TRUE(ui_.click(use_typed_folder_label)) << r.typed;
    ui_.settle();
    EXPECT_TRUE(ui_.widgets().find(r.said)) << r.typed;
    EXPECT_FALSE(state().library_windows.dialog) << r.typed;
  }

  type_path(target.string());
  ASSERT_TRUE(ui_.click(use_typed_folder_label));
  ASSERT_TRUE(ui_.click("Move the library"));
  const auto* done = wait_for_message();
  ASSERT_NE(done, nullptr) << "the move never reported";
  EXPECT_FALSE(done->error) << done->text;
  EXPECT_EQ(file_text(target / "film_db.json"), R"({"entries": []})");
  EXPECT_FALSE(fs::exists(library_ / "film_db.json"));
  EXPECT_EQ(file_text(library_ / "location.json"), library::pointer_json(target).value());
}

// The place is read when the window opens and kept while it stays up: a
// change made behind its back shows once the window is opened again.
TEST_F(AboutChange, TheLibraryPlaceIsReadWhenTheWindowOpens) {
  const fs::path elsewhere = home_.path() / "Elsewhere";
  state().about.open = true;
  ui_.settle();
  ASSERT_TRUE(ui_.widgets().find(library_.string()));
  ASSERT_TRUE(library::set_library_location(elsewhere).ok());
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(library_.string())) << "kept while the window stays up";

  state().about.open = false;
  ui_.frame();
  state().about.open = true;
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(elsewhere.string()));
  EXPECT_FALSE(ui_.widgets().find(library_.string()));
}

}  // namespace
}  // namespace ostrel::gui
