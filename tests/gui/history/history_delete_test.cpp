// Deleting a roll from its history card: the confirmation, the folder and
// its open roll gone, and the refusals that keep the folder and its card
// with the reason on the panel's message line.
#include "base/file_io.h"
#include "base/replace_file.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/state_parts.h"
#include "gui/history/history_panel.h"
#include "gui/roll/roll_open.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "refusing_folder.h"
#include "roll_window.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using gui::testing::click_after;
using gui::testing::HeadlessUi;
using gui::testing::show_history;
using ostrel::testing::HistoryLibrary;

// Looks at the list held in memory, not at the disk, so the tests check a deleted or refused
// folder in both places.
bool listed(const AppState& state, const fs::path& folder) {
  return std::any_of(state.library_rolls.begin(), state.library_rolls.end(),
                     [&](const library::RollListEntry& e) { return e.folder == folder; });
}

// click_after looks for exactly this text to tell one card's buttons from another's, so it has to
// match the drawn title letter for letter, both spaces between date and time included.
constexpr std::string_view full_title = "2026-12-01  10:15 - Harbour";
constexpr std::string_view bare_title = "2026-11-30  08:00";

TEST(HistoryDelete, ConfirmedDeleteRemovesTheFolderAndClosesItsRoll) {
  HistoryLibrary lib("history_delete_confirmed");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  // Opened before the history is shown, so that the delete has an open roll to close as well as a
  // folder to remove.
  open_library_roll(ui.state(), lib.full);
  ASSERT_EQ(ui.state().rolls.size(), 1u);
  show_history(ui);
  // The first click only stores the folder in pending_roll_delete; the folder must survive until a
  // second click confirms.
  ASSERT_TRUE(click_after(ui, full_title, "Delete"));
  ASSERT_TRUE(ui.state().history.pending_roll_delete);
  EXPECT_EQ(*ui.state().history.pending_roll_delete, lib.full);
  ui.settle();
  EXPECT_TRUE(ui.widgets().find("Delete permanently?"));
  EXPECT_TRUE(fs::exists(lib.full)) << "nothing is deleted before the confirmation";

  // The same call now confirms: click_after takes the first enabled "Delete" drawn after the
  // title, and with the confirmation showing, that is the confirming one.
  ASSERT_TRUE(click_after(ui, full_title, "Delete"));  // the confirmation row's button
  ui.frame();
  EXPECT_FALSE(fs::exists(lib.full));
  EXPECT_FALSE(listed(ui.state(), lib.full));
  EXPECT_TRUE(ui.state().rolls.empty()) << "its open roll was closed";
  EXPECT_FALSE(ui.state().current_roll);
  EXPECT_FALSE(ui.state().history.pending_roll_delete);
  EXPECT_FALSE(ui.state().history.message) << ui.state().history.message.value_or("");
  EXPECT_TRUE(fs::exists(lib.bare) && fs::exists(lib.compacted)) << "the other rolls stay";
  ui.settle();
  // Only the start of the header is compared, since the byte total after it depends on the files
  // left in the two other folders.
  EXPECT_TRUE(std::any_of(ui.widgets().widgets().begin(), ui.widgets().widgets().end(),
                          [](const auto& w) { return w.label.starts_with("2 rolls · "); }));
}

TEST(HistoryDelete, TheFinishedScanCardOfADeletedRollGoesWithIt) {
  HistoryLibrary lib("history_delete_scan_card");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  // Two slots are made so that the test can tell dropping the deleted roll's card from clearing
  // every finished scan.
  for (const fs::path& folder : {lib.full, lib.bare}) {
    ScanSlot& slot = ui.state().running.scans.emplace_back();
    slot.key = ui.state().running.next_scan_key++;
    slot.roll_folder = folder;
    // A set finish time makes the slot a finished scan, which does not block the delete; a slot
    // without one counts as still scanning, and the roll is then refused.
    slot.finished_at = std::chrono::steady_clock::now();
  }
  show_history(ui);
  ui.settle();
  ASSERT_EQ(count_labelled(ui, "Show"), 2u) << "both finished scans offer their roll";
  ASSERT_TRUE(click_after(ui, full_title, "Delete"));
  ui.settle();
  ASSERT_TRUE(click_after(ui, full_title, "Delete"));
  ui.settle();
  ASSERT_FALSE(fs::exists(lib.full));
  ASSERT_EQ(ui.state().running.scans.size(), 1u) << "the deleted roll's card was dropped";
  EXPECT_EQ(ui.state().running.scans[0].roll_folder, lib.bare) << "the other roll's card stays";
  EXPECT_EQ(count_labelled(ui, "Show"), 1u) << "only the other roll's card offers it";
}

TEST(HistoryDelete, TheConfirmationMovesAndCancelKeepsEverything) {
  HistoryLibrary lib("history_delete_moves");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  show_history(ui);
  ASSERT_TRUE(click_after(ui, full_title, "Delete"));
  EXPECT_EQ(*ui.state().history.pending_roll_delete, lib.full);
  // The search starts at the second card's title, so the confirmation still open on the card above
  // it cannot be the one pressed. The single pending folder is replaced, and nothing is deleted.
  ASSERT_TRUE(click_after(ui, bare_title, "Delete"));
  EXPECT_EQ(*ui.state().history.pending_roll_delete, lib.bare) << "one card asks at a time";
  ASSERT_TRUE(click_after(ui, bare_title, "Cancel"));
  EXPECT_FALSE(ui.state().history.pending_roll_delete);
  EXPECT_TRUE(fs::exists(lib.full) && fs::exists(lib.bare));
  EXPECT_EQ(ui.state().library_rolls.size(), 3u);
}

TEST(HistoryDelete, AFolderThatCannotBeDeletedKeepsItsCardAndSaysWhy) {
  HistoryLibrary lib("history_delete_refused");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  show_history(ui);
  // Made after show_history, which waits until every preview has loaded or failed, so the folder
  // starts to refuse only once the cards have settled.
  const gui::testing::RefusingFolder guard(lib.bare);
  if (!guard.ok()) GTEST_SKIP() << "this file system cannot make a folder undeletable";
  // Has to exist before the clicks, or the line logged by the failing delete would not be
  // captured.
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(click_after(ui, bare_title, "Delete"));
  ASSERT_TRUE(click_after(ui, bare_title, "Delete"));
  ui.settle();
  EXPECT_TRUE(fs::exists(lib.bare / "image.tiff"));
  EXPECT_TRUE(listed(ui.state(), lib.bare)) << "the card stays";
  EXPECT_FALSE(ui.state().history.pending_roll_delete);
  ASSERT_TRUE(ui.state().history.message);
  // Only the fixed part is compared, because the reason after the colon comes from the failed
  // removal.
  EXPECT_TRUE(ui.state().history.message->starts_with("Could not delete 2026-11-30  08:00: "))
      << *ui.state().history.message;
  const auto line = ui.widgets().find(*ui.state().history.message);
  ASSERT_TRUE(line) << "the reason is drawn";
  const auto header = ui.widgets().find("Scan History");
  // Screen y grows downwards, so a larger min.y means the line lies below the header.
  EXPECT_GT(line->min.y, header->max.y);
  EXPECT_LT(line->min.y, ui.widgets().find(bare_title)->min.y) << "on the panel's message line, above the cards";
  EXPECT_FALSE(log.matching("[history] delete failed: ").empty());
}

TEST(HistoryDelete, OnlyARealRollFolderThatNothingUsesIsRemoved) {
  // Most cases here call delete_history_roll directly instead of clicking, to show that the delete
  // itself refuses, whatever the card's button allows. Each refusal is checked by its exact
  // message and by what is still on the disk.
  HistoryLibrary lib("history_delete_sound");
  const fs::path outside = lib.home.path() / "elsewhere";
  fs::create_directories(outside / "keep");
  ASSERT_TRUE(replace_file_contents(outside / "keep" / "photo.jpg", "precious").ok());
  // With an image.tiff, the outside folder has a scan file just as the library's rolls do, so its
  // place outside the library is what sets it apart.
  ASSERT_TRUE(replace_file_contents(outside / "image.tiff", "x").ok());
  const fs::path scans = lib.full.parent_path();
  // The name has the form of a real roll's, and reads as "2026-12-02  00:00" in the message, so
  // the refusal must come from its being a link.
  const fs::path link = scans / "20261202-000000-11111111";
  fs::create_directory_symlink(outside, link);
  // A link inside a roll folder leads out of it; deleting the roll leaves
  // what it points at.
  fs::create_directory_symlink(outside / "keep", lib.compacted / "link-to-keep");

  HeadlessUi ui(gui::testing::scannerless_inputs());
  AppState& state = ui.state();
  // Puts an entry for the folder at the front, so that index 0 names it, and returns the refusal,
  // or an empty string if there was none. A folder already listed is in the list twice during the
  // call.
  const auto delete_folder = [&](const fs::path& folder) {
    state.library_rolls.insert(state.library_rolls.begin(), library::load_roll_list_entry(folder));
    // Cleared first, so that a message left by the previous case cannot pass for this one's.
    state.history.message.reset();
    delete_history_roll(history_parts(state), 0);
    // A refused entry that is no roll of the list leaves it again.
    if (!state.library_rolls.empty() && state.library_rolls.front().folder == folder &&
        !library::load_roll_list_entry(folder).session)
      state.library_rolls.erase(state.library_rolls.begin());
    return state.history.message.value_or("");
  };
  EXPECT_EQ(delete_folder(link), "Could not delete 2026-12-02  00:00: it is a link, not a folder");
  EXPECT_TRUE(fs::exists(outside / "keep" / "photo.jpg"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(delete_folder(outside), "Could not delete elsewhere: it is not a roll folder of this library");
  EXPECT_TRUE(fs::exists(outside));
  // This path leads back to the folder that holds all the rolls; accepting it would remove the
  // whole library. The message names it by its last part, "scans".
  EXPECT_EQ(delete_folder(scans / ".." / "scans"), "Could not delete scans: it is not a roll folder of this library");
  EXPECT_TRUE(fs::exists(scans));

  // Being scanned: the card's Delete is disabled, and the delete refused.
  ScanSlot slot;
  // finished_at stays unset, which is what makes this roll count as being scanned.
  slot.roll_folder = lib.full;
  state.running.scans.push_back(std::move(slot));
  show_history(ui);
  const auto& w = ui.widgets().widgets();
  // Looked up by hand because click_after just returns false for a disabled button, while the test
  // also needs its tooltip.
  const auto title = std::find_if(w.begin(), w.end(), [](const auto& r) { return r.label == full_title; });
  ASSERT_NE(title, w.end());
  const auto button = std::find_if(title, w.end(), [](const auto& r) { return r.label == "Delete"; });
  ASSERT_NE(button, w.end());
  EXPECT_FALSE(button->enabled);
  EXPECT_EQ(button->tooltip, "Not while this roll is being scanned");
  EXPECT_TRUE(ui.widgets().find("Scanning"));
  EXPECT_EQ(delete_folder(lib.full), "Could not delete 2026-12-01  10:15 - Harbour: it is being scanned");
  EXPECT_TRUE(fs::exists(lib.full / "image.tiff"));
  // Removed so that the running export is the only reason left for the next refusal.
  state.running.scans.clear();

  // An export on its open roll.
  open_library_roll(state, lib.bare);
  ASSERT_EQ(state.rolls.size(), 1u);
  // The flag is set by hand and no export runs; the delete goes by the flag alone.
  state.rolls.front().export_running->store(true);
  EXPECT_EQ(delete_folder(lib.bare), "Could not delete 2026-11-30  08:00: an export is running on it");
  EXPECT_TRUE(fs::exists(lib.bare / "image.tiff"));
  state.rolls.front().export_running->store(false);

  // The compacted roll goes, and its link's target stays.
  state.library_rolls = library::list_library_rolls();
  // The list was just read afresh, without the second entry that the refused full roll left in it,
  // and the position found here becomes the index to delete.
  const auto at = std::find_if(state.library_rolls.begin(), state.library_rolls.end(),
                               [&](const auto& e) { return e.folder == lib.compacted; });
  ASSERT_NE(at, state.library_rolls.end());
  delete_history_roll(history_parts(state), static_cast<size_t>(at - state.library_rolls.begin()));
  // The message is dereferenced only when the expectation fails, which is exactly when there is
  // one.
  EXPECT_FALSE(state.history.message) << *state.history.message;
  EXPECT_FALSE(fs::exists(lib.compacted));
  // Reading the contents back shows that the removal took the link inside the roll and did not
  // follow it.
  EXPECT_EQ(read_whole_file(outside / "keep" / "photo.jpg").value_or(""), "precious");
}

}  // namespace
}  // namespace ostrel::gui
