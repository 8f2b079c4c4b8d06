// A roll's card in the scan history says what the roll's folder holds: a
// change its open roll could not save is marked as unsaved and forgotten
// once the roll is left, and the camera typed for the roll shows on it.
#include "gui/roll/roll_record.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "library/roll_list.h"
#include "records/session.h"
#include "roll_window.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>

namespace ostrel::gui {
namespace {

using gui::testing::HeadlessUi;
using gui::testing::show_history;
using ostrel::testing::HistoryLibrary;

constexpr const char* harbour_title = "2026-12-01  10:15 - Harbour";

// The library's full roll opened by a click on its card.
RollSession& open_harbour(HeadlessUi& ui) {
  show_history(ui);
  EXPECT_TRUE(ui.click(harbour_title));
  EXPECT_TRUE(ui.frames_until([&] { return ui.state().rolls.size() == 1; }));
  return ui.state().rolls.front();
}

// The same, once what opening the roll writes (its film base measured, its
// calibration made) is written: an edit after it is the only change.
RollSession& open_settled_harbour(HeadlessUi& ui) {
  RollSession& roll = open_harbour(ui);
  EXPECT_TRUE(ui.frames_until([&] { return roll.roll_base && !roll.frames_changed; }));
  return roll;
}

TEST(HistoryCardRecord, AChangeThatWasNotSavedIsMarkedAndGoesWhenTheRollIsLeft) {
  HistoryLibrary lib("history_card_unsaved");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  RollSession& roll = open_harbour(ui);
  ASSERT_FALSE(HasFailure());
  {
    // No file may be written: a full disk for every save from here on.
    ostrel::testing::FileSizeLimit full(0);
    roll.session.scan.name = "Pier";
    ASSERT_FALSE(save_roll_session(roll).ok());
    ui.settle();
    EXPECT_TRUE(ui.widgets().find("2026-12-01  10:15 - Pier"));
    EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames  •  unsaved")) << "the unsaved change has no mark";

    ASSERT_TRUE(ui.click("2026-11-30  08:00"));
    ui.frame();
    ASSERT_TRUE(ui.click("Open anyway"));
    ui.frame();
    full.end();
  }
  ASSERT_TRUE(ui.frames_until([&] {
    return ui.state().rolls.size() == 1 && ui.state().rolls.front().folder.filename() == ostrel::testing::bare_roll;
  }));
  ui.settle();
  // The disk still holds the record as it was before the change.
  const std::optional<SessionJson> on_disk = load_session_json(lib.full);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->scan.name, "  Harbour ");
  EXPECT_TRUE(ui.widgets().find(harbour_title)) << "the left roll's card keeps the lost change";
  EXPECT_FALSE(ui.widgets().find("2026-12-01  10:15 - Pier"));
  EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames"));
  EXPECT_FALSE(ui.widgets().find("0A1B2C3D  •  2 frames  •  unsaved"));
}

// The library's list read again while the open roll's saves fail (as when
// the library comes back) holds the record the disk kept; once the roll's
// own retry writes its record, the card shows that record, with the roll's
// frames, without waiting for another edit.
TEST(HistoryCardRecord, ARecordWrittenAgainByItselfIsWhatTheCardShows) {
  HistoryLibrary lib("history_card_written_again");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  RollSession& roll = open_settled_harbour(ui);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(roll.frames.size(), 2u);
  {
    ostrel::testing::FileSizeLimit full(0);
    roll.frames.pop_back();
    ASSERT_FALSE(save_roll_session(roll).ok());
    ui.settle();
    ASSERT_TRUE(ui.widgets().find("0A1B2C3D  •  1 frame  •  unsaved"));
    ui.state().library_rolls = library::list_library_rolls();
    ui.settle();
    EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  2 frames  •  unsaved")) << "the card of the list read again";
    full.end();
  }
  retry_failed_save_now(roll);
  ASSERT_TRUE(ui.frames_until([&] { return !roll.save_failure; })) << "the roll's record is never written again";
  ui.settle();
  ASSERT_EQ(load_session_json(lib.full)->scan.frame_count, 1u);
  EXPECT_TRUE(ui.widgets().find("0A1B2C3D  •  1 frame")) << "the card does not count the roll's frames";
  EXPECT_FALSE(ui.widgets().find("0A1B2C3D  •  2 frames"));
}

TEST(HistoryCardRecord, TheCameraTypedForARollShowsOnItsCard) {
  HistoryLibrary lib("history_card_camera");
  HeadlessUi ui(gui::testing::scannerless_inputs());
  RollSession& roll = open_settled_harbour(ui);
  ASSERT_FALSE(HasFailure());
  ui.settle();
  ASSERT_TRUE(ui.widgets().find("Nikon FM2  •  50mm f/1.8"));
  roll.exif_make = "Leica";
  roll.exif_model = "M6";
  ASSERT_TRUE(save_session_export_fields(roll).ok());
  ui.frame();
  ui.frame();
  const std::optional<SessionJson> on_disk = load_session_json(lib.full);
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->export_fields.exif_make, "Leica");
  EXPECT_TRUE(ui.widgets().find("Leica M6  •  50mm f/1.8")) << "the card misses the camera just typed";
  EXPECT_FALSE(ui.widgets().find("Nikon FM2  •  50mm f/1.8"));
}

}  // namespace
}  // namespace ostrel::gui
