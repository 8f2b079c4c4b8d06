// Trimming a roll from its history card: the preparation's spans and
// refusals, the confirmation with what it frees, the run on its thread, the
// record and card afterwards, and the ways a trim can end badly.
#include "base/file_io.h"
#include "gui/app/library_roll_open.h"
#include "gui/app/trim_steps.h"
#include "gui/frame_view/strip_frame_edits.h"
#include "gui/history/history_panel.h"
#include "gui/history/trim_prepare.h"
#include "gui/history/trim_windows.h"
#include "gui/roll/roll_open.h"
#include "gui/widgets/format.h"
#include "headless_ui.h"
#include "history/history_clicks.h"
#include "history/history_library.h"
#include "roll_window.h"
#include "support/log_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gui::testing::HeadlessUi;
using ostrel::testing::frame_at;
using ostrel::testing::HistoryLibrary;
using pipeline::ColumnSpan;

// The card's title as the column draws it for the scan in lib.full, with two spaces between date
// and time. Clicks look for "Trim…" after this text, because other cards can carry a button with
// the same label.
constexpr std::string_view trim_full_title = "2026-12-01  10:15 - Harbour";

// A scan file is larger than the small-file reader takes.
std::string whole_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error, so a caller comparing before
  // and after has to check that the first reading holds something.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pitch follows the aspect from 3840 columns at 1:1: 6:7 gives 3840 * 6 / 7 = 3291. Results
// are held between 2048 and 16384, so 1:10 (384) and 10:1 (38400) land on the limits. An aspect
// with a zero in it counts as 3:2. The margin is a quarter of the pitch, rounded to nearest: 3291
// / 4 = 822.75 becomes 823.
TEST(TrimPreparation, PitchMarginAndSpans) {
  struct Case {
    AspectSettings aspect;
    uint32_t pitch, margin;
  };
  for (const Case c :
       {Case{{0, 0}, 5760, 1440}, Case{{3, 0}, 5760, 1440}, Case{{3, 2}, 5760, 1440}, Case{{1, 1}, 3840, 960},
        Case{{1, 10}, 2048, 512}, Case{{10, 1}, 16384, 4096}, Case{{6, 7}, 3291, 823}}) {
    SCOPED_TRACE(fmt::format("{}:{}", c.aspect.ratio_w, c.aspect.ratio_h));
    EXPECT_EQ(trim_frame_pitch(c.aspect), c.pitch);
    EXPECT_EQ(trim_frame_margin(c.pitch), c.margin);
  }
  // The unset aspect gives the 3:2 margin of 1440. The first span is 100 - 1440, held at 0, to 900
  // + 1440 = 2340. The second ends at 4400 + 1440 = 5840, exactly where the third begins (7280 -
  // 1440), so the two join. The last would end at 4294968640, past 32 bits, and must stop at
  // 4294967295 instead of wrapping to a small column.
  SessionJson r;
  r.aspect = {0, 0};
  r.frames = {frame_at(100, 900), frame_at(4000, 4400), frame_at(4400 + 2880, 8000),
              frame_at(4294967000u, 4294967200u)};
  // From 0, the second and third widened spans touch and become one, and the
  // last stops at the top of the range.
  EXPECT_EQ(trim_spans(r), (std::vector<ColumnSpan>{{0, 2340}, {2560, 9440}, {4294965560u, 4294967295u}}));
  r.frames.clear();
  EXPECT_TRUE(trim_spans(r).empty());
}

// The steps build on each other: the bare scan starts without a record on disk, so the record
// passed in decides, until a record is written halfway through and takes over.
TEST(TrimPreparation, Refusals) {
  HistoryLibrary lib("trim_refusals");
  // Anything but a failure, a plan or a "nothing to free" outcome alike, becomes a text no refusal
  // uses, so a wrong kind shows up as a plain text mismatch.
  const auto failure = [](const std::variant<TrimConfirmation, TrimOutcome>& v) {
    const auto* o = std::get_if<TrimOutcome>(&v);
    return o && o->kind == TrimOutcome::Kind::Failed ? o->text : std::string("(no failure)");
  };
  EXPECT_EQ(failure(plan_roll_trim(lib.bare, "b", std::nullopt)), "This scan has no session data to trim by");
  SessionJson empty;
  // A record without frames is refused with a different reason than no record at all: there is
  // something to trim by, but it would keep no column.
  EXPECT_EQ(failure(plan_roll_trim(lib.bare, "b", empty)), "No detected frames, so nothing would be kept");
  // The cached record serves when none is on disk: its one frame and the
  // margins round it cover the whole short scan, so the plan frees nothing.
  SessionJson one;
  one.frames = {frame_at(300, 1100)};
  const auto cached = plan_roll_trim(lib.bare, "b", one);
  ASSERT_TRUE(std::holds_alternative<TrimOutcome>(cached));
  EXPECT_EQ(std::get<TrimOutcome>(cached).kind, TrimOutcome::Kind::Nothing) << std::get<TrimOutcome>(cached).text;
  // A record read fresh wins over the cached one.
  ASSERT_TRUE(write_session_json(lib.bare, empty).ok());
  // The same cached record gave "nothing to free" a moment ago. The refusal can therefore come
  // only from the empty record just written to disk.
  EXPECT_EQ(failure(plan_roll_trim(lib.bare, "b", one)), "No detected frames, so nothing would be kept");

  // This folder has no record either, so the cached one, which has a frame, gets the plan past the
  // record checks and as far as opening the image.
  const fs::path gone = lib.home.path() / "nothing";
  fs::create_directories(gone);
  EXPECT_TRUE(failure(plan_roll_trim(gone, "g", one)).starts_with("Cannot trim this scan: No such file or directory"));
  ASSERT_TRUE(replace_file_contents(gone / "image.tiff", "not a scan").ok());
  EXPECT_TRUE(failure(plan_roll_trim(gone, "g", one)).starts_with("Cannot trim this scan: "));
  // The prefix check above would also pass with nothing after the colon; this one requires that a
  // reason follows.
  EXPECT_NE(failure(plan_roll_trim(gone, "g", one)), "Cannot trim this scan: ");
  EXPECT_EQ(read_whole_file(gone / "image.tiff").value_or(""), "not a scan") << "nothing on disk changes";
}

// "Trim…" on a card leaves either a plan to confirm or the window that
// says why there is none, never both: an earlier plan is not asked about
// once a later card's plan has failed.
TEST(TrimPreparation, ACardAsksOrSaysWhyOnTheColumnsState) {
  // The order matters: the scan that can be trimmed goes first, so that a plan is pending when the
  // second card fails and has to clear it.
  HistoryLibrary lib("trim_prepare");
  HistoryState history;
  prepare_scan_trim(history, library::load_roll_list_entry(lib.full));
  ASSERT_TRUE(history.pending_trim);
  EXPECT_EQ(history.pending_trim->folder, lib.full);
  EXPECT_EQ(history.pending_trim->title, trim_full_title);
  EXPECT_FALSE(history.trim_outcome);

  prepare_scan_trim(history, library::load_roll_list_entry(lib.bare));
  EXPECT_FALSE(history.pending_trim) << "the plan of the other roll is still asked about";
  ASSERT_TRUE(history.trim_outcome);
  EXPECT_EQ(history.trim_outcome->kind, TrimOutcome::Kind::Failed);
  EXPECT_EQ(history.trim_outcome->text, "This scan has no session data to trim by");
}

// Sizes are decimal: 10,000,000 less 4,000,000 reads as 6 MB. The tile total is the kept and
// dropped tiles together, 11 + 5 = 16.
TEST(TrimWindows, TextsOfTheConfirmation) {
  TrimConfirmation c;
  c.file_bytes = 10'000'000;
  c.new_bytes = 4'000'000;
  c.kept_tiles = 11;
  c.dropped_tiles = 5;
  EXPECT_EQ(trim_freed_text(c), "Frees about 6 MB of 10 MB (5 of 16 tiles).");
  // The new size is now above the old one. The difference of -2 MB must be shown as 0 B, not as a
  // negative or wrapped number.
  c.new_bytes = 12'000'000;
  EXPECT_EQ(trim_freed_text(c), "Frees about 0 B of 10 MB (5 of 16 tiles).") << "a larger plan frees nothing";
  EXPECT_TRUE(trim_explanation(1).ends_with("Only the 1 detected frame and a margin around each are kept."));
  EXPECT_TRUE(trim_explanation(2).ends_with("Only the 2 detected frames and a margin around each are kept."));
}

// Drives the whole trim through the headless window: a click on the card plans, a click in the
// question starts the job, and later frames collect its outcome into the history state. The
// library is declared before the UI, so the scan folders are there before the application state is
// built and outlive it.
class TrimFlow : public ::testing::Test {
 protected:
  // The library is named after the running test, which keeps the folders of different tests apart.
  // The column starts open, with its slide at 1, so cards can be clicked without opening it first.
  TrimFlow() : lib_("trim_" + ostrel::testing::current_test_name()), ui_(gui::testing::scannerless_inputs()) {
    ui_.state().history.open = true;
    ui_.state().history.slide = 1.0f;
  }

  bool click_after(std::string_view after, std::string_view label) {
    return gui::testing::click_after(ui_, after, label);
  }
  // Draws a frame before each check, because the outcome of the trim's thread reaches the state
  // through a frame. The pause leaves the thread time to work; 3000 rounds of 5 ms give it at
  // least 15 seconds before this returns false.
  bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      ui_.frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // What the plan of the kept columns is, worked out here from the file.
  pipeline::TrimPlan expected_plan(const std::vector<ColumnSpan>& spans) {
    // Uses the program's own planner but with spans written out by the test, so a card that works
    // out the wrong columns shows up as a different size or tile count.
    const int fd = ::open((lib_.full / "image.tiff").c_str(), O_RDONLY | O_CLOEXEC);
    auto plan = pipeline::plan_scan_trim(fd, spans);
    ::close(fd);
    EXPECT_TRUE(plan.ok());
    return std::move(plan).value();
  }
  AppState& state() { return ui_.state(); }

  HistoryLibrary lib_;
  HeadlessUi ui_;
};

// Follows a trim from question to finished card. With 960 columns beside each frame, the first
// span ends at 1400 + 960 = 2360 and the second runs from 6000 - 960 = 5040 to 6600 + 960 = 7560.
TEST_F(TrimFlow, TrimAsksThenShrinksTheFileAndMarksTheRecord) {
  // The 1:1 aspect keeps 960 columns beside each frame.
  const std::vector<ColumnSpan> kept = {{0, 2360}, {5040, 7560}};
  const pipeline::TrimPlan plan = expected_plan(kept);
  // Without tiles to drop there would be no question to answer, and the rest of the test would
  // have nothing to look at.
  ASSERT_LT(plan.new_size, plan.size_before);
  open_library_roll(state(), lib_.full);  // on screen: closed for the trim, opened again after
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  ASSERT_TRUE(state().history.pending_trim);
  EXPECT_EQ(state().history.pending_trim->spans, kept);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Trim scan to its frames"));
  EXPECT_TRUE(ui_.widgets().find("This deletes scan data permanently."));
  // The freed amount is formatted from the difference in bytes. Subtracting the two rounded
  // figures could give another number than the window shows.
  const std::string freed =
      fmt::format("Frees about {} of {} ({} of {} tiles).", format_byte_size(plan.size_before - plan.new_size),
                  format_byte_size(plan.size_before), plan.dropped.size(), plan.kept.size() + plan.dropped.size());
  EXPECT_TRUE(ui_.widgets().find(freed)) << freed;
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), plan.size_before) << "nothing changes before Trim";

  // Has to be in place before the click, as the log line it counts is written while the trim runs
  // or finishes.
  ostrel::testing::LogCapture log;
  ASSERT_TRUE(ui_.click("Trim"));
  ASSERT_TRUE(frames_until([&] { return state().history.trim_outcome.has_value(); }));
  EXPECT_FALSE(state().history.trim_running);
  ASSERT_EQ(state().history.trim_outcome->kind, TrimOutcome::Kind::Done) << state().history.trim_outcome->text;
  EXPECT_EQ(state().history.trim_outcome->text,
            fmt::format("2026-12-01  10:15 - Harbour\n\nTrimmed: {} freed, {} down to {}.",
                        format_byte_size(plan.size_before - plan.new_size), format_byte_size(plan.size_before),
                        format_byte_size(plan.new_size)));
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), plan.new_size);
  EXPECT_FALSE(fs::exists(lib_.full / "image.tiff.trim"));
  // Read from disk again, so the checks below see what was saved and not what the state holds in
  // memory.
  const auto record = load_session_json(lib_.full);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->scan.compacted);
  EXPECT_EQ(record->scan.trimmed, lib_.full_record.scan.trimmed) << "a trim compacts; it does not cut the roll end";
  // Dropping tiles does not renumber columns: the roll is as long as before, and frames keep their
  // positions.
  EXPECT_EQ(record->scan.frontier_px, lib_.full_record.scan.frontier_px);
  EXPECT_EQ(record->frames.size(), 2u);
  EXPECT_EQ(log.matching("[trim] ").size(), 1u);
  ASSERT_EQ(state().rolls.size(), 1u);
  EXPECT_EQ(state().rolls.front().folder, lib_.full) << "the roll on screen was opened again";

  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Scan trimmed"));
  EXPECT_TRUE(ui_.widgets().find("0A1B2C3D  •  2 frames  •  trimmed")) << "the card shows the new record";
  ASSERT_TRUE(ui_.click("OK"));
  EXPECT_FALSE(state().history.trim_outcome);
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("Trim…")) << "a compacted roll offers no trim";
}

TEST_F(TrimFlow, APlanThatFreesNothingSaysSoAndOffersNoTrim) {
  // One frame whose margins reach both ends of the scan: every tile is kept.
  SessionJson record = lib_.full_record;
  // At the 1:1 margin of 960 the span runs from 100 - 960, held at 0, to 8100 + 960 = 9060.
  record.frames = {frame_at(100, 8100)};
  // Written before the click, since the plan prefers the record on disk to the one the card was
  // made from.
  ASSERT_TRUE(write_session_json(lib_.full, record).ok());
  const std::string before = whole_file(lib_.full / "image.tiff");
  ASSERT_TRUE(click_after(trim_full_title, "Trim\u2026"));
  EXPECT_FALSE(state().history.pending_trim);
  ui_.settle();
  EXPECT_FALSE(ui_.widgets().find("Trim scan to its frames"));
  EXPECT_FALSE(ui_.widgets().find("Cancel")) << "no Trim and Cancel buttons for a trim that frees nothing";
  // The count compares whole labels, so the card's "Trim…" is left out. A Trim button in the
  // window would raise it to 2.
  const auto& drawn = ui_.widgets().widgets();
  EXPECT_EQ(std::count_if(drawn.begin(), drawn.end(), [](const ui::RecordedWidget& w) { return w.label == "Trim"; }), 1)
      << "the window's heading alone";
  const std::string said = fmt::format(
      "{}\n\nTrimming would free nothing: every tile of this scan holds a detected frame or the margin kept around "
      "it. The scan is unchanged.",
      trim_full_title);
  EXPECT_TRUE(ui_.widgets().find(said)) << said;
  ASSERT_TRUE(ui_.click("OK"));
  // A few more frames, so that a job wrongly started by OK would have shown up before the check.
  for (int i = 0; i < 10; ++i) ui_.frame();
  EXPECT_FALSE(state().history.trim_job);
  EXPECT_EQ(whole_file(lib_.full / "image.tiff"), before);
  const auto written = load_session_json(lib_.full);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->scan.compacted) << "re-detection stays possible";
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Trim\u2026")) << "the card still offers the question";
}

TEST_F(TrimFlow, CancelLeavesTheScan) {
  const uint64_t before = fs::file_size(lib_.full / "image.tiff");
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  ASSERT_TRUE(ui_.click("Cancel"));
  EXPECT_FALSE(state().history.pending_trim);
  for (int i = 0; i < 10; ++i) ui_.frame();
  EXPECT_FALSE(state().history.trim_job);
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), before);
}

// Passing the check on the card is not enough: the same conditions are tested again at the click
// on Trim, first for a running scan and then for the roll's own analysis.
TEST_F(TrimFlow, WorkThatStartsAfterTheQuestionIsCheckedAtTrim) {
  const uint64_t before = fs::file_size(lib_.full / "image.tiff");
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  ASSERT_TRUE(state().history.pending_trim);
  // A scan starts while the question is up.
  ScanSlot slot;
  // An engaged active_scan is enough to make the slot count as busy; no scanner is involved.
  slot.active_scan.emplace();
  state().running.scans.push_back(std::move(slot));
  ASSERT_TRUE(ui_.click("Trim"));
  // No waiting here: the refusal comes with the click itself, before any job is made.
  ASSERT_TRUE(state().history.trim_outcome);
  EXPECT_EQ(state().history.trim_outcome->text, "Not while a scan, export or lint is running");
  EXPECT_FALSE(state().history.trim_job);
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), before);
  ASSERT_TRUE(ui_.click("OK"));
  // Meanwhile the card's button is disabled and says why.
  ui_.settle();
  const auto trim = ui_.widgets().find("Trim…");
  ASSERT_TRUE(trim);
  EXPECT_FALSE(trim->enabled);
  EXPECT_EQ(trim->tooltip, "Not while a scan, export or lint is running");
  // The card's button has to be enabled again before the second half can ask its question.
  state().running.scans.clear();

  // The roll's own analysis holds it too.
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  open_library_roll(state(), lib_.full);
  ASSERT_EQ(state().rolls.size(), 1u);
  // The sending end must stay alive until the test ends. An open channel with no message looks
  // like an analysis still running, while dropping the sender would end it.
  auto [tx, rx] = chan::unbounded<JobResult<RollDecisions>>();
  state().rolls.front().analysis_job.rx = std::move(rx);
  ASSERT_TRUE(ui_.click("Trim"));
  ASSERT_TRUE(state().history.trim_outcome);
  EXPECT_EQ(state().history.trim_outcome->text, "Cannot trim this scan now: its analysis is running.");
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), before);
}

// The first click on Trim finds that the record no longer matches the plan, so it puts up a new
// plan and touches nothing. The second click, on the question with the new numbers, does the trim.
TEST_F(TrimFlow, ARecordChangedMeanwhileIsAskedAgain) {
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  // A copy, because the click on Trim replaces the pending plan it is compared with.
  const TrimConfirmation first = *state().history.pending_trim;
  SessionJson changed = lib_.full_record;
  // One frame in place of two: its span is 800 - 960, held at 0, to 1400 + 960 = 2360, and the
  // span round the second frame is gone.
  changed.frames = {frame_at(800, 1400)};
  ASSERT_TRUE(write_session_json(lib_.full, changed).ok());
  const uint64_t before = fs::file_size(lib_.full / "image.tiff");
  ASSERT_TRUE(ui_.click("Trim"));
  ASSERT_TRUE(state().history.pending_trim) << "asked again";
  EXPECT_TRUE(state().history.pending_trim->replanned);
  EXPECT_EQ(state().history.pending_trim->frame_count, 1u);
  EXPECT_NE(state().history.pending_trim->spans, first.spans);
  EXPECT_FALSE(state().history.trim_job);
  EXPECT_EQ(fs::file_size(lib_.full / "image.tiff"), before);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find(trim_explanation(1)));
  ASSERT_TRUE(ui_.click("Trim"));
  ASSERT_TRUE(frames_until([&] { return state().history.trim_outcome.has_value(); }));
  EXPECT_EQ(state().history.trim_outcome->kind, TrimOutcome::Kind::Done);
  EXPECT_LT(fs::file_size(lib_.full / "image.tiff"), before);
}

TEST_F(TrimFlow, AFailedTrimSaysSoAndKeepsTheScan) {
  const std::string before = whole_file(lib_.full / "image.tiff");
  ASSERT_FALSE(before.empty());
  // The trim's own temporary file cannot be made: a folder stands there.
  fs::create_directory(lib_.full / "image.tiff.trim");
  ASSERT_TRUE(click_after(trim_full_title, "Trim…"));
  ASSERT_TRUE(ui_.click("Trim"));
  // The plan itself succeeds, as it only reads the scan. The error comes up in the job when it
  // creates its temporary file, so the outcome has to be waited for.
  ASSERT_TRUE(frames_until([&] { return state().history.trim_outcome.has_value(); }));
  const TrimOutcome& outcome = *state().history.trim_outcome;
  EXPECT_EQ(outcome.kind, TrimOutcome::Kind::Failed);
  EXPECT_TRUE(outcome.text.starts_with("2026-12-01  10:15 - Harbour\n\nTrim failed: File exists")) << outcome.text;
  EXPECT_TRUE(outcome.text.ends_with(". The scan is unchanged.")) << outcome.text;
  EXPECT_EQ(whole_file(lib_.full / "image.tiff"), before);
  // The record may be marked compacted only after the file was really trimmed; a mark left by a
  // failed trim would take the button off the card.
  EXPECT_FALSE(load_session_json(lib_.full)->scan.compacted);
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Trim"));
}

// The test stands in for the trim's thread by holding the sending end of the channel, and drops it
// without sending a result. The frame after that must turn the closed channel into a failure, or
// the progress window would stay up for good.
TEST_F(TrimFlow, ATrimThreadThatEndsWithoutAWordIsAFailure) {
  auto [tx, rx] = chan::unbounded<Result<pipeline::TrimResult>>();
  // Progress counts in thousandths: 400 is shown as 40%.
  state().history.trim_job =
      TrimRun{std::move(rx), std::make_shared<pipeline::TrimProgress>(400), lib_.full, "Harbour roll", false};
  ui_.frame();
  EXPECT_TRUE(state().history.trim_running);
  EXPECT_TRUE(ui_.repaint().deadline().has_value()) << "the progress window repaints by itself";
  ui_.settle();
  EXPECT_TRUE(ui_.widgets().find("Trimming scan"));
  EXPECT_TRUE(ui_.widgets().find("40%"));
  { auto dropped = std::move(tx); }
  // The sender is gone by now, and this single frame has to notice it.
  ui_.frame();
  ASSERT_TRUE(state().history.trim_outcome);
  EXPECT_EQ(state().history.trim_outcome->text,
            "Harbour roll\n\nTrim failed: the trim stopped unexpectedly. The scan is unchanged.");
  EXPECT_FALSE(state().history.trim_running);
}

// The roll's first frame moved towards the leader with Ctrl+Left held, then
// the scan trimmed from its card: every column the frame's box shows after
// the nudge, as far as the roll reaches, lies in a tile the trimmed file
// kept. The roll is 256 rows high, its frames 2,048 columns of the 3:2
// aspect, the first one 2,040 columns from the roll's start, and the trim
// keeps a quarter of the 3:2 pitch, 1,440 columns, beside each frame.
TEST(TrimAfterANudge, KeepsEveryColumnTheNudgedBoxShows) {
  constexpr uint32_t strips = 20;
  constexpr uint32_t columns = strips * 512;
  // The steps move the first frame's left edge from 2040 to 1790, 540 and 40. A margin round the
  // unmoved frame would start at 2040 - 1440 = 600, in the second tile of 512 columns. At 80 steps
  // the box reaches into the first tile, which is kept only if the trim goes by the moved frame.
  for (const int steps : {10, 60, 80}) {
    SCOPED_TRACE(fmt::format("{} steps of 25 columns towards the leader", steps));
    HistoryLibrary lib(fmt::format("trim_after_nudge_{}", steps));
    ostrel::testing::write_history_scan(lib.full / "image.tiff", strips, {{2040, 4088}, {4216, 6264}});
    SessionJson record = lib.full_record;
    record.aspect = AspectSettings{3, 2};
    record.frames = {frame_at(2040, 4088), frame_at(4216, 6264)};
    ASSERT_TRUE(write_session_json(lib.full, record).ok());

    HeadlessUi ui(gui::testing::scannerless_inputs());
    open_library_roll(ui.state(), lib.full);
    ASSERT_EQ(ui.state().rolls.size(), 1u);
    // The selection counts frames from 1: this is the frame that frames.front() gives below.
    ui.state().rolls.front().selected = {1};
    ui.settle();
    // Held: one press, the desktop's repeats, one release.
    InputFeed& keys = ui.input();
    keys.key(GLFW_KEY_LEFT_CONTROL, KeyAction::press, 0);
    keys.key(GLFW_KEY_LEFT, KeyAction::press, GLFW_MOD_CONTROL);
    // The press is the first step, so the repeats start from 1: 10 steps are one press and nine
    // repeats.
    for (int k = 1; k < steps; ++k) keys.key(GLFW_KEY_LEFT, KeyAction::repeat, GLFW_MOD_CONTROL);
    keys.key(GLFW_KEY_LEFT, KeyAction::release, GLFW_MOD_CONTROL);
    keys.key(GLFW_KEY_LEFT_CONTROL, KeyAction::release, GLFW_MOD_CONTROL);
    // The trim plans from the record on disk, so the moved frame has to be handed over before the
    // card's button is clicked.
    ASSERT_TRUE(ui.frames_until_handed_over());
    const RollSession& roll = ui.state().rolls.front();
    // The unmoved centre is (2040 + 4088) / 2 = 3064; 80 steps bring it to 1064.
    ASSERT_FLOAT_EQ(roll.frames.front().center_x, 3064.0f - 25.0f * steps) << "the nudge did not move the frame";
    // Kept as a value of its own: the trim closes the roll on screen and opens it again, so the
    // reference to the roll must not be used after that.
    const FrameBox box = frame_box(roll, roll.frames.front());
    ASSERT_FLOAT_EQ(box.right - box.left, 2048.0f);

    ui.state().history.open = true;
    ui.state().history.slide = 1.0f;
    ASSERT_TRUE(gui::testing::click_after(ui, trim_full_title, "Trim…"));
    ASSERT_TRUE(ui.click("Trim"));
    ASSERT_TRUE(ui.frames_until([&] { return ui.state().history.trim_outcome.has_value(); }));
    ASSERT_EQ(ui.state().history.trim_outcome->kind, TrimOutcome::Kind::Done) << ui.state().history.trim_outcome->text;

    auto trimmed = pipeline::open_scan_file(lib.full / "image.tiff");
    ASSERT_TRUE(trimmed.ok()) << trimmed.error().message;
    const pipeline::ScanLayout& layout = *trimmed->layout;
    // The box can reach past either end of the roll, where there are no tiles to ask about.
    // Holding the left edge at 0 also matters for the conversion, since a negative float has no
    // unsigned value.
    const auto first = static_cast<uint32_t>(std::max(box.left, 0.0f));
    const auto end = static_cast<uint32_t>(std::min(box.right, static_cast<float>(columns)));
    uint32_t lost = 0;
    // An offset of 0 marks a tile the file no longer holds. The break counts a column once,
    // however many of its tile rows are missing.
    for (uint32_t x = first; x < end; ++x)
      for (uint64_t y = 0; y < layout.levels[0].tile_rows; ++y)
        if (layout.tile_offset(0, x / pipeline::TILE_SIZE, y) == 0) {
          ++lost;
          break;
        }
    EXPECT_EQ(lost, 0u) << "columns of the box in dropped tiles, from " << first;
    // The trim did drop what lies far from both frames.
    EXPECT_EQ(layout.tile_offset(0, strips - 1, 0), 0u);
  }
}

}  // namespace
}  // namespace ostrel::gui
