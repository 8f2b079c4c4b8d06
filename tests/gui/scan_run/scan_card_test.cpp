// The scan cards' state word, look and lines, and the live scan view's
// bookkeeping of finished scans: completion, viewed cards, idle rolls
// closed, dismissed scans dropped.
#include "gui/scan/run/scan_card.h"
#include "gui/app/state_parts.h"
#include "gui/roll/detection_result.h"
#include "gui/roll/roll_base_job.h"
#include "gui/scan/run/live_scan_view.h"
#include "headless_ui.h"
#include "scan_pane_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One table row's description of a scan slot. The cases fill it by position and stop at the last
// member they change, so {std::nullopt, true, 0, 1} reads as capture ended, file finalised, dust
// 0, infrared 1. Reordering the members would change what the rows mean, in places without a
// compile error, as small integers and flags convert.
struct SlotSetup {
  std::optional<ScanRunState> capture;  // none: the capture has ended
  bool finalised = false;
  // Raw worker state, stored unchanged into the slot. As the case names below use it, 1 is
  // running, 2 done and 3 failed; infrared follows the same numbers.
  uint8_t dust = 0;
  uint8_t infrared = 0;
  // Not a property of the slot: slot_from ignores it, and the state test copies it into the roll's
  // final_detection_due.
  bool roll_detecting = false;
  bool finished = false;
};

// Builds a slot with no roll attached. Members the setup doesn't cover keep their defaults, so a
// test that needs the infrared flag, a notice or a start time sets it on the returned slot.
ScanSlot slot_from(const SlotSetup& c) {
  ScanSlot slot;
  // A slot with an active_scan is still capturing, whatever its run state; leaving it empty is how
  // a case says that the capture has ended.
  if (c.capture) {
    slot.active_scan.emplace();
    slot.active_scan->run_state = *c.capture;
  }
  slot.finalised = c.finalised;
  slot.dust_state->store(c.dust);
  slot.infrared_state->store(c.infrared);
  // A fixed point, 100 s after the clock's epoch, keeps the cases independent of when they run.
  // The state cases need only that a finishing time is there.
  if (c.finished) slot.finished_at = std::chrono::steady_clock::time_point{} + 100s;
  return slot;
}

// The rows pin the order in which the reasons to wait are looked at: an unfinished file hides a
// running dust detection, and the final frame detection hides it too. With the file finalised,
// dust 1 and frames still being detected, the value is 1, not 2; only when the frames are done
// does dust 1 give 2.
TEST(ScanCard, StateWordFollowsTheScan) {
  using S = ScanRunState;
  const struct {
    const char* name;
    SlotSetup setup;
    // The enum's underlying number, so renumbering ScanCardState breaks these rows even when the
    // words stay the same.
    uint8_t value;
    const char* word;
  } cases[] = {
      {"running", {S::Running}, 3, "Scanning"},
      {"held by the user", {S::Held}, 4, "Paused"},
      {"paused for memory", {S::PausedForMemory}, 4, "Paused"},
      {"ended, file not finished", {std::nullopt}, 0, "Finishing: flushing"},
      {"ended, detection on", {std::nullopt, false, 1}, 0, "Finishing: flushing"},
      {"finalised, frames still detected", {std::nullopt, true, 0, 0, true}, 1, "Finishing: final detection"},
      {"finalised, dust and frames detected", {std::nullopt, true, 1, 0, true}, 1, "Finishing: final detection"},
      {"finalised, dust detection running", {std::nullopt, true, 1}, 2, "Finishing: dust detection"},
      {"finalised, infrared map being written", {std::nullopt, true, 0, 1}, 2, "Finishing: dust detection"},
      {"finalised, nothing left", {std::nullopt, true}, 6, "Done"},
      // Once the infrared map is written (2), or could not be (3), nothing is
      // left to wait for: the card must not stay on "Finishing".
      {"finalised, infrared map written", {std::nullopt, true, 0, 2}, 6, "Done"},
      {"finalised, infrared map failed", {std::nullopt, true, 0, 3}, 6, "Done"},
      {"finalised, dust done and infrared map written", {std::nullopt, true, 2, 2}, 6, "Done"},
      {"finalised, dust failed and infrared map failed", {std::nullopt, true, 3, 3}, 6, "Done"},
      {"complete", {std::nullopt, true, 2, 2, false, true}, 6, "Done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScanSlot slot = slot_from(c.setup);
    // A new roll for each row carries no save failure, which would otherwise turn the finished
    // rows into "Not saved".
    RollSession roll;
    roll.final_detection_due = c.setup.roll_detecting;
    const ScanCardState state = scan_card_state(slot, &roll);
    EXPECT_EQ(static_cast<int>(state), c.value);
    EXPECT_EQ(scan_card_word(state), c.word);
  }
  // Without an open roll nothing is being detected on it.
  EXPECT_EQ(scan_card_state(slot_from({std::nullopt, true}), nullptr), ScanCardState::Done);

  // A roll whose record or dust map is not on disk is never "Done".
  RollSession unsaved;
  unsaved.save_failure = "the disk that holds the library is full";
  // Both passes use a slot that the table above calls "Done", once before and once after its
  // finishing time is set. The roll's failure text must win in either case.
  for (const bool finished : {false, true}) {
    const ScanCardState state = scan_card_state(slot_from({std::nullopt, true, 2, 2, false, finished}), &unsaved);
    EXPECT_EQ(state, ScanCardState::Unsaved) << finished;
    EXPECT_EQ(scan_card_word(state), "Not saved");
  }
  // The table calls a failed map "Done" while the slot's infrared flag is left at its default.
  // Setting the flag makes the same state 3 count as a loss, and the card turns to Unsaved.
  ScanSlot refused_map = slot_from({std::nullopt, true, 0, 3, false, true});
  refused_map.infrared = true;
  RollSession saved;
  EXPECT_EQ(scan_card_state(refused_map, &saved), ScanCardState::Unsaved) << "its dust map was refused";
  // The same slot with one more flag: a failed output outranks the refused map, so Stopped is
  // tested before Unsaved.
  refused_map.output_failed = true;
  EXPECT_EQ(scan_card_state(refused_map, &saved), ScanCardState::Stopped) << "a scan its disk stopped says so";
}

// The status colour is the border, and the fill is that colour laid over grey 42, at 32% on screen
// and 18% elsewhere. For a running card's red channel that is 42 + 0.32 x (120 - 42) = 67 on
// screen and 42 + 0.18 x 78 = 56 elsewhere. Finished cards without a failed write have colours of
// their own.
TEST(ScanCard, LookTellsNewNoticedAndRunningCardsApart) {
  const struct {
    const char* name;
    SlotSetup setup;
    // The rows also fix precedence: a notice turns a running card red, but a finished card not yet
    // viewed stays green despite one. A failed write beats the green, and then the card isn't
    // marked new either.
    bool viewed, notice, disconnected, on_screen;
    CardColour border, fill;
    // Follows on_screen alone in these rows: 2 when the card's roll is shown, 1 when it isn't,
    // whatever the state.
    float width;
    bool new_card;
    bool output_failed = false;  // stopped since its files could not be written
  } cases[] = {
      {"running, on screen",
       {ScanRunState::Running},
       false,
       false,
       false,
       true,
       {120, 200, 120},
       {67, 93, 67},
       2,
       false},
      {"running, elsewhere",
       {ScanRunState::Running},
       false,
       false,
       false,
       false,
       {120, 200, 120},
       {56, 70, 56},
       1,
       false},
      {"paused", {ScanRunState::Held}, false, false, false, true, {220, 180, 60}, {99, 86, 48}, 2, false},
      {"with a notice, running",
       {ScanRunState::Running},
       false,
       true,
       false,
       true,
       {220, 80, 80},
       {99, 54, 54},
       2,
       false},
      {"disconnected", {std::nullopt}, false, false, true, false, {220, 80, 80}, {74, 49, 49}, 1, false},
      {"done, not yet viewed",
       {std::nullopt, true, 0, 0, false, true},
       false,
       false,
       false,
       false,
       {24, 44, 28},
       {184, 220, 186},
       1,
       true},
      {"done, noticed, not viewed",
       {std::nullopt, true, 0, 0, false, true},
       false,
       true,
       false,
       false,
       {24, 44, 28},
       {184, 220, 186},
       1,
       true},
      {"done after a failed write, not viewed",
       {std::nullopt, true, 0, 0, false, true},
       false,
       true,
       false,
       false,
       {220, 80, 80},
       {74, 49, 49},
       1,
       false,
       true},
      {"done and viewed",
       {std::nullopt, true, 0, 0, false, true},
       true,
       false,
       false,
       true,
       {58, 58, 58},
       {42, 42, 42},
       2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSlot slot = slot_from(c.setup);
    slot.viewed = c.viewed;
    if (c.notice) slot.notice = "Could not pause the scanner: the scanner did not answer";
    slot.disconnected = c.disconnected;
    slot.output_failed = c.output_failed;
    // Without a roll there is no pending detection and no save failure, so the state comes from
    // the slot alone.
    const CardLook look = scan_card_look(slot, scan_card_state(slot, nullptr), c.on_screen);
    EXPECT_EQ(look.border, c.border);
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.border_width, c.width);
    EXPECT_EQ(look.new_card, c.new_card);
  }
}

// The same text function is tried with an open roll, with no roll, and with only the library's
// record of one. Times are passed in, so the seconds shown can be checked exactly.
TEST(ScanCard, LinesSayWhatTheScanDid) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  RollSession roll;
  roll.session.film = FilmSnapshot{};
  roll.session.film->manufacturer = "Ilford";
  // An empty part of the film's name must leave no second space between the maker and the speed.
  roll.session.film->series = "";
  roll.session.film->speed_design = "400";
  // The blanks around the name are trimmed in the line expected below.
  roll.session.scan.name = "  Harbour walk ";
  roll.session.scan.twin_check = "0042";
  // The last value of each entry is the frame's number. The second frame has number 0 and isn't
  // counted, hence "1 frame" and its singular.
  roll.frames = {{100, 0, 10, 1}, {200, 10, 20, 0}};

  ScanSlot running = slot_from({ScanRunState::Held});
  running.started_at = t0;
  running.infrared = true;
  running.infrared_state->store(1);
  running.dust_state->store(1);
  running.lost_restarts = 2;
  CardText text = scan_card_text(running, &roll, t0 + 89s);
  EXPECT_EQ(text.details, "Ilford 400 · Harbour walk · Twin check 0042 · 1 frame · 89 s");
  ASSERT_TRUE(text.dust);
  EXPECT_EQ(text.dust->text, "Dust detection: running…");
  ASSERT_TRUE(text.infrared);
  EXPECT_EQ(text.infrared->text, "Infrared dust map: being made as the roll scans");
  EXPECT_EQ(text.infrared->colour, (CardColour{220, 180, 60}));
  ASSERT_EQ(text.warnings.size(), 2u);
  EXPECT_EQ(text.warnings[0], "Paused");
  EXPECT_EQ(text.warnings[1],
            "Frames were lost on the way from the scanner 2 time(s); the stream was restarted. Check the seams, as a "
            "few mm of film may be missing at each restart");

  // A running scan whose roll is not open: no film, name or twin check, 0 frames.
  text = scan_card_text(running, nullptr, t0 - 5s);
  // The time given lies 5 s before the start, and the card shows 0 s instead of a negative
  // duration.
  EXPECT_EQ(text.details, "0 frames · 0 s");

  // Finished and not yet viewed: its own count, halved status colours.
  ScanSlot done = slot_from({std::nullopt, true, 0, 0, false, true});
  done.started_at = t0;
  // The duration ends here: the card is drawn for t0 + 500 s but must say 30 s.
  done.finished_at = t0 + 30s;
  // The count is kept on the slot, as the roll that held the frames may be closed by the time the
  // card is drawn.
  done.finished_frame_count = 3;
  // The live dust_state is still 0 on this slot, so "complete" can only come from this kept copy.
  done.finished_dust_state = defects::DustWorkerState::finished;
  done.infrared = true;
  done.infrared_state->store(2);
  done.disconnected = true;
  done.notice = "Could not resume the scanner: the scanner did not answer";
  text = scan_card_text(done, nullptr, t0 + 500s);
  EXPECT_EQ(text.details, "3 frames · 30 s");
  // Its roll closed, as a finished scan's roll is when another completes:
  // the library's record of the roll names the film still.
  EXPECT_EQ(scan_card_text(done, nullptr, t0 + 500s, &roll.session).details,
            "Ilford 400 · Harbour walk · Twin check 0042 · 3 frames · 30 s");
  ASSERT_TRUE(text.dust && text.infrared);
  EXPECT_EQ(text.dust->text, "Dust detection: complete");
  // Half of the green used for running cards: {120, 200, 120} becomes {60, 100, 60}, dark enough
  // for the light fill of a card not yet viewed.
  EXPECT_EQ(text.dust->colour, (CardColour{60, 100, 60}));
  EXPECT_EQ(text.infrared->text, "Infrared dust map: complete");
  EXPECT_EQ(text.warnings, (std::vector<std::string>{"The scanner was disconnected; the scan stopped there",
                                                     "Could not resume the scanner: the scanner did not answer"}));
}

// The film base measured in the roll's gaps against the film's Zero: a
// reading the check flags is a warning on the card.
TEST(ScanCard, AFilmBaseThatDoesNotMatchTheZeroIsAWarning) {
  // Emptied first, so that no file from an earlier run can take part.
  const fs::path folder = fs::path(OSTREL_TEST_OUT) / "scan_card_film_base";
  fs::remove_all(folder);
  fs::create_directories(folder);
  struct Case {
    const char* name;
    // After the leading count come the red, green and blue levels, then each channel's clipped
    // share. A share of 0.06 is enough for "clipped" at level 240, while 220 with no share passes.
    legacy::RollBase base;
    FilmProcess process;
    // Empty when the card must stay without a warning.
    std::optional<std::string> warning;
  };
  // The Zero's black point: (base level - pedestal) x 255 = 200.
  const Case cases[] = {
      {"blue clipped",
       {4, {200.0f, 180.0f, 254.0f}, {0.0f, 0.0f, 0.3f}},
       FilmProcess::c41,
       "Film base reads R 100%  G 90%  B clipped of this film's Zero. Re-Zero on this roll (a clipped channel has "
       "lost its shadow detail)"},
      {"clipped by its share of cells",
       {4, {200.0f, 200.0f, 240.0f}, {0.0f, 0.0f, 0.06f}},
       FilmProcess::c41,
       "Film base reads R 100%  G 100%  B clipped of this film's Zero. Re-Zero on this roll (a clipped channel has "
       "lost its shadow detail)"},
      {"too dark",
       {4, {160.0f, 200.0f, 210.0f}, {}},
       FilmProcess::bw,
       "Film base reads R 80%  G 100%  B 105% of this film's Zero. Re-Zero on this roll"},
      {"as the Zero expects", {4, {200.0f, 190.0f, 220.0f}, {}}, FilmProcess::c41, std::nullopt},
      {"a slide has no film base", {4, {254.0f, 254.0f, 254.0f}, {0.3f, 0.3f, 0.3f}}, FilmProcess::e6, std::nullopt},
  };
  for (const Case& c : cases) {
    RollSession roll;
    roll.folder = folder;
    roll.session.scan.pedestal = 0.0f;
    // With no pedestal the black point is 200, so each percentage is the level over 200: 180 reads
    // 90%, 160 reads 80% and 210 reads 105%. Levels of 190 and 220, that is 95% and 110%, are
    // still accepted.
    roll.session.scan.base_level = 200.0f / 255.0f;
    roll.session.film = FilmSnapshot{};
    roll.session.film->process = c.process;
    // The reading goes in through take_roll_base and is judged by what scan_card_text says, so a
    // row covers both the storing and the comparison.
    take_roll_base(roll, c.base);
    ScanSlot scanning = slot_from({ScanRunState::Running});
    const CardText text = scan_card_text(scanning, &roll, std::chrono::steady_clock::time_point{});
    if (c.warning) {
      // The whole list is compared, so an unrelated extra warning fails the case as well.
      EXPECT_EQ(text.warnings, std::vector<std::string>{*c.warning}) << c.name;
    } else {
      EXPECT_TRUE(text.warnings.empty()) << c.name << ": " << ::testing::PrintToString(text.warnings);
    }
  }
}

// Drives update_live_scan_view by hand on the state of a window without scanners. A test adds its
// rolls first, then the scans that refer to them, and calls the update once for each step it wants
// to see; what happened is read back from the state and from the record on disk.
class LiveScanView : public ::testing::Test {
 protected:
  LiveScanView() : ui_(testing::no_scanners_found()) {}

  // An open roll in a folder of its own under the test output.
  uint64_t add_roll(const std::string& name) {
    const fs::path folder = fs::path(OSTREL_TEST_OUT) / "live_scan_view" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    RollSession& roll = s().rolls.emplace_back();
    roll.id = s().next_roll_id++;
    roll.folder = folder;
    // The id is returned, not a reference, because an update may close rolls and shift the others.
    return roll.id;
  }
  // Adds a scan whose capture is over but which hasn't been finalised, so the next update has the
  // finishing still to do. The roll must exist already: its folder is copied here, and an unknown
  // id leaves the slot's folder empty.
  ScanSlot& add_ended_scan(uint64_t key, uint64_t roll_id) {
    ScanSlot& slot = s().running.scans.emplace_back();
    slot.key = key;
    slot.roll_id = roll_id;
    for (const RollSession& r : s().rolls) {
      if (r.id == roll_id) slot.roll_folder = r.folder;
    }
    slot.finished->store(true);  // its file has been finished
    return slot;
  }
  AppState& s() { return ui_.state(); }
  testing::HeadlessUi ui_;
};

// With no dust, infrared or detection work pending, a single update takes the scan all the way:
// file finalised, record written, finishing time set, idle rolls closed. The scanned roll survives
// although it isn't current.
TEST_F(LiveScanView, CompletingAScanWritesItsRecordAndClosesTheIdleRolls) {
  const uint64_t scanned = add_roll("scanned");
  const uint64_t b = add_roll("idle_b");
  const uint64_t c = add_roll("idle_c");
  (void)b;
  (void)c;
  s().rolls[0].roll_length->store(4096);
  // The third frame has number 0, so the finished count is 2.
  s().rolls[0].frames = {{100, 0, 10, 1}, {300, 10, 20, 2}, {500, 20, 30, 0}};
  add_ended_scan(1, scanned);
  update_live_scan_view(live_scan_parts(s()));
  const ScanSlot& slot = s().running.scans[0];
  EXPECT_TRUE(slot.finalised);
  ASSERT_TRUE(slot.finished_at);
  EXPECT_EQ(slot.finished_frame_count, 2u);
  ASSERT_EQ(s().rolls.size(), 1u) << "the two idle rolls are closed";
  EXPECT_EQ(s().rolls[0].id, scanned);
  const std::optional<SessionJson> written = load_session_json(s().rolls[0].folder);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->scan.frontier_px, 4096u);
  EXPECT_FALSE(slot.viewed) << "no roll is current";

  // Viewed is set by an update that finds the scan's roll current, not at completion, so a second
  // call is needed.
  s().current_roll = scanned;
  update_live_scan_view(live_scan_parts(s()));
  EXPECT_TRUE(s().running.scans[0].viewed);
}

// A scan's last detection ends its thread before the roll's upkeep takes
// the frames it sent: the scan is done only once they are taken, so that
// its card counts the frames the whole roll holds, not the running list.
TEST_F(LiveScanView, AScanIsDoneOnlyOnceItsLastDetectionsFramesAreTaken) {
  const uint64_t id = add_roll("last_detection");
  RollSession& roll = s().rolls[0];
  roll.roll_length->store(20000);
  roll.frame_length_px = 3000;
  roll.frames = {{2000, 500, 3500, 1}, {5200, 3700, 6700, 2}};
  roll.next_frame_number = 3;
  ScanSlot& slot = add_ended_scan(1, id);
  // The scan's file is finished and its last detection started.
  update_live_scan_view(live_scan_parts(s()));
  // Nothing was pending in the first update, so it completed the scan. Clearing the time puts the
  // scan back among those that wait, now with its file finalised.
  s().running.scans[0].finished_at.reset();
  roll.final_detection_started = true;
  roll.redetect_keep_fixed = true;
  // The result is already in the channel while the thread is marked as ended. This is the gap
  // between the two: a check of the running flag alone would call the scan done here, with 2
  // frames.
  auto [tx, rx] = chan::unbounded<DetectionResult>();
  roll.detection_job = std::move(rx);
  pipeline::FrameDetectResult found;
  // The detector's frames carry number 0. Two match the ones listed and the one at 8400 is new, so
  // merging must leave 3 numbered frames.
  found.frames = {{2000, 500, 3500, 0}, {5200, 3700, 6700, 0}, {8400, 6900, 9900, 0}};
  found.frontier = 20000;
  ASSERT_TRUE(tx.send(DetectionResult(std::move(found))));
  // Its thread has ended.
  roll.frame_detection_running->store(false);

  update_live_scan_view(live_scan_parts(s()));
  EXPECT_FALSE(slot.finished_at) << "the detection's frames wait to be taken";
  EXPECT_EQ(scan_card_word(scan_card_state(slot, &roll)), "Finishing: final detection");
  // Taking the result empties the job, and only then may the next update finish the scan and count
  // its frames.
  ASSERT_TRUE(take_detection_result(roll, RepaintHandle()));
  update_live_scan_view(live_scan_parts(s()));
  ASSERT_TRUE(slot.finished_at);
  EXPECT_EQ(slot.finished_frame_count, 3u);
}

// The infrared map is the last thing a scan may wait for: once it is
// written, or could not be, the scan completes and its card says so.
TEST_F(LiveScanView, AScanIsDoneOnceItsInfraredMapIsWrittenOrFailed) {
  const struct {
    const char* name;
    uint8_t end;       // the infrared sink's last word: 2 written, 3 failed
    const char* word;  // a map its folder refused is not saved, never "Done"
  } cases[] = {{"infrared_written", 2, "Done"}, {"infrared_failed", 3, "Not saved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty lists, so that index 0 is its own scan and roll.
    s().running.scans.clear();
    s().rolls.clear();
    // The roll is added while the argument is evaluated, before add_ended_scan looks for its
    // folder.
    ScanSlot& slot = add_ended_scan(1, add_roll(c.name));
    slot.infrared = true;
    slot.infrared_state->store(1);  // being written
    // This update finalises the file but must leave the scan unfinished, as state 1 still holds it
    // back.
    update_live_scan_view(live_scan_parts(s()));
    ASSERT_EQ(s().running.scans.size(), 1u);
    ASSERT_EQ(s().rolls.size(), 1u);
    EXPECT_FALSE(s().running.scans[0].finished_at) << "the map is still being written";
    EXPECT_EQ(scan_card_word(scan_card_state(s().running.scans[0], &s().rolls[0])), "Finishing: dust detection");

    // Either end state releases the scan. A failed map completes it too, but the card then reads
    // "Not saved", since the slot's infrared flag is set.
    s().running.scans[0].infrared_state->store(c.end);
    update_live_scan_view(live_scan_parts(s()));
    EXPECT_TRUE(s().running.scans[0].finished_at) << "nothing is left to wait for";
    EXPECT_EQ(scan_card_word(scan_card_state(s().running.scans[0], &s().rolls[0])), c.word);
  }
}

// The roll's card in the Scan History takes the folder's size when the
// scan's file is finished, and again when the scan is done, the dust maps
// (the infrared one, or detection's) written by then.
TEST_F(LiveScanView, TheListedRollTakesItsSizeAgainOnceTheDustMapsAreWritten) {
  const struct {
    const char* name;
    bool infrared;  // else dust detection writes the maps
    const char* map;
  } cases[] = {{"infrared", true, "heatmap_ir.raw"}, {"detection", false, "heatmap_dust.raw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s().running.scans.clear();
    s().rolls.clear();
    const uint64_t id = add_roll(std::string("sized_") + c.name);
    const fs::path folder = s().rolls[0].folder;
    // The listed entry is given only its folder; the update has to find it by that and fill in the
    // size.
    s().library_rolls = {library::RollListEntry{.folder = folder}};
    ScanSlot& slot = add_ended_scan(1, id);
    slot.infrared = c.infrared;
    // Each case holds the scan back by a different worker, so the later size update is tried for
    // both ways of making a map.
    if (c.infrared) slot.infrared_state->store(1);  // being written
    else slot.dust_state->store(static_cast<uint8_t>(defects::DustWorkerState::running));
    update_live_scan_view(live_scan_parts(s()));
    ASSERT_FALSE(s().running.scans[0].finished_at) << "the maps are still being written";
    // Measured after the update, so it includes the record which that call wrote.
    const uint64_t with_the_file = library::dir_size_bytes(folder);
    EXPECT_GT(with_the_file, 0u) << "the record is written with the file";
    EXPECT_EQ(s().library_rolls[0].size_bytes, with_the_file);

    // The temporary stream is closed at the end of this statement, so all 40000 bytes are on disk
    // before the folder is measured again.
    std::ofstream(folder / c.map, std::ios::binary) << std::string(40000, '\x7f');
    if (c.infrared) s().running.scans[0].infrared_state->store(2);  // written
    else s().running.scans[0].dust_state->store(static_cast<uint8_t>(defects::DustWorkerState::finished));
    update_live_scan_view(live_scan_parts(s()));
    ASSERT_TRUE(s().running.scans[0].finished_at);
    // An exact sum: the second update may not change the size of anything else in the folder.
    EXPECT_EQ(s().library_rolls[0].size_bytes, with_the_file + 40000) << "the card counts the maps";
  }
}

TEST_F(LiveScanView, AnEndOfFilmLimitTrimsTheRecordedWidth) {
  const uint64_t id = add_roll("trimmed");
  s().rolls[0].roll_length->store(9000);
  // Set before the update, which writes the record: of the 9000 columns scanned, 6000 are recorded
  // and the roll is marked as trimmed.
  add_ended_scan(1, id).trim_limit = 6000;
  update_live_scan_view(live_scan_parts(s()));
  const std::optional<SessionJson> written = load_session_json(s().rolls[0].folder);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->scan.frontier_px, 6000u);
  EXPECT_TRUE(written->scan.trimmed);
}

// A scan is dropped only when it is both dismissed and complete. Key 2 lacks the first and key 4
// the second, so both stay, in their old order.
TEST_F(LiveScanView, DismissedCompleteScansAreDropped) {
  const uint64_t id = add_roll("dismissed");
  add_ended_scan(1, id).dismissed = true;
  add_ended_scan(2, id);
  add_ended_scan(3, id).dismissed = true;
  ScanSlot& running = s().running.scans.emplace_back();
  running.key = 4;
  running.roll_id = id;
  running.active_scan.emplace();
  running.dismissed = true;  // not complete: it stays
  // None of the scans is complete before this call, so the same update must finish keys 1 and 3
  // and then drop them.
  update_live_scan_view(live_scan_parts(s()));
  ASSERT_EQ(s().running.scans.size(), 2u);
  EXPECT_EQ(s().running.scans[0].key, 2u);
  EXPECT_EQ(s().running.scans[1].key, 4u);
}

}  // namespace
}  // namespace ostrel::gui
