// The roll's saves: the full save and what a failed write leaves behind,
// the roll-wide colour alone, and the export fields, each read back from
// the "session.json" written.
#include "gui/roll/roll_record.h"
#include "base/replace_file.h"
#include "edit_roll.h"
#include "gui/app/edit_keys.h"
#include "headless_ui.h"
#include "roll_window.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

using testing::EditRoll;

// Puts a file where the roll's folder should be, so that no write can
// succeed, and returns the real folder.
std::filesystem::path block_folder(EditRoll& r) {
  // The roll's new folder lies beneath a plain file, so it can be neither opened nor created. The
  // fixture's own folder is left alone: the tests go on reading the last good record there, and
  // put the path back to let saves succeed again.
  const std::filesystem::path in_the_way = r.folder / "in the way";
  EXPECT_TRUE(replace_file_contents(in_the_way, "a file, not a folder").ok());
  r.roll.folder = in_the_way / "roll";
  return r.folder;
}

// A failed save is said in one whole sentence, the same on the roll's own
// line and on the status line an edit's save fills: a full disk in the
// photographer's words, any other failure as it is.
TEST(RollRecord, AFailedSaveIsTheSameSentenceOnTheRollsLineAndTheStatusLine) {
  struct Case {
    const char* name;
    bool full_disk;
  };
  // The two failures reach the save by different ways, a limit on file size and a path that cannot
  // exist, and both must come out in the same form of sentence.
  for (const Case c : {Case{"full disk", true}, Case{"folder in the way", false}}) {
    EditRoll r(3);
    ASSERT_TRUE(save_roll_session(r.roll).ok());
    if (!c.full_disk) block_folder(r);
    r.roll.mirrors[2] = {true, false};
    Result<void> failed;
    {
      // The limit is held in an optional so that one code path serves both cases, and the inner
      // scope ends it straight after the save, before the checks and messages that follow.
      std::optional<ostrel::testing::FileSizeLimit> full;
      if (c.full_disk) full.emplace(1);
      failed = save_roll_session(r.roll);
    }
    ASSERT_FALSE(failed.ok()) << c.name;
    const std::optional<std::string> line = save_failure_line(r.roll);
    ASSERT_TRUE(line.has_value()) << c.name;
    EXPECT_EQ(line->rfind("Could not save this roll: ", 0), 0u) << *line;
    EXPECT_EQ(line->back(), '.') << "a whole sentence: " << *line;
    // A reason that already ends in a full stop must not be given a second one when it is put into
    // the sentence.
    EXPECT_EQ(line->find(".."), std::string::npos) << *line;
    if (c.full_disk) EXPECT_EQ(*line, "Could not save this roll: the disk that holds the library is full.");
    ScreenMessages messages;
    // This is the route an edit's failed save takes to the status line. Comparing it with the
    // roll's own line catches either wording being changed without the other.
    report(messages, failed);
    EXPECT_EQ(messages.status, line) << c.name << ": the status line in other words than the roll's";
  }
}

TEST(RollRecord, AFailedWriteKeepsTheCopyMarksTheRollSavedAndTheNextSaveWritesItAll) {
  EditRoll r(3);
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  // The text is kept from before the failure, to compare byte for byte after it.
  const std::string before = r.written_text();
  // Cleared first, so that finding it set after the failed save shows that this very save set it.
  r.roll.saved = false;

  const std::filesystem::path folder = block_folder(r);
  r.roll.mirrors[2] = {true, false};
  const Result<void> failed = save_roll_session(r.roll);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(r.roll.saved) << "the library takes the roll as it stands in memory";
  // Mirrors are keyed by frame number and the record's frames by position, so the edit to frame 2
  // is looked for at index 1.
  EXPECT_TRUE(r.roll.session.frames.at(1).flip_h) << "the record in memory is the latest copy";
  ASSERT_TRUE(r.roll.save_failure.has_value());
  const std::optional<std::string> line = save_failure_line(r.roll);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("Could not save this roll: ", 0), 0u) << *line;
  EXPECT_GT(line->size(), std::string("Could not save this roll: ").size()) << "the line says why";
  EXPECT_EQ(r.written_text(), before) << "the file keeps what the last good write wrote";

  // With the folder back, a different frame is edited. The save that follows must carry both
  // edits, which works because the failed save had already put the first one into the record in
  // memory.
  r.roll.folder = folder;
  r.roll.quarter_turns[3] = 1;
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  const SessionJson written = r.written();
  EXPECT_TRUE(written.frames.at(1).flip_h) << "the edit of the failed save is written too";
  EXPECT_EQ(written.frames.at(2).rotation, 1);
  EXPECT_FALSE(r.roll.save_failure.has_value());
  EXPECT_FALSE(save_failure_line(r.roll).has_value());
  // A write that goes through a temporary file could leave it behind when it fails. The blocking
  // file is the test's own and is expected here.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "session.json" || name == "in the way") << "no temporary file left: " << name;
  }
}

// A failed save is tried again by itself on the roll's clock, every few
// seconds and not at every update, and at once when asked (the library came
// back); the try that succeeds writes the edit and clears the failure. The
// log says once that saving failed and once that it worked again, not at
// every try.
TEST(RollRecord, AFailedSaveIsTriedAgainOnItsScheduleNotAtEveryUpdate) {
  EditRoll r(3);
  // The roll's clock reads this shared value, so the test moves time by assigning to it and never
  // has to sleep through a retry interval.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  r.roll.clock.monotonic = [now] { return *now; };
  const std::filesystem::path folder = block_folder(r);
  r.roll.mirrors[2] = {true, false};
  ostrel::testing::LogCapture log;
  // Narrows the log to the lines about saving, so that other messages from the same program cannot
  // upset the counts below.
  const auto session_lines = [&] {
    std::vector<std::string> out;
    for (const std::string& line : log.summaries_of("ostrel"))
      if (line.find("[session]") != std::string::npos) out.push_back(line);
    return out;
  };
  // The first refusal sets the schedule going: the next try is due one retry interval from here on
  // the roll's clock.
  ASSERT_FALSE(save_roll_session(r.roll).ok());
  // One update waits for the writer, takes its outcome and then offers a retry. Waiting first
  // makes the count of writes exact, as no try is still under way when the next is considered. The
  // last wait and take after the loop bring in the outcome of a try begun in the final round.
  const auto update = [&](int times) {
    for (int i = 0; i < times; ++i) {
      r.roll.record_writer.wait_until_idle();
      take_roll_record_outcome(r.roll);
      retry_failed_save(r.roll);
    }
    r.roll.record_writer.wait_until_idle();
    take_roll_record_outcome(r.roll);
  };
  // Later counts are taken relative to this one, so it does not matter how many writes the first
  // save took.
  const uint64_t first = r.roll.record_writer.writes();
  update(50);
  *now += save_retry_interval - std::chrono::milliseconds(1);
  // One millisecond short of the interval, fifty more updates must still write nothing; the next
  // millisecond makes the try due.
  update(50);
  EXPECT_EQ(r.roll.record_writer.writes(), first) << "the refused save is not tried at every update";
  *now += std::chrono::milliseconds(1);
  // Fifty updates give one write, not fifty: the try fails again and its failure starts a new
  // interval, while the clock stands still.
  update(50);
  EXPECT_EQ(r.roll.record_writer.writes(), first + 1) << "tried once when its time came";
  EXPECT_TRUE(r.roll.save_failure) << "the folder still refuses it";

  // The clock has not moved since the last refusal, so the extra write can come from the request
  // alone and not from the schedule.
  retry_failed_save_now(r.roll);
  update(1);
  EXPECT_EQ(r.roll.record_writer.writes(), first + 2) << "tried at once when asked";

  *now += 4 * save_retry_interval;
  // Four intervals have passed but there is one try, so missed turns are not made up for.
  update(1);
  EXPECT_EQ(r.roll.record_writer.writes(), first + 3);
  const std::vector<std::string> refused = session_lines();
  ASSERT_EQ(refused.size(), 1u) << "three tries after the first: " << fmt::format("{}", fmt::join(refused, "\n"));
  EXPECT_TRUE(refused[0].starts_with("ERROR ostrel [session] write failed: could not write " +
                                     (r.roll.folder / "session.json").string() + ": "))
      << refused[0];

  // The folder is usable again, yet the schedule does not notice that by itself: the failure stays
  // until the clock reaches the next try.
  r.roll.folder = folder;
  update(50);
  EXPECT_TRUE(r.roll.save_failure) << "not before its time";
  *now += save_retry_interval;
  update(1);
  EXPECT_FALSE(r.roll.save_failure) << "the try that succeeds clears the failure";
  // The full list is compared, so a second error line or a repeated notice of success would fail
  // here too.
  EXPECT_EQ(session_lines(),
            (std::vector<std::string>{
                refused[0], "INFO ostrel [session] " + (folder / "session.json").string() + " written again"}))
      << "the log says once that the roll is saved again";
  EXPECT_FALSE(save_failure_line(r.roll));
  EXPECT_TRUE(r.written().frames.at(1).flip_h) << "the edit of the failed save is on disk, with no edit since";
  // Ten intervals later the count must be the same, which shows that success ends the schedule and
  // does not merely postpone it.
  const uint64_t saved = r.roll.record_writer.writes();
  *now += 10 * save_retry_interval;
  update(5);
  EXPECT_EQ(r.roll.record_writer.writes(), saved) << "a saved roll is not written again";
}

// The status line that a refused save of an edit filled says what stops
// being true once the roll is saved again: it stays while the roll's
// folder is away and goes once the folder is back and the roll's own retry
// has written the record.
TEST(RollRecord, TheStatusLineOfARefusedSaveGoesOnceTheRollIsSavedAgain) {
  EditRoll edit(3);
  testing::HeadlessUi ui(testing::scannerless_inputs());
  AppState& s = ui.state();
  // The roll moves into the app's state, so from here it is reached through the list. The fixture
  // still serves for its folder, for reading the written record and for advancing the roll's
  // clock.
  s.rolls.push_back(std::move(edit.roll));
  s.current_roll = 1;
  s.main_tab = MainTab::Processing;
  // The flip button acts on the selection, here frame 2, which is the frame found at index 1 of
  // the record at the end.
  s.rolls.front().selected = {2};
  ui.settle();
  const std::filesystem::path away = edit.folder.string() + " away";
  // Renaming the whole folder stands for a library that has gone away; the record inside it is
  // untouched and returns with it.
  std::filesystem::rename(edit.folder, away);
  ASSERT_TRUE(ui.click("Flip \u2194"));
  ui.settle();
  ASSERT_TRUE(s.rolls.front().save_failure) << "the roll's folder is away";
  ASSERT_TRUE(s.messages.status);
  // Copied, because the message itself is cleared later and the last check still has to search the
  // window for these words.
  const std::string said = *s.messages.status;
  EXPECT_EQ(said, save_failure_line(s.rolls.front())) << "the status line says the roll's own sentence";
  s.main_tab = MainTab::Scan;
  ui.settle();
  EXPECT_TRUE(ui.widgets().find(said)) << "the Scan pane says it";

  // The due retry fails as well. The first settle lets the window start it, the wait lets the
  // writer finish, and the second settle lets the window take the outcome, so the message is
  // checked after a real second refusal.
  edit.advance(save_retry_interval);
  ui.settle();
  s.rolls.front().record_writer.wait_until_idle();
  ui.settle();
  EXPECT_EQ(s.messages.status, said) << "the folder is still away";

  std::filesystem::rename(away, edit.folder);
  edit.advance(save_retry_interval);
  // The write ends at a time of its own, so frames are run until the failure is gone instead of
  // for a fixed number.
  ASSERT_TRUE(ui.frames_until([&] { return !s.rolls.front().save_failure; })) << "the retry never wrote the roll";
  ui.settle();
  EXPECT_TRUE(edit.written().frames.at(1).flip_h) << "the edit is on disk";
  EXPECT_FALSE(s.messages.status) << "the status line still says the roll could not be saved";
  EXPECT_FALSE(ui.widgets().find(said));
}

TEST(RollRecord, TheFullSaveWritesEveryFrameWithItsCalibrationAndTheCount) {
  struct Case {
    const char* name;
    bool levels;
    bool pending;
    bool calibrated;
  };
  // A frame counts as calibrated when it has levels and is not waiting for new ones. The second
  // case has both, and the waiting wins.
  for (const Case& c : {Case{"levels, not waiting", true, false, true}, Case{"levels, waiting", true, true, false},
                        Case{"no levels", false, false, false}}) {
    EditRoll r(2);
    if (c.levels) r.roll.frame_levels[2] = identity_levels();
    if (c.pending) r.roll.levels_pending.insert(2);
    ASSERT_TRUE(save_roll_session(r.roll).ok()) << c.name;
    const SessionJson written = r.written();
    ASSERT_EQ(written.frames.size(), 2u) << c.name;
    EXPECT_EQ(written.frames[1].calibrated, c.calibrated) << c.name;
    EXPECT_EQ(written.scan.frame_count, 2u) << c.name;
  }

  // A frame numbered 0 is written with its own values, its history as it
  // stands; an empty roll writes no frames and a count of 0.
  EditRoll r(2);
  // The mirrors and the history are looked up by the frame's number, so both are set under 0 here,
  // and must come back in the record's first place.
  r.roll.frames[0].number = 0;
  r.roll.mirrors[0] = {false, true};
  r.roll.frame_ops[0] = {FrameOp{3, false, DensityEdit{0.001f}}};
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  SessionJson written = r.written();
  ASSERT_EQ(written.frames.size(), 2u) << "the record holds every frame";
  EXPECT_TRUE(written.frames[0].flip_v);
  EXPECT_EQ(written.frames[0].elements, (std::vector<FrameOp>{FrameOp{3, false, DensityEdit{0.001f}}}))
      << "not compacted";
  // The mirror and history entries stay in their maps when the frames are cleared. The empty
  // record shows that a save goes by the list of frames and not by what is left in those maps.
  r.roll.frames.clear();
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  written = r.written();
  EXPECT_TRUE(written.frames.empty());
  EXPECT_EQ(written.scan.frame_count, 0u);
}

TEST(RollRecord, TheColourSaveWritesTheRollsColourAloneAndMarksItSaved) {
  EditRoll r(3);
  // A full save first gives the file three unedited frames and an unset aspect, against which the
  // colour save can be seen to leave them alone.
  ASSERT_TRUE(save_roll_session(r.roll).ok());
  r.roll.saved = false;
  r.roll.invert = false;
  r.roll.roll_correction = Correction{0.5f, 0, 0, -2, 1.2f};
  r.roll.roll_method = ColourMethod::legacy;
  // The first channel of the roll's levels is the one the record keeps as its master, checked
  // below as 12.
  r.roll.roll_levels.channels[0].black = 12.0f;
  r.roll.mirrors[1] = {true, false};  // a frame edit the colour save leaves out
  r.roll.aspect_w = 4;
  r.roll.aspect_h = 3;
  ASSERT_TRUE(save_roll_session_settings(r.roll).ok());
  EXPECT_TRUE(r.roll.saved);
  const SessionJson written = r.written();
  EXPECT_FALSE(written.colour.invert);
  EXPECT_FLOAT_EQ(written.colour.correction.c, 0.5f);
  EXPECT_FLOAT_EQ(written.colour.correction.d, -2.0f);
  EXPECT_EQ(written.colour.method, ColourMethod::legacy);
  EXPECT_FLOAT_EQ(written.colour.master.black, 12.0f);
  ASSERT_EQ(written.frames.size(), 3u) << "the record holds every frame";
  EXPECT_FALSE(written.frames[0].flip_h) << "the frames stay as they were";
  EXPECT_EQ(written.aspect.ratio_w, 0u) << "the aspect stays as it was";

  const std::filesystem::path folder = block_folder(r);
  // The failing colour save follows the same rule as a failing full save: the roll is marked saved
  // and the failure is kept on it.
  r.roll.saved = false;
  r.roll.invert = true;
  EXPECT_FALSE(save_roll_session_settings(r.roll).ok());
  EXPECT_TRUE(r.roll.saved);
  EXPECT_TRUE(r.roll.save_failure.has_value());
  r.roll.folder = folder;
  // In memory the roll is inverted again, but the file still holds the false of the last good
  // write.
  EXPECT_FALSE(r.written().colour.invert);
}

TEST(RollRecord, TheExportSaveReplacesTheExportFieldsWithoutMarkingTheRollSaved) {
  struct Case {
    library::ExportFormat format;
    library::ExportResolution resolution;
    std::optional<std::string> out_dir;
    const char* format_text;
    const char* resolution_text;
    const char* out_dir_text;
  };
  // An output folder that is not set is written as empty text, and so is one whose bytes are not
  // valid UTF-8, as in the last case. Neither makes the save fail.
  for (const Case& c :
       {Case{library::ExportFormat::tiff, library::ExportResolution::full, std::nullopt, "tiff", "full", ""},
        Case{library::ExportFormat::jpeg, library::ExportResolution::half, "/photos/out", "jpeg", "half",
             "/photos/out"},
        Case{library::ExportFormat::png, library::ExportResolution::quarter, std::string("/photos/\xff\xfe"), "png",
             "quarter", ""}}) {
    EditRoll r(2);
    ASSERT_TRUE(save_roll_session(r.roll).ok());
    // Cleared after the full save that had set it, so that the check below can tell whether the
    // export save touches it.
    r.roll.saved = false;
    r.roll.format = c.format;
    r.roll.resolution = c.resolution;
    r.roll.out_dir = c.out_dir;
    r.roll.exif_artist = "Ada";
    // The braces must come back exactly as typed, so the description has to be stored as plain
    // text and not run through a formatter.
    r.roll.exif_description = "Harbour {0}";
    r.roll.quarter_turns[1] = 2;  // not part of the export save
    ASSERT_TRUE(save_session_export_fields(r.roll).ok()) << c.format_text;
    EXPECT_FALSE(r.roll.saved) << c.format_text;
    const SessionJson written = r.written();
    EXPECT_EQ(written.export_fields.format, c.format_text);
    EXPECT_EQ(written.export_fields.resolution, c.resolution_text);
    EXPECT_EQ(written.export_fields.out_dir, c.out_dir_text) << c.format_text;
    EXPECT_EQ(written.export_fields.exif_artist, "Ada");
    EXPECT_EQ(written.export_fields.exif_description, "Harbour {0}");
    // The export fields are replaced within the existing record: its two frames remain, and the
    // half turn made in memory is not among them.
    ASSERT_EQ(written.frames.size(), 2u) << "the record holds every frame";
    EXPECT_EQ(written.frames[0].rotation, 0) << "the frames stay as they were";
  }
}

}  // namespace
}  // namespace ostrel::gui
