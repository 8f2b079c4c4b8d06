// The library location controller driven frame by frame: choosing a folder,
// moving or switching the library, the refusals, and the watch on a library
// whose drive goes away.
#include "gui/app/state_parts.h"
#include "gui/library/folder_choice.h"
#include "gui/library/library_busy.h"
#include "gui/library/library_windows.h"
#include "gui/platform/native_dialog.h"
#include "library/library_folders.h"
#include "library/roll_list.h"
#include "library_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::gui {
namespace {

using testing::file_text;
using testing::LibraryFixture;
using testing::put_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using LibraryLocation = LibraryFixture;

// Walks the library dialog through its states in a temporary home and checks both the state and
// the files on disk. The choice tests put a Confirm into the dialog slot, press a button by its
// label and read the Message that takes its place. A move runs on a thread and reports over a
// channel, so a test either draws frames until the message comes or plants a Moving whose channel
// it feeds itself. The marker poll follows the fixture's clock, which moves only through advance.
// The pointers returned here lead into the dialog and end with its next change of state.
const LibraryDialog::Confirm* confirm_of(const AppState& s) {
  return s.library_windows.dialog ? std::get_if<LibraryDialog::Confirm>(&s.library_windows.dialog->state) : nullptr;
}
// Null both when no dialog is open and when it is in another state, so a test asserts on the
// pointer before it reads the text.
const LibraryDialog::Message* message_of(const AppState& s) {
  return s.library_windows.dialog ? std::get_if<LibraryDialog::Message>(&s.library_windows.dialog->state) : nullptr;
}

TEST_F(LibraryLocation, ChoosingAnEmptyFolderAndMovingTheLibraryThere) {
  const fs::path target = home_.path() / "new library";
  // The folder exists and is empty here, while the export test below passes a target that was
  // never created; both lead to a confirmation.
  fs::create_directories(target);
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), target, "");
  const auto* confirm = confirm_of(state());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->target, target);
  EXPECT_FALSE(confirm->is_library);
  EXPECT_FALSE(confirm->on_network_drive);
  EXPECT_EQ(confirm->current, library_);
  // The sum of the fixture's three files: 3000 bytes of image, 2 for the session's {} and 15 for
  // the film list. It has to change together with what SetUp writes.
  EXPECT_EQ(confirm->current_size, 3000u + 2u + 15u);

  // shown_containing reads the widgets of the last frame, so the confirmation must be drawn before
  // its text can be found.
  ui_.settle();
  EXPECT_TRUE(shown_containing("is moved from " + library_.string() + " to the new folder"))
      << "the confirmation names the current library";
  ASSERT_TRUE(ui_.click("Move the library"));
  // From here on confirm must not be read: the click replaced the state it pointed into. The files
  // are copied on another thread, so the message can take many frames to come.
  const auto* done = wait_for_message();
  ASSERT_NE(done, nullptr) << "the move never reported";
  EXPECT_FALSE(done->error);
  EXPECT_EQ(done->text, "The library is now in " + target.string() + ".");
  // The old default folder does not vanish with the move. It keeps a pointer file that names the
  // target, and the contents checked here are exactly what pointer_json gives for that folder.
  EXPECT_EQ(file_text(library_ / "location.json"), library::pointer_json(target).value());
  EXPECT_TRUE(fs::is_regular_file(target / ".ostrel-library"));
  EXPECT_EQ(file_text(target / "scans" / "20261201-101500-ab12" / "image.tiff"), std::string(3000, 'i'));
  EXPECT_FALSE(fs::exists(library_ / "scans"));

  // OK closes the message, and no window is left open.
  ASSERT_TRUE(ui_.click("OK"));
  // Closing the message empties the slot, so done is dangling from this point.
  EXPECT_FALSE(state().library_windows.dialog);
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("OK"));
}

// The folder chooser's answer goes through the same choice.
TEST_F(LibraryLocation, TheAboutRowsChangeOpensTheFolderChooser) {
  const fs::path target = home_.path() / "picked";
  std::string asked;
  // The answer holds references to asked and target, so it is taken out again right after the
  // request, while both locals still live. Recording the title also proves that the chooser was
  // really asked.
  native_dialog::set_test_answer([&](const native_dialog::DialogRequest& r) -> std::optional<fs::path> {
    asked = r.title;
    return target;
  });
  act_on_library_request(state(), LibraryRequest::change);
  native_dialog::set_test_answer({});
  EXPECT_EQ(asked, "Choose a folder for the Ostrel library");
  ASSERT_NE(confirm_of(state()), nullptr);
  EXPECT_EQ(confirm_of(state())->target, target);

  // A closed chooser leaves everything as it was.
  state().library_windows.dialog.reset();
  // An empty optional is the answer of a chooser closed without a choice. The dialog was emptied
  // just before, so a confirmation found afterwards could only come from this request.
  native_dialog::set_test_answer([](const native_dialog::DialogRequest&) { return std::optional<fs::path>(); });
  act_on_library_request(state(), LibraryRequest::change);
  native_dialog::set_test_answer({});
  EXPECT_FALSE(state().library_windows.dialog);
}

// The choice is made while nothing runs and the export starts only afterwards. The refusal
// therefore has to come from a second check at the press of the button; the check made at the
// choice is not enough.
TEST_F(LibraryLocation, AnExportRunningRefusesTheMoveAndDropsTheConfirmation) {
  const fs::path target = home_.path() / "new library";
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), target, "");
  ASSERT_NE(confirm_of(state()), nullptr);
  state().rolls.push_back({7, library_ / "scans" / "20261201-101500-ab12"});
  // Only the flag is raised and no export thread exists, so the export counts as running for the
  // rest of the test.
  state().rolls.back().export_running->store(true);
  ASSERT_TRUE(ui_.click("Move the library"));
  const auto* refused = message_of(state());
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->error);
  EXPECT_EQ(refused->text, "Wait for the export to finish first.");
  EXPECT_TRUE(fs::exists(library_ / "scans" / "20261201-101500-ab12" / "image.tiff"));
  // The target did not exist before, so its absence shows that the refusal came before anything
  // was created on disk.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(state().rolls.size(), 1u) << "nothing was closed";

  // While the export runs, a new choice shows nothing at all.
  state().library_windows.dialog.reset();
  // The same call that gave a confirmation at the start of the test now leaves the slot empty,
  // because the library is busy at the moment of the choice.
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), target, "");
  EXPECT_FALSE(state().library_windows.dialog);
}

TEST_F(LibraryLocation, StartingANewLibrarySwitchesAndLeavesTheOldOneUntouched) {
  const fs::path target = home_.path() / "fresh";
  // A film picked from the list is set so that the fall back to auto can be seen after the switch.
  // The next test sets the slide choice, which survives one.
  state().scan_pane.film_choice = FilmChoice::film(0);
  state().rolls.push_back({7, library_ / "scans" / "20261201-101500-ab12"});
  // Read from the old library and checked to hold one roll, so that the empty list after the
  // switch proves a new read and not a list that was never filled.
  state().library_rolls = library::list_library_rolls();
  ASSERT_EQ(state().library_rolls.size(), 1u);
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), target, "");
  ASSERT_TRUE(ui_.click("Start a new library"));
  // A switch copies nothing and has its message in place when click returns, so there is no
  // waiting for a thread as there is after a move.
  const auto* done = message_of(state());
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->error);
  EXPECT_EQ(done->text, "A new library has been started in " + target.string() + ".");
  EXPECT_TRUE(state().rolls.empty()) << "every roll is closed";
  EXPECT_TRUE(state().scan_pane.film_choice.is_auto());
  EXPECT_TRUE(state().library_rolls.empty()) << "the new library's rolls are read";
  EXPECT_TRUE(fs::is_regular_file(target / ".ostrel-library"));
  EXPECT_TRUE(fs::exists(library_ / "scans" / "20261201-101500-ab12" / "image.tiff"));
}

TEST_F(LibraryLocation, UsingALibraryAlreadyThereReadsItsContents) {
  // No marker file is written into this folder. The scans inside are enough for the choice to see
  // a library there, which is what is_library reports below.
  const fs::path other = home_.path() / "other";
  put_file(other / "scans" / "20261105-080000-cd34" / "image.tiff", "tiff");
  put_file(other / "scans" / "20261105-080000-cd34" / "session.json", "{}");
  state().scan_pane.film_choice = FilmChoice{FilmChoice::colour_slide_code};
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), other, "");
  ASSERT_NE(confirm_of(state()), nullptr);
  EXPECT_TRUE(confirm_of(state())->is_library);
  // The two absences below say something only about a frame that shows the confirmation, so it is
  // drawn first.
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("Move the library"));
  EXPECT_FALSE(ui_.widgets().find("Start a new library"));
  ASSERT_TRUE(ui_.click("Use this library"));
  const auto* done = message_of(state());
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text, "Ostrel now uses the library in " + other.string() + ".");
  ASSERT_EQ(state().library_rolls.size(), 1u);
  EXPECT_EQ(state().library_rolls[0].folder.filename(), "20261105-080000-cd34");
  EXPECT_EQ(state().scan_pane.film_choice.code, FilmChoice::colour_slide_code) << "a slide choice stays";
}

TEST_F(LibraryLocation, EscapeCancelsTheConfirmationAndEnterDismissesAMessageOnly) {
  ImGuiIO& io = ImGui::GetIO();
  // Keys are indexed by their GLFW codes. One frame sees the key down and the next sees it up, so
  // a later press of the same key counts as a new one.
  const auto press = [&](int key) {
    io.KeysDown[key] = true;
    ui_.frame();
    io.KeysDown[key] = false;
    ui_.frame();
  };
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), home_.path() / "x", "");
  ui_.settle();
  press(GLFW_KEY_ENTER);
  EXPECT_NE(confirm_of(state()), nullptr) << "Enter does not confirm";
  press(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(state().library_windows.dialog);

  for (int key : {GLFW_KEY_ESCAPE, GLFW_KEY_ENTER}) {
    // A relative path is refused at once with a message, which gives each key a fresh one to
    // close; the first key has already dismissed the message before it.
    check_library_folder_choice(state().library_windows.dialog, library_work(state()), "relative/x", "");
    ASSERT_NE(message_of(state()), nullptr);
    ui_.settle();
    press(key);
    EXPECT_FALSE(state().library_windows.dialog) << key;
  }
}

// A library on another drive: its marker goes, and within one 2-s poll the
// window says so; it comes back, and the library is taken up again.
TEST_F(LibraryLocation, ADriveThatGoesAndComesBackIsNoticedWithinOnePoll) {
  const fs::path elsewhere = home_.path() / "drive" / "Ostrel";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(library::set_library_location(elsewhere).ok());
  ostrel::testing::LogCapture log;
  ui_.settle();
  EXPECT_FALSE(state().library_windows.marker_missing);

  fs::remove(elsewhere / ".ostrel-library");
  // The fixture set last_marker_check to the starting time, and settling moves no time. At 1900 ms
  // the poll is not yet due; the next 100 ms make exactly 2000 ms, which already counts as due.
  advance(1900ms);
  ui_.frame();
  EXPECT_FALSE(state().library_windows.marker_missing) << "not before two seconds";
  advance(100ms);
  ui_.frame();
  EXPECT_TRUE(state().library_windows.marker_missing);
  EXPECT_EQ(log.matching("[library] no longer available").size(), 1u);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Library not found"));
  EXPECT_TRUE(ui_.widgets().find(elsewhere.string()));
  EXPECT_TRUE(ui_.widgets().find("Choose another folder…"));
  EXPECT_EQ(ui_.widgets().find("Use the default folder")->tooltip, library_.string());

  // Set while the library is away, so that its return to auto below can only come from the reload
  // that follows the marker's return.
  state().scan_pane.film_choice = FilmChoice::film(2);
  // Writing the marker is all that brings the library back; the folder itself was there the whole
  // time.
  ASSERT_TRUE(library::write_library_marker(elsewhere).ok());
  advance(2000ms);
  ui_.frame();
  EXPECT_FALSE(state().library_windows.marker_missing);
  EXPECT_EQ(log.matching("[library] available again").size(), 1u);
  EXPECT_EQ(log.matching("[library] no longer available").size(), 1u);
  EXPECT_TRUE(state().scan_pane.film_choice.is_auto()) << "the film list was read again";
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("Library not found"));
}

TEST_F(LibraryLocation, WhileTheLibraryIsMissingStartingANewOneStillWorks) {
  const fs::path elsewhere = home_.path() / "drive" / "Ostrel";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(library::set_library_location(elsewhere).ok());
  fs::remove(elsewhere / ".ostrel-library");
  // Set by hand instead of waiting for a poll. The clock stands still in this test, so no poll
  // comes due and overwrites it.
  state().library_windows.marker_missing = true;
  ui_.settle();
  ASSERT_TRUE(ui_.click("Use the default folder"));
  // The default folder still holds a library: it is used as it is.
  const auto* confirm = confirm_of(state());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->target, library_);
  // With the current library away there is nothing to move from, so the confirmation carries no
  // current folder and a size of zero.
  EXPECT_FALSE(confirm->current);
  EXPECT_EQ(confirm->current_size, 0u);

  const fs::path fresh = home_.path() / "fresh";
  // The confirmation for the default folder is still open, and the new choice takes its place. The
  // earlier confirm pointer is not used after this.
  check_library_folder_choice(state().library_windows.dialog, library_work(state()), fresh, "");
  ui_.settle();
  EXPECT_TRUE(shown_containing("The current library is not available, so it cannot be moved."));
  EXPECT_FALSE(ui_.widgets().find("Move the library"));
  ASSERT_TRUE(ui_.click("Start a new library"));
  // The switch itself clears the flag. No time has passed, so this cannot be the work of the poll.
  EXPECT_FALSE(state().library_windows.marker_missing);
  ASSERT_NE(message_of(state()), nullptr);
  EXPECT_EQ(message_of(state())->text, "A new library has been started in " + fresh.string() + ".");
}

// A move whose thread ends without a word is a failure, never a success.
TEST_F(LibraryLocation, AMoveThatEndsWithoutItsEventIsReportedAsAFailure) {
  auto [tx, rx] = chan::unbounded<library::LibraryMoveEvent>();
  // The test keeps the sending end and so plays the part of the move's thread. While tx lives and
  // has sent nothing, a frame leaves Moving as it is.
  state().library_windows.dialog = LibraryDialog{
      LibraryDialog::Moving{std::move(rx), library_, home_.path() / "to", std::make_shared<MoveProgress>(), {}}};
  ui_.frame();
  ASSERT_TRUE(std::holds_alternative<LibraryDialog::Moving>(state().library_windows.dialog->state));
  { auto dropped = std::move(tx); }
  // The block above moved the sender into a local that died at its closing brace. The channel is
  // now closed with no event in it, and this frame has to turn that into an error naming the
  // folder that still holds the library.
  ui_.frame();
  const auto* failed = message_of(state());
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->error);
  EXPECT_EQ(failed->text, "The library could not be moved: the move stopped unexpectedly\n\nThe library is still in " +
                              library_.string() + ".");
}

TEST_F(LibraryLocation, LeftoversOfTheOldFolderAreListedInTheSuccessMessage) {
  auto [tx, rx] = chan::unbounded<library::LibraryMoveEvent>();
  const fs::path to = home_.path() / "to";
  state().library_windows.dialog =
      LibraryDialog{LibraryDialog::Moving{std::move(rx), library_, to, std::make_shared<MoveProgress>(), {}}};
  // The list of paths is the event of a move that succeeded, and its entries are what could not be
  // deleted. tx stays alive, so it is this event and not a closed channel that ends the move.
  tx.send(std::vector<fs::path>{library_ / "a", library_ / "b"});
  ui_.frame();
  ASSERT_NE(message_of(state()), nullptr);
  EXPECT_EQ(message_of(state())->text,
            "The library is now in " + to.string() +
                ".\n\nEverything was copied, but these could not be deleted from the old folder and can be removed "
                "by hand:\n" +
                (library_ / "a").string() + "\n" + (library_ / "b").string());
}

TEST_F(LibraryLocation, NoPollRunsDuringAMove) {
  const fs::path elsewhere = home_.path() / "drive" / "Ostrel";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(library::set_library_location(elsewhere).ok());
  fs::remove(elsewhere / ".ostrel-library");
  auto [tx, rx] = chan::unbounded<library::LibraryMoveEvent>();
  state().library_windows.dialog = LibraryDialog{
      LibraryDialog::Moving{std::move(rx), elsewhere, home_.path() / "to", std::make_shared<MoveProgress>(), {}}};
  // Five seconds are well past the poll's two, and the marker is already gone, so a poll in this
  // frame would raise the flag. The open Moving holds it back.
  advance(5s);
  ui_.frame();
  EXPECT_FALSE(state().library_windows.marker_missing);
  // The skipped poll does not count as done: the stamp is still the starting time. That is why the
  // first frame after the move finds the poll due without any further advance.
  EXPECT_EQ(state().library_windows.last_marker_check, now_ - 5s);
  state().library_windows.dialog.reset();
  ui_.frame();
  EXPECT_TRUE(state().library_windows.marker_missing) << "the poll resumes once the move is over";
}

}  // namespace
}  // namespace ostrel::gui
