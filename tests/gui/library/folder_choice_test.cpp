// What a chosen folder means: its refusals, the target derived from it, a
// library already there, and a network drive.
#include "gui/app/state_parts.h"
#include "gui/library/folder_choice.h"
#include "library_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using testing::LibraryFixture;
using testing::put_file;
namespace fs = std::filesystem;

using FolderChoice = LibraryFixture;

// The text of the refusal now on show, or nothing when there is no dialog or it is in another
// state, such as Confirm. It also fails the test if the message is not marked as an error, so a
// caller that compares the text checks both.
std::optional<std::string> refusal(const AppState& s) {
  if (!s.library_windows.dialog) return std::nullopt;
  const auto* m = std::get_if<LibraryDialog::Message>(&s.library_windows.dialog->state);
  if (m == nullptr) return std::nullopt;
  EXPECT_TRUE(m->error) << m->text;
  return m->text;
}

TEST_F(FolderChoice, RefusalsNameTheFolder) {
  const fs::path home = home_.path();
  put_file(home / "full" / "notes.txt", "x");
  // "full" holds notes.txt and is no library, so the target becomes full/Ostrel. This photo makes
  // that subfolder unusable too, and the refusal names the subfolder, not the folder chosen.
  put_file(home / "full" / "Ostrel" / "photo.jpg", "x");
  // Of the two choices inside the library, scans/deeper exists and new/sub does not: the refusal
  // must not depend on the folder being there.
  fs::create_directories(library_ / "scans" / "deeper");
  // The row with the trailing slash is the library's own folder written another way: it must be
  // recognised as the same place, while the message repeats the path as it was chosen.
  const struct {
    fs::path chosen;
    std::string expected;
  } cases[] = {
      {"", "Choose a folder by its full path."},
      {"relative/folder", "Choose a folder by its full path."},
      {library_, "The library is already in " + library_.string() + "."},
      {home / ".ostrel/", "The library is already in " + (home / ".ostrel/").string() + "."},
      {library_ / "scans" / "deeper",
       (library_ / "scans" / "deeper").string() + " is inside the current library. Choose a folder outside it."},
      {library_ / "new" / "sub",
       (library_ / "new" / "sub").string() + " is inside the current library. Choose a folder outside it."},
      {home / "full",
       (home / "full" / "Ostrel").string() + " is not empty and is not a Ostrel library. Choose an empty folder."},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that an answer left by the row before cannot pass for this one.
    state().library_windows.dialog.reset();
    check_library_folder_choice(state().library_windows.dialog, library_work(state()), c.chosen, "");
    EXPECT_EQ(refusal(state()), c.expected) << c.chosen;
  }
}

// The parent of the library: with other things in it, the target is its
// "Ostrel" subfolder, which is where the library already is.
TEST_F(FolderChoice, TheParentOfALibraryNamedOstrelMeansTheLibraryItself) {
  const fs::path parent = home_.path() / "disk";
  const fs::path lib = parent / "Ostrel";
  put_file(lib / "film_db.json", "{}");
  put_file(parent / "other.txt", "x");
  // From here on the current library is `lib`, no longer the fixture's `library_`.
  ASSERT_TRUE(library::set_library_location(lib).ok());
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), parent, "");
  EXPECT_EQ(refusal(state()), "The library is already in " + lib.string() + ".");
}

// The reverse of a choice inside the library. Without "scans", `outer` would be an ordinary folder
// with something in it, and the target would be outer/Ostrel, beside the library and not around
// it.
TEST_F(FolderChoice, AFolderAroundTheLibraryIsRefused) {
  const fs::path outer = home_.path() / "outer";
  const fs::path lib = outer / "lib";
  fs::create_directories(outer / "scans");  // a library folder itself: it becomes the target
  fs::create_directories(lib);
  ASSERT_TRUE(library::set_library_location(lib).ok());
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), outer, "");
  EXPECT_EQ(refusal(state()), outer.string() + " contains the current library. Choose another folder.");
}

TEST_F(FolderChoice, TheTargetIsTheFolderItselfOrItsOstrelSubfolder) {
  const fs::path home = home_.path();
  fs::create_directories(home / "empty");
  // Any one of three things marks a folder as a library: the marker file, a "scans" folder or
  // film_db.json. Each of these folders has just one of them, so each mark is shown to be enough
  // alone.
  put_file(home / "marker only" / ".ostrel-library", "x");
  fs::create_directories(home / "has scans" / "scans");
  put_file(home / "has films" / "film_db.json", "{}");
  // One unrelated file is enough to turn the target from the folder itself to its "Ostrel"
  // subfolder.
  put_file(home / "busy" / "a.txt", "x");
  const struct {
    fs::path chosen;
    fs::path target;
    bool is_library;
  } cases[] = {
      {home / "empty", home / "empty", false},
      {home / "missing" / "deeper", home / "missing" / "deeper", false},
      {home / "marker only", home / "marker only", true},
      {home / "has scans", home / "has scans", true},
      {home / "has films", home / "has films", true},
      {home / "busy", home / "busy" / "Ostrel", false},
      {home, home / "Ostrel", false},  // the home folder, with the library in its default place
  };
  for (const auto& c : cases) {
    state().library_windows.dialog.reset();
    check_library_folder_choice(state().library_windows.dialog, library_work(state()), c.chosen, "");
    // These two checks stop the test, since the lines after them read through the dialog and the
    // pointer.
    ASSERT_TRUE(state().library_windows.dialog) << c.chosen;
    const auto* confirm = std::get_if<LibraryDialog::Confirm>(&state().library_windows.dialog->state);
    ASSERT_NE(confirm, nullptr) << c.chosen << ": " << refusal(state()).value_or("");
    EXPECT_EQ(confirm->target, c.target) << c.chosen;
    EXPECT_EQ(confirm->is_library, c.is_library) << c.chosen;
    EXPECT_EQ(confirm->current, library_) << c.chosen;
  }
}

TEST_F(FolderChoice, AFolderUnderACifsMountWithASpaceInItsNameIsOnANetworkDrive) {
  const fs::path share = home_.path() / "my share";
  fs::create_directories(share);
  // A mount table lists real paths, so symbolic links in the temporary home are resolved first.
  std::string mount_point = fs::canonical(share).string();
  // Mount tables write a space as \040, its octal code. The last space is the one in "my share",
  // even if the path above it has others.
  mount_point.replace(mount_point.rfind(' '), 1, "\\040");
  // Two lines as in /proc/self/mountinfo, with the file system's type after the " - ". Both mount
  // points, "/" and the share, lie above share/photos/library, so the answer is right only if the
  // deeper one, cifs, is taken over ext4.
  const std::string table =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n36 22 0:50 / " + mount_point + " rw,relatime - cifs //nas/share rw\n";
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), share / "photos" / "library", table);
  ASSERT_TRUE(state().library_windows.dialog);
  const auto* confirm = std::get_if<LibraryDialog::Confirm>(&state().library_windows.dialog->state);
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->on_network_drive);

  state().library_windows.dialog.reset();
  // A sibling of the share lies under "/" alone, so the same table must give a local drive.
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), home_.path() / "local", table);
  EXPECT_FALSE(std::get<LibraryDialog::Confirm>(state().library_windows.dialog->state).on_network_drive);
}

}  // namespace
}  // namespace ostrel::gui
