// A scan whose files can no longer be written, in the headless window: the
// scan file writer or the infrared sink fails (a disk the test makes full or
// broken), the scan stops at once as Stop stops it, the scanner's stream
// stops, the card turns red and says why in a sentence, and the strips
// written before the failure stay in the roll.
#include "base/panic.h"
#include "gui/about/about_window.h"
#include "gui/app/state_parts.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/written_length.h"
#include "gui/scan/run/scan_actions.h"
#include "gui/scan/run/scan_card.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_file_recovery.h"
#include "records/session.h"
#include "refusing_folder.h"
#include "scan_run_harness.h"
#include "stopped_like_the_fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

namespace ostrel::gui {
namespace {

using testing::emulated_request;
using testing::HeadlessUi;

class ScanWriteFailure : public testing::ScanRunFixture {
 protected:
  // The scanner listed and a scan of its film started, with its failing
  // disk already set in the window's scan start seams.
  void start_scan(HeadlessUi& ui, bool infrared) {
    AppState& s = ui.state();
    list_scanner(ui);
    if (HasFatalFailure()) return;
    s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(infrared)});
    ui.frame();
    ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  }
};

constexpr std::string_view disk_full_text =
    "The scan stopped: the disk that holds the library is full. The frames scanned up to here are kept; free some "
    "space, then open the roll.";

struct FailureCase {
  const char* name;
  bool in_infrared;    // else the scan file's tile writes fail
  int error;           // the errno the disk gives
  std::string expect;  // the card's sentence, or its start
  bool whole;          // `expect` is the whole sentence
};

TEST_F(ScanWriteFailure, AFailingDiskStopsTheScanAndTheCardSaysWhy) {
  const FailureCase cases[] = {
      {"a full disk under the scan file", false, ENOSPC, std::string(disk_full_text), true},
      {"a used-up quota under the scan file", false, EDQUOT, std::string(disk_full_text), true},
      {"a failing drive under the scan file", false, EIO,
       "The scan stopped: its files could not be written to the library's disk (Input/output error (os error 5))",
       false},
      {"a full disk under ir.raw", true, ENOSPC, std::string(disk_full_text), true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_scanner();
    HeadlessUi ui;
    AppState& s = ui.state();
    // The disk takes the first strips, then refuses every later write.
    auto tiles = std::make_shared<std::atomic<int>>(0);
    if (c.in_infrared) {
      s.running.scan_start_env.infrared_sync = [error = c.error](int) {
        errno = error;
        return -1;
      };
    } else {
      s.running.scan_start_env.write_fault = [tiles, error = c.error](pipeline::ScanWrite what) {
        if (what == pipeline::ScanWrite::tile && tiles->fetch_add(1) < 20) return 0;
        return tiles->load() > 20 ? error : 0;
      };
    }
    start_scan(ui, c.in_infrared);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(frames_until(ui, [&] { return !capture_running(s.running.scans[0]); }))
        << "the scan goes on after its files failed";
    const ScanSlot& slot = s.running.scans[0];
    ASSERT_TRUE(slot.notice);
    if (c.whole) EXPECT_EQ(*slot.notice, c.expect);
    else EXPECT_TRUE(slot.notice->starts_with(c.expect)) << *slot.notice;
    EXPECT_FALSE(usb::emu::streaming()) << "the scanner's stream is stopped";

    ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
        << what_the_scan_waits_for(s);
    ui.settle();
    EXPECT_FALSE(ui.widgets().find("Stop")) << "a stopped scan offers no Stop";
    EXPECT_FALSE(ui.widgets().find("Scanning"));
    EXPECT_TRUE(ui.widgets().find(*slot.notice)) << "the card shows the cause";
    const CardLook look = scan_card_look(slot, scan_card_state(slot, nullptr), false);
    EXPECT_FALSE(look.new_card) << "a stopped scan is not shown as a new roll";
    EXPECT_GT(look.border[0], 200);
    EXPECT_LT(look.border[1], 100) << "the card is red";

    // What was written before the failure stays: the roll's record ends at
    // the strips on disk, and the file (recovered, when the failure left it
    // unfinished) holds them.
    const auto image = slot.roll_folder / "image.tiff";
    const std::optional<SessionJson> record = load_session_json(slot.roll_folder);
    ASSERT_TRUE(record);
    EXPECT_GE(record->scan.frontier_px, pipeline::TILE_SIZE);
    EXPECT_EQ(record->scan.frontier_px % pipeline::TILE_SIZE, 0u);
    auto opened = pipeline::open_scan_file(image);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    if (opened->loaded_levels == 0) {
      auto recovered = pipeline::recover_unfinalised_scan(image);
      ASSERT_TRUE(recovered.ok()) << recovered.error().message;
      EXPECT_GE(recovered->width_px, record->scan.frontier_px);
      opened = pipeline::open_scan_file(image);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
    }
    EXPECT_GT(opened->loaded_levels, 0u) << "the strips written before the failure are kept";
  }
}

// Whichever of the scan's files fails, and however its writer ends (a
// refused write, or its thread gone without a result), the scan stops
// within a few strips of film after the first failed write: the stop is
// measured in the columns the scanner moved on, not in seconds, so a slow
// machine does not hide a stop that waits for the end of the film.
TEST_F(ScanWriteFailure, TheScanStopsWithinAFewStripsOfTheFailure) {
  enum class Failing : uint8_t { image, infrared };
  const struct {
    const char* name;
    Failing file;
    bool panics;        // the writer's thread ends without a result
    std::string cause;  // in the card's sentence
  } cases[] = {
      {"image.tiff refuses a write", Failing::image, false, "Input/output error (os error 5)"},
      {"ir.raw refuses a sync", Failing::infrared, false, "Input/output error (os error 5)"},
      {"the scan writer's thread ends", Failing::image, true, "the scan writer stopped unexpectedly"},
      {"the infrared sink's thread ends", Failing::infrared, true, "the infrared sink's thread panicked"},
  };
  // Four strips of film: the window takes the failure at its next frame,
  // while the roll's six frames are some seventy strips.
  constexpr double bound_columns = 4.0 * pipeline::TILE_SIZE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_scanner();
    HeadlessUi ui;
    AppState& s = ui.state();
    // Where the transport stood at the first failed write.
    auto failed_at = std::make_shared<std::atomic<double>>(-1.0);
    const auto fail_now = [failed_at, panics = c.panics] {
      double none = -1.0;
      failed_at->compare_exchange_strong(none, usb::emu::position_cols());
      if (panics) ostrel::panic("the disk's driver gave way");
      errno = EIO;
    };
    auto writes = std::make_shared<std::atomic<int>>(0);
    if (c.file == Failing::infrared) {
      s.running.scan_start_env.infrared_sync = [fail_now](int) {
        fail_now();
        return -1;
      };
    } else {
      // The first twenty tiles are written, every write after them fails.
      s.running.scan_start_env.write_fault = [fail_now, writes](pipeline::ScanWrite what) {
        if (what == pipeline::ScanWrite::tile && writes->fetch_add(1) < 20) return 0;
        if (writes->load() <= 20) return 0;
        fail_now();
        return EIO;
      };
    }
    start_scan(ui, c.file == Failing::infrared);
    if (HasFatalFailure()) return;
    const auto moved_on = [&] {
      const double at = failed_at->load();
      return at < 0 ? 0.0 : usb::emu::position_cols() - at;
    };
    // Until the stop, or until the scan has gone on too far for one.
    ASSERT_TRUE(frames_until(ui, [&] { return !capture_running(s.running.scans[0]) || moved_on() > bound_columns; }))
        << (failed_at->load() < 0 ? "the scan's disk never failed" : "the scan hangs after its first failed write");
    ASSERT_GE(failed_at->load(), 0.0) << "the scan ended before its disk failed";
    EXPECT_FALSE(capture_running(s.running.scans[0]))
        << "the scan goes on " << moved_on() << " columns after its first failed write";
    EXPECT_LE(moved_on(), bound_columns);
    ASSERT_TRUE(s.running.scans[0].notice);
    EXPECT_NE(s.running.scans[0].notice->find(c.cause), std::string::npos) << *s.running.scans[0].notice;
    ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
        << what_the_scan_waits_for(s);
  }
}

// The card of a scan the disk stopped, and the roll's header, never say
// "Done": they say "Stopped", and the roll keeps why after the card is
// dismissed. Such a card, once its scan has ended, holds the library no
// longer, where a finished scan's card does.
TEST_F(ScanWriteFailure, AStoppedScanReadsStoppedNeverDoneAndLetsTheLibraryChange) {
  HeadlessUi ui;
  AppState& s = ui.state();
  // The window's clock stands still from the stop: the disk refused only
  // the scan's own writes, and the roll, taken up again by itself at its
  // next try, would drop what this test reads.
  auto stopped_at = std::make_shared<std::atomic<int64_t>>(0);
  s.clock.monotonic = [stopped_at] {
    const int64_t at = stopped_at->load();
    return at == 0 ? std::chrono::steady_clock::now()
                   : std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  };
  auto tiles = std::make_shared<std::atomic<int>>(0);
  s.running.scan_start_env.write_fault = [tiles](pipeline::ScanWrite what) {
    if (what != pipeline::ScanWrite::tile) return 0;
    return tiles->fetch_add(1) < 20 ? 0 : EIO;
  };
  list_scanner(ui);
  if (HasFatalFailure()) return;
  s.queued_actions.push_back({RollActionKind::start_scan, emulated_request(false)});
  ui.frame();
  ASSERT_EQ(s.running.scans.size(), 1u) << s.messages.status.value_or("");
  ASSERT_TRUE(frames_until(ui, [&] { return !capture_running(s.running.scans[0]); }));
  stopped_at->store(std::chrono::steady_clock::now().time_since_epoch().count());
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finished_at.has_value(); }))
      << what_the_scan_waits_for(s);
  ui.settle();
  const std::string notice = s.running.scans[0].notice.value_or("");
  const std::filesystem::path folder = s.running.scans[0].roll_folder;
  ASSERT_FALSE(notice.empty());
  EXPECT_FALSE(ui.widgets().find("Done")) << "neither the card nor the header says Done";
  size_t stopped_words = 0;
  for (const auto& w : ui.widgets().widgets()) stopped_words += w.label == "Stopped" ? 1 : 0;
  EXPECT_EQ(stopped_words, 2u) << "the card's state word and the roll's header";
  EXPECT_EQ(library_change_blocker(library_work(s)), std::nullopt)
      << "an ended scan a failure stopped does not hold the library";

  const std::optional<SessionJson> record = load_session_json(folder);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->scan.stopped, notice) << "the roll keeps why it is short";

  ASSERT_TRUE(ui.click("×"));
  ui.frames_until([&] { return s.running.scans.empty(); }, std::chrono::seconds(30));
  ui.settle();
  ASSERT_TRUE(s.running.scans.empty());
  EXPECT_TRUE(ui.widgets().find("Stopped")) << "the header still says the roll is incomplete";
  EXPECT_TRUE(ui.widgets().find(notice)) << "and why";
  EXPECT_FALSE(ui.widgets().find("Done"));
}

// A roll folder made read-only while its scan runs: the scan goes on (its
// files were open), but the roll's record and its infrared dust map cannot
// be written. From the first failed save the card and the roll's header say
// the roll is not saved, never "Done"; once the folder takes writes again the
// record is written by itself, with every frame, the dust map is made again,
// and the red line goes, with no edit and no quit.
TEST_F(ScanWriteFailure, ARollFolderThatRefusesWritesIsNeverDoneAndIsSavedOnceItTakesThem) {
  HeadlessUi ui;
  AppState& s = ui.state();
  // The window's clock, which the test moves on to the next try of the save.
  auto ahead = std::make_shared<std::atomic<int64_t>>(0);
  s.clock.monotonic = [ahead] { return std::chrono::steady_clock::now() + std::chrono::seconds(ahead->load()); };
  start_scan(ui, true);
  if (HasFatalFailure()) return;
  const uint64_t roll_id = s.running.scans[0].roll_id;
  const std::filesystem::path folder = s.running.scans[0].roll_folder;
  const auto numbered = [&] {
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    return roll == nullptr ? 0
                           : std::count_if(roll->frames.begin(), roll->frames.end(),
                                           [](const pipeline::FrameSpan& f) { return f.number != 0; });
  };
  // From the start, before the scan has found a frame, the folder refuses
  // every new file: the record on disk names none.
  testing::RefusingFolder refusing(folder);
  if (!refusing.ok()) GTEST_SKIP() << "this file system cannot make a folder refuse writes";
  bool done_while_unsaved = false;
  const auto watch_card = [&] {
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    if (roll != nullptr && roll->save_failure && ui.widgets().find("Done")) done_while_unsaved = true;
  };
  ASSERT_TRUE(frames_until(ui, [&] {
    watch_card();
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    return (roll != nullptr && roll->save_failure) || !capture_running(s.running.scans[0]);
  })) << "the scan never saved its roll";
  ASSERT_TRUE(capture_running(s.running.scans[0])) << "the scan ended before it saved into the refusing folder";
  ui.settle();
  {
    const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
    ASSERT_NE(roll, nullptr);
    EXPECT_TRUE(ui.widgets().find(roll_unsaved_text(*roll))) << "the card says so from the first failed save";
    EXPECT_TRUE(ui.widgets().find(save_failure_line(*roll).value_or(""))) << "and the frame view's red line";
  }
  ASSERT_TRUE(frames_until(ui, [&] {
    watch_card();
    return numbered() >= 2 || !capture_running(s.running.scans[0]);
  })) << "the scan finds its frames";
  if (capture_running(s.running.scans[0])) ASSERT_TRUE(ui.click("Stop"));
  ASSERT_TRUE(frames_until(ui, [&] {
    watch_card();
    return s.running.scans[0].finished_at.has_value();
  })) << what_the_scan_waits_for(s);
  // From the scan's end the window's clock moves only as the test moves it:
  // a finished card folds away its lines some seconds after the end, and a
  // slow machine's waits below would otherwise fold it before its last
  // lines are read.
  s.clock.monotonic = [ended = s.clock.monotonic(), ahead] { return ended + std::chrono::seconds(ahead->load()); };
  ui.settle();
  watch_card();
  EXPECT_FALSE(done_while_unsaved) << "a roll whose record is not on disk read \"Done\"";
  EXPECT_FALSE(s.running.scans[0].output_failed) << "the scan's own files were written";
  const RollSession* roll = open_roll_by_id(s.rolls, roll_id);
  ASSERT_NE(roll, nullptr);
  ASSERT_TRUE(roll->save_failure) << "the folder refused the record";
  size_t unsaved_words = 0;
  for (const auto& w : ui.widgets().widgets()) unsaved_words += w.label == "Not saved" ? 1 : 0;
  EXPECT_EQ(unsaved_words, 2u) << "the card's state word and the roll's header";
  EXPECT_TRUE(ui.widgets().find(roll_unsaved_text(*roll))) << "the card says why";
  EXPECT_TRUE(
      ui.widgets().find("Infrared dust map: not saved yet, as its file could not be written; it is made again "
                        "from the infrared frames once the roll's folder takes it"));
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw"));
  const std::string red_line = save_failure_line(*roll).value_or("");
  EXPECT_TRUE(ui.widgets().find(red_line)) << "the frame view says the roll could not be saved";
  // Every save the roll makes by itself (its frames found, levelled and
  // calibrated) is made and refused before the folder takes writes again.
  ASSERT_TRUE(frames_until(ui, [&] {
    watch_card();
    const RollSession* r = open_roll_by_id(s.rolls, roll_id);
    return testing::levels_unsettled(*r).empty() && r->grid_renders_waiting.empty() && r->grid_changes_unsaved == 0;
  })) << testing::levels_unsettled(*open_roll_by_id(s.rolls, roll_id));
  roll = open_roll_by_id(s.rolls, roll_id);
  open_roll_by_id(s.rolls, roll_id)->record_writer.wait_until_idle();
  ui.frame();
  EXPECT_FALSE(done_while_unsaved);
  ASSERT_TRUE(roll->save_failure) << "the folder still refuses the record";
  const size_t frames = roll->frames.size();
  ASSERT_GE(frames, 2u);
  const std::optional<SessionJson> refused = load_session_json(folder);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->frames.empty()) << "the folder refused every record since the start";

  // The folder takes writes again: at the next try the record is written,
  // with no edit and no quit.
  refusing.let_go();
  ahead->fetch_add(save_retry_interval.count());
  const auto on_disk = [&] {
    const std::optional<SessionJson> record = load_session_json(folder);
    return record && record->frames.size() == frames && record->scan.frame_count == static_cast<uint64_t>(numbered());
  };
  ASSERT_TRUE(frames_until(ui, [&] { return on_disk(); })) << "the record is not written once the folder takes it";
  ASSERT_TRUE(frames_until(ui, [&] { return !open_roll_by_id(s.rolls, roll_id)->save_failure; }));
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].infrared_map() == InfraredMapState::written; }))
      << "the dust map is not made again once the folder takes it";
  EXPECT_TRUE(std::filesystem::exists(folder / "heatmap_ir.raw"));
  EXPECT_TRUE(std::filesystem::exists(folder / "ir.json"));
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(red_line)) << "the red line goes once the save succeeds";
  EXPECT_FALSE(ui.widgets().find("Not saved"));
  EXPECT_TRUE(ui.widgets().find("Done")) << "the saved roll is done";
  EXPECT_TRUE(ui.widgets().find("Infrared dust map: complete"));
}

// A scan that stops by itself at the end of its film cuts its file behind
// the last frame as it finishes; a roll folder that refuses writes then
// leaves the bare gate after the film in the file. Once the folder takes
// writes the cut is made, as the record is written again, without a
// restart: the file on the disk shrinks.
TEST_F(ScanWriteFailure, AFilmEndCutTheFolderRefusedIsMadeOnceItTakesWrites) {
  using Clock = std::chrono::steady_clock;
  HeadlessUi ui;
  AppState& s = ui.state();
  auto skip = std::make_shared<Clock::duration>(Clock::duration::zero());
  s.clock.monotonic = [skip] { return Clock::now() + *skip; };
  list_scanner(ui);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(s.scan_pane.auto_stop) << "on by default";
  ASSERT_TRUE(ui.click("Start Scanning"));
  ASSERT_EQ(s.running.scans.size(), 1u);
  const auto counting_down = [&] {
    const ScanSlot& slot = s.running.scans[0];
    return slot.active_scan && slot.active_scan->stop_deadline.has_value();
  };
  ASSERT_TRUE(frames_until(
      ui, [&] { return counting_down() || !capture_running(s.running.scans[0]); }, std::chrono::hours(1)));
  ASSERT_TRUE(counting_down()) << "the capture ended and the prompt never came";
  const std::filesystem::path folder = s.running.scans[0].roll_folder;
  const std::filesystem::path file = folder / "image.tiff";
  testing::RefusingFolder refusing(folder);
  if (!refusing.ok()) GTEST_SKIP() << "this file system cannot make a folder refuse writes";
  *skip += std::chrono::seconds(6);  // the countdown runs out: the scan stops at the film's end
  ASSERT_TRUE(frames_until(ui, [&] { return s.running.scans[0].finalised; })) << what_the_scan_waits_for(s);
  ASSERT_TRUE(s.running.scans[0].trim_limit);
  const uint32_t limit = *s.running.scans[0].trim_limit;
  // Every look the window takes while the folder refuses writes finds it so.
  for (int i = 0; i < 3; ++i) {
    *skip += save_retry_interval;
    ui.settle();
  }
  const uintmax_t whole = std::filesystem::file_size(file);
  {
    auto opened = pipeline::open_scan_file(file);
    ASSERT_TRUE(opened.ok()) << opened.error().chain();
    ASSERT_GT(written_length(*opened->layout), limit + 4 * pipeline::TILE_SIZE)
        << "the refusing folder took the cut: nothing is left to show";
  }

  refusing.let_go();
  *skip += save_retry_interval;
  ASSERT_TRUE(frames_until(
      ui, [&] { return std::filesystem::file_size(file) < whole; }, std::chrono::seconds(60)))
      << "the scan file keeps the " << whole << " bytes past the film until the next start";
  auto cut = pipeline::open_scan_file(file);
  ASSERT_TRUE(cut.ok()) << cut.error().chain();
  EXPECT_LE(written_length(*cut->layout), limit + pipeline::TILE_SIZE) << "the file still reaches past the film's end";
  ASSERT_TRUE(frames_until(ui, [&] {
    const std::optional<SessionJson> r = load_session_json(folder);
    return r && r->scan.trimmed && r->scan.frontier_px == limit;
  })) << "the record of the cut is not written once the folder takes it";
}

TEST_F(ScanWriteFailure, AFinishedScansCardStillHoldsTheLibrary) {
  HeadlessUi ui;
  AppState& s = ui.state();
  ScanSlot slot;
  slot.finished_at = std::chrono::steady_clock::now();
  s.running.scans.push_back(std::move(slot));
  EXPECT_EQ(library_change_blocker(library_work(s)), std::string(busy_scan_text));
  s.running.scans[0].output_failed = true;
  EXPECT_EQ(library_change_blocker(library_work(s)), std::nullopt);
  s.running.scans[0].finished_at.reset();
  EXPECT_EQ(library_change_blocker(library_work(s)), std::string(busy_scan_text))
      << "a stopped scan still finishing its file holds the library";
}

}  // namespace
}  // namespace ostrel::gui
