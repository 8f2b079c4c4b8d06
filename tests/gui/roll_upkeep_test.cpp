// The upkeep that keeps every open roll current: the film base measured
// once two frames are complete, the Legacy analysis with its statuses, the
// per-frame maps pruned in the update that changed the frames, channels
// that are never waited on, and what the roll model's rules changed followed
// once (`follow_model_changes`).
#include "gui/app/roll_upkeep.h"

#include "edit_roll.h"
#include "gui/app/frame_loop.h"
#include "gui/focus/focus_roll_work.h"
#include "gui/frame_view/roll_frame_work.h"
#include "gui/frame_view/roll_grid_work.h"
#include "gui/processing/processing_panel.h"
#include "gui/roll/frame_edits_removal_steps.h"
#include "gui/roll/frame_edits_steps.h"
#include "gui/roll/frame_levels_steps.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/frame_removal_steps.h"
#include "gui/roll/frame_reset_steps.h"
#include "gui/roll/frame_window_steps.h"
#include "gui/roll/legacy_analysis_job.h"
#include "gui/roll/undo_history_steps.h"
#include "gui/roll/model_follow_up.h"
#include "gui/roll/roll_base_job.h"
#include "headless_ui.h"
#include "legacy_roll.h"
#include "roll_jobs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace ostrel::gui {
namespace {

using pipeline::FrameSpan;
using testing::RepaintWait;

// Reads session.json from disk instead of looking at roll.session, so the checks see what was
// really saved. A text that does not parse fails the test and is printed, but the test goes on
// with an empty SessionJson. Callers therefore assert an optional field before they dereference
// it.
SessionJson stored_record(const RollSession& roll) {
  std::ifstream in(roll.folder / "session.json");
  std::stringstream text;
  text << in.rdbuf();
  auto record = read_session_json(text.str());
  EXPECT_TRUE(record.ok()) << text.str();
  return record.ok() ? record.value() : SessionJson{};
}

// Stands in for the window's updates: each call is one update of the roll, made by drawing its
// grid. The texture registry lives as long as the object, so successive calls on one Upkeep share
// it as the frames of one window would.
struct Upkeep {
  std::shared_ptr<TextureRegistry> textures = TextureRegistry::create();
  // One call both takes the results of jobs that have ended and starts the jobs now due. A test
  // therefore calls it once to start a job, waits, and calls it again to see the result on the
  // roll.
  void operator()(RollSession& roll, const RepaintHandle& repaint = {}, bool scanning = false) {
    draw_roll_grid(roll, *textures, ProfileDb{}, scanning, repaint, false);
  }
};

// The roll as a scan leaves it, before its film base was measured: the
// synthetic roll's record holds one, which an opened roll would take.
void forget_film_base(RollSession& roll) {
  // All four have to go together. A base left in the record or on the roll would count as
  // measured, and a key left standing would mark these frames as done, so no job would start. The
  // zeroed key matches no measured frames.
  roll.session.scan.roll_base.reset();
  roll.roll_base.reset();
  roll.roll_base_key = {};
  roll_base_slot(roll).check.reset();
}

TEST(RollUpkeep, TheFilmBaseIsMeasuredOnceTwoFramesAreComplete) {
  RollSession roll = testing::open_legacy_roll_copy(3840);
  forget_film_base(roll);
  ASSERT_GE(roll.frames.size(), 2u);
  const uint32_t full = roll.roll_length->load();
  Upkeep upkeep;

  // One column past the first frame's end completes frame 1 and leaves frame 2 unfinished,
  // although both are already in the list. Only the length written decides here, not the number of
  // frames.
  roll.roll_length->store(roll.frames[0].x_end + 1);
  upkeep(roll);
  EXPECT_FALSE(roll_base_slot(roll).job.running()) << "one complete frame has no gap to measure";

  roll.roll_length->store(full);
  // The job is given this handle when it starts, so the wait has to exist before the update that
  // starts it.
  const RepaintWait wait;
  upkeep(roll, wait.handle());
  ASSERT_TRUE(roll_base_slot(roll).job.running());
  wait.wait();
  // The end of the job alone changes nothing on the roll. This second update takes the result,
  // puts the base on the roll, saves the record and ends the running state.
  upkeep(roll, wait.handle());
  EXPECT_FALSE(roll_base_slot(roll).job.running());
  ASSERT_TRUE(roll.roll_base) << "the gaps give a base";
  ASSERT_TRUE(stored_record(roll).scan.roll_base) << "session.json holds it";
  EXPECT_EQ(*stored_record(roll).scan.roll_base, *roll.roll_base);
  EXPECT_TRUE(roll_base_slot(roll).check) << "a negative is checked";

  // No wait is needed before the check: a job started by this update would still count as running,
  // because only a later update takes its result.
  upkeep(roll, wait.handle());
  EXPECT_FALSE(roll_base_slot(roll).job.running()) << "the same frames are not measured again";
}

TEST(RollUpkeep, TheLegacyAnalysisWaitsForTheFilmBaseThenIsStored) {
  RollSession roll = testing::open_legacy_roll_copy(3840);
  forget_film_base(roll);
  // This choice makes the roll need the Legacy analysis, which is stored as the record's legacy
  // part.
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  Upkeep upkeep;
  const RepaintWait base_wait;
  upkeep(roll, base_wait.handle());
  ASSERT_TRUE(roll_base_slot(roll).job.running());
  // The flag stays set while the analysis is held back, so the need for it is remembered until a
  // later update can start it.
  EXPECT_TRUE(roll.analysis_stale);
  EXPECT_FALSE(roll.analysis_job.running()) << "the analysis waits for the film base of these frames";
  base_wait.wait();

  // The analysis gets a wait of its own, so that the wake-up from the film base job cannot be
  // taken for the end of the analysis.
  const RepaintWait analysis_wait;
  // This single update does two things in order: it takes the finished film base, then starts the
  // analysis that was waiting for it. With the order reversed the analysis would start one update
  // later and the next assertion would fail.
  upkeep(roll, analysis_wait.handle());
  ASSERT_TRUE(roll.analysis_job.running());
  EXPECT_EQ(roll.analysis_status, "Analysing the roll");
  analysis_wait.wait();
  upkeep(roll, analysis_wait.handle());
  // Success leaves no status text behind; the result is in the record instead.
  EXPECT_EQ(roll.analysis_status, std::nullopt);
  const SessionJson record = stored_record(roll);
  ASSERT_TRUE(record.legacy);
  EXPECT_EQ(record.legacy->schema, "ostrel-legacy/2");
  // The film base was saved by an earlier update, so this also checks that storing the analysis
  // does not lose it.
  ASSERT_TRUE(record.scan.roll_base);
}

TEST(RollUpkeep, AFailedAnalysisIsNotRetriedUntilTheFramesChange) {
  RollSession roll = testing::open_legacy_roll_copy(1000);  // not the height the tables are made for
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  // With the film base settled beforehand, the analysis has nothing to wait for and starts in the
  // very first update.
  testing::settle_roll_base(roll);
  Upkeep upkeep;
  const RepaintWait wait;
  upkeep(roll, wait.handle());
  ASSERT_TRUE(roll.analysis_job.running());
  wait.wait();
  upkeep(roll);
  ASSERT_TRUE(roll.analysis_status);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the status
  // has this prefix. The reason after it is left unchecked.
  EXPECT_EQ(roll.analysis_status->rfind("Analysis failed: ", 0), 0u) << *roll.analysis_status;
  upkeep(roll);
  EXPECT_FALSE(roll.analysis_job.running()) << "not retried for the same frames";

  // Taking a frame away and raising the flag is what a change of frames looks like to the upkeep.
  // The film base is then settled again for the shorter list, since the analysis would otherwise
  // wait for it.
  roll.frames.pop_back();
  roll.frames_changed = true;
  testing::settle_roll_base(roll);
  const RepaintWait again;
  upkeep(roll, again.handle());
  EXPECT_TRUE(roll.analysis_job.running()) << "the frames changed";
  // Lets the second analysis end and takes its outcome, so the test does not leave with the job
  // still under way.
  again.wait();
  upkeep(roll);
}

TEST(RollUpkeep, MissingTablesAreNamedByTheirPath) {
  // The tables are read once per process: this test must be the first to
  // ask for them, as it is when run alone.
  ::setenv("OSTREL_LEGACY_TABLES", "/nonexistent", 1);
  // The variable is set before the roll is opened, so that nothing done for this roll can load the
  // tables from their usual place first.
  RollSession roll = testing::open_legacy_roll_copy(3840);
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  testing::settle_roll_base(roll);
  // As a re-detection that kept the fixed frames leaves it.
  roll.analysis_stale = true;
  Upkeep upkeep;
  // One update is enough, because missing tables are found in the update itself and no job is
  // started that would have to be waited for.
  upkeep(roll);
  ::unsetenv("OSTREL_LEGACY_TABLES");
  // The skip leaves the test function, so it comes after the variable has been unset. Tables
  // loaded earlier in the process are used whatever the path says, and the expectations below
  // would then not hold.
  if (legacy::shared_legacy_tables() != nullptr) GTEST_SKIP() << "the tables were loaded before this test";
  EXPECT_EQ(roll.analysis_status, "Tables not found at /nonexistent");
  EXPECT_FALSE(roll.analysis_job.running());
  // The flag is cleared although nothing was analysed, so later updates do not take the analysis
  // as still due.
  EXPECT_FALSE(roll.analysis_stale);
}

TEST(RollUpkeep, ASuspendedRollStillStoresItsAnalysis) {
  testing::HeadlessUi ui;
  AppState& s = ui.state();
  RollSession roll = testing::open_legacy_roll_copy(3840);
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  const std::filesystem::path folder = roll.folder;
  roll.id = 7;
  s.rolls.push_back(std::move(roll));
  s.current_roll.reset();  // open, but not the roll on screen
  // Each update polls without waiting; the jobs end on their own threads.
  for (int i = 0; i < 60000; ++i) {
    // The whole interface is run here instead of Upkeep, because a roll that is not on screen has
    // no grid drawn for it. The loop is bounded: 60,000 rounds of 5 ms are at least 300 seconds.
    ui.frame();
    const RollSession& r = s.rolls.front();
    // Both conditions are needed: the result must be on the roll and no further analysis may be
    // under way. Running out of rounds is not reported here but by the assertion after the loop,
    // which prints the last status.
    if (r.session.legacy && !r.analysis_job.running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const RollSession& r = s.rolls.front();
  ASSERT_TRUE(r.session.legacy) << r.analysis_status.value_or("no status");
  const SessionJson record = stored_record(r);
  ASSERT_TRUE(record.legacy);
  EXPECT_EQ(record.legacy->schema, "ostrel-legacy/2");
}

// A detection that replaces frame 2 is merged and the per-frame maps are pruned within one update.
// Were the pruning an update late, the grid could be drawn from entries of a frame that is gone.
TEST(RollUpkeep, PruningFollowsTheMergeInTheSameUpdate) {
  ostrel::testing::TempHome home("roll_upkeep_pruning");
  RollSession roll;
  roll.folder = home.path();
  roll.frame_length_px = 3600;
  roll.frames = {{10000, 8200, 11800, 1, false}, {45000, 43200, 46800, 2, false}};
  // The next number is 3, so the frame found in the tail cannot take over number 2 and with it the
  // entries left for the old frame.
  roll.next_frame_number = 3;
  // Both frames get the same entries, so what is left afterwards depends on the frame's number
  // alone. A per-frame map added to the roll needs a line here and one in the checking loop below.
  for (const uint32_t n : {1u, 2u}) {
    roll.frame_analysis[n] = FrameAnalysis{};
    roll.frame_levels[n] = identity_levels();
    roll.quarter_turns[n] = 1;
    roll.frame_names[n] = "name";
    roll.mirrors[n] = {true, false};
    roll.turned_by_hand.insert(n);
    roll.orientation_results[n] = OrientationDetection{};
    roll.orientation_crop_hashes[n] = 9;
    roll.levels_pending.insert(n);
    roll.defect_counts[n] = {};
    roll.autolevel_solutions[n] = AutoLevelsSolution{};
    roll.autolevel_inputs[n] = {1, 2, 3, 4};
    roll.conversion_off.insert(n);
    roll.frame_ops[n] = {};
    roll.colour_edited.insert(n);
    roll.frame_corrections[n] = Correction{1, 0, 0, 0, 1};
    roll.defect_options[n] = DefectOptions{};
    roll.frame_methods[n] = ColourMethod::legacy;
    roll.grid_renders_waiting.insert(n);
  }
  // The detection of a scan at 50000 columns: frame 2 lies in the tail, and
  // the detector finds the tail's frame elsewhere.
  auto [tx, rx] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
  pipeline::FrameDetectResult found;
  found.frontier = 50000;
  // The detector leaves the number at 0 and the merge assigns it. The window ends at 42,800, which
  // is 400 columns before the old frame 2 began at 43,200; the two do not overlap, and the find
  // becomes a new frame 3.
  found.frames = {{41000, 39200, 42800, 0, false}};
  // The result is in the channel before the update runs, so the update finds it at once and the
  // test needs neither a thread nor a wait.
  tx.send(found);
  roll.detection_job = std::move(rx);
  roll.heat_maps_open = true;  // opening them empties the counts of every frame
  Upkeep upkeep;
  // The last argument says that the roll is being scanned, as the detection above assumes. There
  // is just this one call, so merging and pruning must both happen in it.
  upkeep(roll, {}, true);

  // The count stays at two because frame 1 is kept and frame 2 is replaced. The assertion also
  // guards the index on the next line.
  ASSERT_EQ(roll.frames.size(), 2u);
  EXPECT_EQ(roll.frames[1].number, 3u);
  for (const uint32_t n : {1u, 2u}) {
    // Frame 1 is still on the roll and keeps its entries; frame 2 is gone. The last three maps in
    // the loop are the exception and are expected for both numbers.
    const bool present = n == 1;
    SCOPED_TRACE(n);
    EXPECT_EQ(roll.frame_analysis.contains(n), present);
    EXPECT_EQ(roll.frame_levels.contains(n), present);
    EXPECT_EQ(roll.quarter_turns.contains(n), present);
    EXPECT_EQ(roll.frame_names.contains(n), present);
    EXPECT_EQ(roll.mirrors.contains(n), present);
    EXPECT_EQ(roll.turned_by_hand.contains(n), present);
    EXPECT_EQ(roll.orientation_results.contains(n), present);
    EXPECT_EQ(roll.orientation_crop_hashes.contains(n), present);
    EXPECT_EQ(roll.levels_pending.contains(n), present);
    EXPECT_EQ(roll.defect_counts.contains(n), present);
    EXPECT_EQ(roll.autolevel_solutions.contains(n), present);
    EXPECT_EQ(roll.autolevel_inputs.contains(n), present);
    EXPECT_EQ(roll.conversion_off.contains(n), present);
    EXPECT_EQ(roll.frame_ops.contains(n), present);
    EXPECT_EQ(roll.colour_edited.contains(n), present);
    EXPECT_EQ(roll.grid_renders_waiting.contains(n), present) << "a gone frame's render is not awaited";
    EXPECT_TRUE(roll.frame_corrections.contains(n)) << "corrections are kept";
    EXPECT_TRUE(roll.defect_options.contains(n)) << "defect options are kept";
    EXPECT_TRUE(roll.frame_methods.contains(n)) << "methods are kept";
  }
  EXPECT_TRUE(roll.levels_dirty) << "a solution went";
}

TEST(RollUpkeep, AnIdleRollStartsNothing) {
  ostrel::testing::TempHome home("roll_upkeep_idle");
  RollSession roll;
  roll.folder = home.path();
  Upkeep upkeep;
  upkeep(roll);
  EXPECT_FALSE(roll_base_slot(roll).job.running());
  EXPECT_FALSE(roll.analysis_job.running());
  EXPECT_FALSE(roll.detection_job);
  EXPECT_TRUE(grid_work(roll).overlay_cache.empty());
}

TEST(RollUpkeep, ChannelsWhoseSenderWentAwayNeverBlock) {
  ostrel::testing::TempHome home("roll_upkeep_gone");
  RollSession roll;
  roll.folder = home.path();
  roll.frames = {{1000, 0, 2000, 1, false}, {3000, 2000, 4000, 2, false}};
  {
    // The sender dies at the end of this block while the receiver stays on the roll, as when a
    // thread goes away without sending. The two blocks below do the same for the analysis and the
    // detection.
    auto [tx, rx] = chan::unbounded<JobResult<std::optional<legacy::RollBase>>>();
    roll_base_slot(roll).job.rx = std::move(rx);
  }
  {
    auto [tx, rx] = chan::unbounded<JobResult<RollDecisions>>();
    roll.analysis_job.rx = std::move(rx);
  }
  {
    auto [tx, rx] = chan::unbounded<Result<pipeline::FrameDetectResult>>();
    roll.detection_job = std::move(rx);
  }
  Upkeep upkeep;
  // That this call returns at all is the main check: an update that waited on one of the three
  // receivers would hold up the window.
  upkeep(roll);
  // A job counts as running for as long as its receiver is held, and only a result that arrives
  // releases it. The update therefore neither drops the job nor starts another in its place.
  EXPECT_TRUE(roll_base_slot(roll).job.running()) << "counted as still running";
  EXPECT_TRUE(roll.analysis_job.running());
  EXPECT_TRUE(roll.detection_job);
}

TEST(RollUpkeep, AManualDetectionThatEndedOpensTheHeatMapsAgain) {
  ostrel::testing::TempHome home("roll_upkeep_manual");
  RollSession roll;
  roll.folder = home.path();
  roll.manual_detection.emplace();
  // The shared flag is copied out first, because the detection object that holds it is removed by
  // the second call below. The test then plays the feed thread by setting it.
  const auto feed = roll.manual_detection->finished;  // the feed thread's share
  roll.heat_maps_open = true;
  finish_manual_detection(roll);
  EXPECT_TRUE(roll.manual_detection) << "its feed still runs";
  feed->store(true);
  finish_manual_detection(roll);
  EXPECT_FALSE(roll.manual_detection);
  EXPECT_FALSE(roll.heat_maps_open);
}

// Three frames, each with both of its pictures and its defect counts, to see what a change takes
// away. Frame n spans 400 columns either side of n times 1,000, so frame 2 runs from 1,600 to
// 2,400. Counting starts at 1, which keeps the unsigned subtraction from wrapping.
RollSession three_pictured_frames() {
  RollSession roll;
  for (uint32_t n = 1; n <= 3; ++n) {
    roll.frames.push_back({static_cast<float>(n * 1000), n * 1000 - 400, n * 1000 + 400, n, true});
    frame_work(roll).frame_pictures[{n, false}] = FramePicture{};
    frame_work(roll).frame_pictures[{n, true}] = FramePicture{};
    roll.defect_counts[n] = {};
  }
  // What matters about the two keys is that they are not zero: a follow-up that asks for new work
  // resets them to zero, and that must be visible.
  roll.roll_base_key = {3, 4000, 1200};
  roll.analysis_key = {3, 4000, 1200};
  return roll;
}

// The pictures are keyed by frame number and a second flag, and the set folds both into the
// number. A frame missing here has lost both pictures; a frame present has at least one left.
std::set<uint32_t> pictured(const RollSession& roll) {
  std::set<uint32_t> frames;
  for (const auto& [key, picture] : frame_work(roll).frame_pictures) frames.insert(key.first);
  return frames;
}

TEST(ModelFollowUp, EachChangeDropsOnlyTheCopiesItOutdated) {
  RollSession roll = three_pictured_frames();
  // Frame 2 is only to be redrawn and frame 3 is gone. Both lose their pictures, but only the
  // removed frame loses its defect counts.
  roll.changes.outdated_pictures = {2};
  roll.changes.removed_frames = {3};
  follow_model_changes(roll);
  EXPECT_EQ(pictured(roll), (std::set<uint32_t>{1}));
  EXPECT_EQ(roll.defect_counts.count(3), 0u) << "a removed frame's counts go";
  EXPECT_EQ(roll.defect_counts.count(2), 1u) << "a redrawn frame keeps its counts";
  EXPECT_EQ(roll.roll_base_key, (std::array<uint64_t, 3>{3, 4000, 1200})) << "no new conversion";
  EXPECT_EQ(roll.analysis_key, (std::array<uint64_t, 3>{3, 4000, 1200})) << "no new method";
  // The notes are emptied once followed. Left standing, they would throw away the newly made
  // pictures at the next update.
  EXPECT_TRUE(roll.changes.empty()) << "followed once";

  // Each part starts from a fresh roll, so that what the previous notes dropped cannot hide what
  // these do.
  roll = three_pictured_frames();
  roll.changes.conversion_changed = true;
  roll.changes.methods_changed = true;
  follow_model_changes(roll);
  // Neither flag outdates a picture by itself; a rule that makes pictures wrong has to note that
  // separately.
  EXPECT_EQ(pictured(roll), (std::set<uint32_t>{1, 2, 3}));
  EXPECT_EQ(roll.roll_base_key, (std::array<uint64_t, 3>{})) << "the film base is measured again";
  EXPECT_EQ(roll.analysis_key, (std::array<uint64_t, 3>{})) << "the roll-wide analysis runs again";

  roll = three_pictured_frames();
  roll.changes.every_picture_outdated = true;
  follow_model_changes(roll);
  EXPECT_TRUE(frame_work(roll).frame_pictures.empty());
}

// The focus view's work on the opened frame goes with the frame's pictures,
// so that it shows nothing made for the old settings; the work on the
// opened frame stays when another frame is outdated.
TEST(ModelFollowUp, AnOutdatedOpenedFrameDropsTheFocusWork) {
  struct Case {
    const char* what;
    uint32_t outdated;
    bool dropped;
  };
  // Frame 2 is the opened one in both cases. Outdating 2 must empty all three pieces of focus
  // work, and outdating 3 must leave all three.
  for (const Case c : {Case{"the opened frame", 2, true}, Case{"another frame", 3, false}}) {
    RollSession roll = three_pictured_frames();
    roll.opened_frame = 2;
    focus_work(roll).opened_frame_image = FocusImage{};
    focus_work(roll).pending_focus_render = FocusRenderKey{2, 1, 0};
    focus_work(roll).focus_heal_preview = FocusHealPreview{};
    roll.changes.outdated_pictures = {c.outdated};
    follow_model_changes(roll);
    // The negation turns "has a value" into "was dropped", so the result can be compared directly
    // with the case's flag.
    EXPECT_EQ(!focus_work(roll).opened_frame_image.has_value(), c.dropped) << c.what;
    EXPECT_EQ(!focus_work(roll).pending_focus_render.has_value(), c.dropped) << c.what;
    EXPECT_EQ(!focus_work(roll).focus_heal_preview.has_value(), c.dropped) << c.what;
  }
}

// The window's step of a rule follows it at once: the grid never draws a
// picture made for the old grade or mirror.
TEST(ModelFollowUp, TheWindowsStepsDropTheOutdatedPicturesAtOnce) {
  RollSession roll = three_pictured_frames();
  // Frame 1 gets a new grade and frame 3 a mirror, which leaves only frame 2 with pictures that
  // still hold.
  set_frame_grade_and_follow(roll, 1, std::nullopt, Correction{0.3f, 0, 0, 0, 1});
  set_frame_orientation_and_follow(roll, 3, 0, true, false, false);
  EXPECT_EQ(pictured(roll), (std::set<uint32_t>{2}));
  // Nothing here calls follow_model_changes, so empty notes show that each step followed its own
  // change before returning.
  EXPECT_TRUE(roll.changes.empty());
  // Levelling the whole roll outdates the remaining pictures too, and clears the film base key so
  // that the base is measured again.
  level_roll_afresh_and_follow(roll);
  EXPECT_TRUE(frame_work(roll).frame_pictures.empty());
  EXPECT_EQ(roll.roll_base_key, (std::array<uint64_t, 3>{}));
}

// A rule applied to the model alone leaves its note for the window: the
// next upkeep follows it before anything is drawn.
TEST(ModelFollowUp, TheUpkeepFollowsARuleAppliedToTheModelAlone) {
  ostrel::testing::TempHome home("roll_upkeep_follow_up");
  RollSession roll = three_pictured_frames();
  roll.folder = home.path();
  // as_model hands the rule the model part of the roll. The rule can only leave a note there, so
  // frame 2's pictures are still present until the update below.
  set_frame_grade(as_model(roll), 2, std::nullopt, Correction{0.3f, 0, 0, 0, 1});
  EXPECT_EQ(pictured(roll), (std::set<uint32_t>{1, 2, 3})) << "the model draws nothing";
  Upkeep upkeep;
  upkeep(roll);
  EXPECT_EQ(pictured(roll), (std::set<uint32_t>{1, 3}));
  EXPECT_TRUE(roll.changes.empty());
}

// Whether a roll of type Roll can be handed to each of the model's rules
// that change it, as it is.
template <class Roll>
constexpr bool takes_grade_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { set_frame_grade(r, 1u, std::nullopt, Correction{}); };
// A requires expression only asks whether the call would compile and never runs it. Because the
// roll's type is a template parameter, a refused call gives false instead of stopping the build.
// Each probe takes the same parameters, though only some of them use the frame list.
template <class Roll>
constexpr bool takes_orientation_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { set_frame_orientation(r, 1u, uint8_t{1}, false, false, false); };
template <class Roll>
constexpr bool takes_edit_switch_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { reapply_frame_edits(r, 1u, EditOp{}, true); };
template <class Roll>
constexpr bool takes_edit_removal_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { remove_frame_edits(r, 1u, EditRemoval{}); };
template <class Roll>
constexpr bool takes_roll_levels_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { level_roll_afresh(r); };
template <class Roll>
constexpr bool takes_automatic_levels_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { return_to_automatic_levels(r, 1u, false); };
// This rule and the grade reset below act on a list of frames, which is what the probes' second
// parameter is for.
template <class Roll>
constexpr bool takes_turn_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { orient_frames(r, frames, OrientationStep::turn_clockwise); };
template <class Roll>
constexpr bool takes_reset_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { reset_frame_grades(r, frames, false); };
template <class Roll>
constexpr bool takes_window_move_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { move_frame_windows(r, 1, 0, false, 8192u); };
// An empty span is enough, since only the argument's type matters and nothing is dropped.
template <class Roll>
constexpr bool takes_frame_drop_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { drop_frames(r, std::span<const uint32_t>{}); };
template <class Roll>
constexpr bool takes_undo_step_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { push_undo_snapshot(r, EditKind::Grade, false, std::nullopt); };
template <class Roll>
constexpr bool takes_undo_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { undo_edit(r); };
template <class Roll>
constexpr bool takes_redo_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { redo_edit(r); };
template <class Roll>
constexpr bool takes_restore_rule = requires(Roll& r, const std::vector<uint32_t>& frames) { restore_undo_snapshot(r, UndoSnapshot{}); };

// The window's roll reaches a rule only through its step of another name,
// which follows the rule's changes; an explicit as_model is the one way
// around it.
TEST(ModelFollowUp, TheWindowsRollCannotBeHandedToAModelRuleAsItIs) {
  struct Case {
    const char* rule;
    bool model, window;
  };
  // The answers are fixed at compile time, but kept in a table so that a failure names its rule. A
  // new rule that changes the model needs a probe above and a row here.
  const std::vector<Case> cases{
      {"set_frame_grade", takes_grade_rule<RollModel>, takes_grade_rule<RollSession>},
      {"set_frame_orientation", takes_orientation_rule<RollModel>, takes_orientation_rule<RollSession>},
      {"reapply_frame_edits", takes_edit_switch_rule<RollModel>, takes_edit_switch_rule<RollSession>},
      {"remove_frame_edits", takes_edit_removal_rule<RollModel>, takes_edit_removal_rule<RollSession>},
      {"level_roll_afresh", takes_roll_levels_rule<RollModel>, takes_roll_levels_rule<RollSession>},
      {"return_to_automatic_levels", takes_automatic_levels_rule<RollModel>, takes_automatic_levels_rule<RollSession>},
      {"orient_frames", takes_turn_rule<RollModel>, takes_turn_rule<RollSession>},
      {"reset_frame_grades", takes_reset_rule<RollModel>, takes_reset_rule<RollSession>},
      {"move_frame_windows", takes_window_move_rule<RollModel>, takes_window_move_rule<RollSession>},
      {"drop_frames", takes_frame_drop_rule<RollModel>, takes_frame_drop_rule<RollSession>},
      {"push_undo_snapshot", takes_undo_step_rule<RollModel>, takes_undo_step_rule<RollSession>},
      {"undo_edit", takes_undo_rule<RollModel>, takes_undo_rule<RollSession>},
      {"redo_edit", takes_redo_rule<RollModel>, takes_redo_rule<RollSession>},
      {"restore_undo_snapshot", takes_restore_rule<RollModel>, takes_restore_rule<RollSession>},
  };
  for (const Case& c : cases) {
    // This half keeps the other one honest. If a rule's parameters changed and its probe did not,
    // the call would fail for both types, and the refusal of the window's roll would prove
    // nothing.
    EXPECT_TRUE(c.model) << c.rule << " takes the model";
    EXPECT_FALSE(c.window) << c.rule << " refuses the window's roll";
  }
  RollSession roll = three_pictured_frames();
  set_frame_grade(as_model(roll), 2, std::nullopt, Correction{0.3f, 0, 0, 0, 1});
  // The note is still there because the model's rule was called directly and no step followed it.
  // This is the state the next upkeep has to pick up.
  EXPECT_EQ(roll.changes.outdated_pictures, (std::set<uint32_t>{2})) << "the model's rule, asked for by name";
}

}  // namespace
}  // namespace ostrel::gui
