// The file and folder choosers: the test answer, zenity's arguments, and
// what happens with no chooser on the computer.
#include "gui/platform/native_dialog.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::gui::native_dialog {
namespace {

// The answer function stands in for the chooser and sees the whole request, so one function can
// accept folders and saves and cancel a file pick.
TEST(NativeDialog, TheTestAnswerIsUsedAndEveryRequestRecorded) {
  set_test_answer([](const DialogRequest& r) -> std::optional<std::filesystem::path> {
    if (r.kind == DialogKind::pick_file) return std::nullopt;
    // A folder request suggests no name, and joining an empty path adds only a separator, hence
    // "/answer/"; the save request's "lib.zip" gives "/answer/lib.zip".
    return std::filesystem::path("/answer") / r.suggested;
  });
  EXPECT_EQ(pick_folder("Export to"), std::filesystem::path("/answer/"));
  EXPECT_EQ(pick_file("Open", {{"Zip archive", {"*.zip"}}}), std::nullopt);
  EXPECT_EQ(save_file("Save", {}, "lib.zip"), std::filesystem::path("/answer/lib.zip"));
  // The cancelled file pick is recorded too, so three requests are expected, in the order they
  // were made.
  const std::vector<DialogRequest> asked = test_requests();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].title, "Export to");
  EXPECT_EQ(asked[1].filters.size(), 1u);
  EXPECT_EQ(asked[2].kind, DialogKind::save_file);
  // An empty function takes the answer away and clears the record, so later tests in the same
  // process start with neither.
  set_test_answer({});
  EXPECT_TRUE(test_requests().empty());
}

// Lists are compared element by element, so the order of the arguments counts. An empty title or
// suggestion adds no argument, and several patterns of one filter are joined by spaces.
TEST(NativeDialog, ZenityArguments) {
  const struct {
    DialogRequest request;
    std::vector<std::string> expected;
  } cases[] = {
      {{DialogKind::pick_folder, "", {}, ""}, {"--file-selection", "--directory"}},
      {{DialogKind::pick_file, "Open archive", {{"Zip archive", {"*.zip"}}}, ""},
       {"--file-selection", "--title=Open archive", "--file-filter=Zip archive | *.zip"}},
      {{DialogKind::save_file, "Save", {{"Zip archive", {"*.zip", "*.ZIP"}}}, "lib.zip"},
       {"--file-selection", "--save", "--confirm-overwrite", "--filename=lib.zip", "--title=Save",
        "--file-filter=Zip archive | *.zip *.ZIP"}},
  };
  for (const auto& c : cases) EXPECT_EQ(zenity_arguments(c.request), c.expected);
}

TEST(NativeDialog, WithoutAChooserItIsCancelledWithOneWarning) {
  const std::filesystem::path empty = std::filesystem::path(OSTREL_TEST_OUT) / "native_dialog" / "empty_path";
  std::filesystem::create_directories(empty);
  // An empty folder as the whole PATH hides an installed zenity.
  ostrel::testing::ScopedEnv path("PATH", empty.string());
  ostrel::testing::LogCapture log;
  // Asked twice, since the warning is given once and not for each request.
  EXPECT_EQ(pick_folder(""), std::nullopt);
  EXPECT_EQ(pick_folder(""), std::nullopt);
  EXPECT_EQ(log.matching("no file chooser available (no XDG portal, no zenity)").size(), 1u);
}

}  // namespace
}  // namespace ostrel::gui::native_dialog
