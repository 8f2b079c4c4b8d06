// The Legacy analysis of an open roll: started when frames take the Legacy
// conversion, run on a thread of its own at nice 10, its decisions stored
// with the roll, its errors shown in one line.
#include "gui/roll/legacy_analysis_job.h"

#include "edit_roll.h"
#include "gui/export/export_panel_model.h"
#include "gui/processing/processing_panel.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_open.h"
#include "gui/roll/roll_record.h"
#include "roll_model/record_mapping.h"
#include "legacy/prescan.h"
#include "legacy/roll_analysis.h"
#include "records/legacy_decisions.h"
#include "headless_ui.h"
#include "legacy_roll.h"
#include "roll_jobs.h"
#include "roll_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

using gui::testing::legacy_roll_options;

RollSession open_copy(uint32_t height) { return gui::testing::open_legacy_roll_copy(height); }

// Runs the upkeep until the started job has sent its result; the job asks
// for a repaint right after it sends, which wakes the wait.
void run_analysis(RollSession& roll) {
  // The analysis waits for the film base of the same frames.
  gui::testing::settle_roll_base(roll);
  auto sent = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto state = std::make_shared<RepaintState>([sent, once] { std::call_once(*once, [&] { sent->set_value(); }); });
  const RepaintHandle repaint(state);
  keep_legacy_analysis(roll, repaint, false);
  ASSERT_TRUE(roll.analysis_job.running()) << "the analysis started";
  EXPECT_EQ(roll.analysis_status, "Analysing the roll");
  sent->get_future().wait();
  keep_legacy_analysis(roll, repaint, false);
  EXPECT_FALSE(roll.analysis_job.running());
}

TEST(LegacyAnalysisJob, ChoosingLegacyAnalysesTheRollAndItsFramesTakeTheLook) {
  RollSession roll = open_copy(3840);
  ASSERT_EQ(roll.frames.size(), 4u);
  keep_legacy_analysis(roll, RepaintHandle{}, false);
  EXPECT_FALSE(roll.analysis_job.running()) << "nothing to analyse while every frame takes levels";
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  run_analysis(roll);
  EXPECT_EQ(roll.analysis_status, std::nullopt);
  ASSERT_TRUE(roll.session.legacy);
  EXPECT_EQ(roll.session.legacy->frames.size(), 4u);
  for (const pipeline::FrameSpan& f : roll.frames) {
    legacy::PreviewParams params = frame_preview_params(roll, f.number);
    legacy_preview_params_for_frame(params, roll, true, f.number, Correction{});
    EXPECT_NE(params.legacy.hd_on, legacy::hd_no_legacy) << "frame " << f.number << " has its decisions";
  }
  // Stored with the roll.
  std::ifstream in(roll.folder / "session.json");
  std::stringstream text;
  text << in.rdbuf();
  auto record = read_session_json(text.str());
  ASSERT_TRUE(record.ok());
  ASSERT_TRUE(record.value().legacy);
  EXPECT_EQ(record.value().legacy->frames.size(), 4u);
  // Fitting decisions are not made again.
  keep_legacy_analysis(roll, RepaintHandle{}, false);
  EXPECT_FALSE(roll.analysis_job.running());
  EXPECT_FALSE(roll.analysis_stale);
}

// The text of the record's member "legacy": from its opening brace to the
// matching closing one (empty when the record has none).
std::string legacy_block(const std::string& record) {
  const size_t key = record.find("\"legacy\":");
  if (key == std::string::npos) return {};
  const size_t open = record.find('{', key);
  if (open == std::string::npos) return {};
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < record.size(); ++i) {
    const char c = record[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return record.substr(open, i - open + 1);
    }
  }
  return {};
}

std::string written_record(const RollSession& roll) {
  std::ifstream in(roll.folder / "session.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LegacyAnalysisJob, TheRecordKeepsTheDecisionsBlockAsTheRecordWriterWritesIt) {
  RollSession roll = open_copy(3840);
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  run_analysis(roll);
  ASSERT_EQ(roll.analysis_status, std::nullopt);
  const std::string first = written_record(roll);
  auto read = read_session_json(first);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read.value().legacy);
  ASSERT_EQ(read.value().legacy->frames.size(), 4u);
  // The block as the record's own writer writes these decisions.
  SessionJson alone;
  alone.legacy = read.value().legacy;
  const std::string block = legacy_block(first);
  ASSERT_FALSE(block.empty()) << first;
  EXPECT_EQ(block, legacy_block(session_json_text(alone)));
  // An edit of something else and a save leave it as it was, byte for byte.
  roll.frame_names[roll.frames.front().number] = "Harbour";
  ASSERT_TRUE(save_roll_session(roll).ok());
  const std::string renamed = written_record(roll);
  ASSERT_NE(renamed, first) << "the name was written";
  EXPECT_EQ(legacy_block(renamed), block);
  // So does reading the record back, as opening the roll does, and saving.
  roll.session = read_session_json(renamed).value();
  apply_roll_record(roll, ExifDefaults{});
  ASSERT_TRUE(save_roll_session(roll).ok());
  EXPECT_EQ(legacy_block(written_record(roll)), block);
}

TEST(LegacyAnalysisJob, ARollOfTheWrongHeightSaysSo) {
  RollSession roll = open_copy(1000);
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  run_analysis(roll);
  EXPECT_EQ(roll.analysis_status,
            "Analysis failed: the Legacy conversion is set up for rolls 3840 px high, and this one is 1000");
  EXPECT_FALSE(roll.session.legacy);
  keep_legacy_analysis(roll, RepaintHandle{}, false);
  EXPECT_FALSE(roll.analysis_job.running()) << "a failed analysis is not retried for the same frames";
}

TEST(LegacyAnalysisJob, ACutScanFileFailsInOneLine) {
  RollSession roll = open_copy(3840);
  // A scan file cut short: its tiles lie past its end.
  const fs::path image = roll.folder / "image.tiff";
  fs::remove(image);  // the link, not the shared roll
  fs::copy_file(ostrel::testing::make_test_roll(legacy_roll_options(3840)).value().folder / "image.tiff", image);
  auto opened = open_roll_scan_file(roll.folder);
  ASSERT_TRUE(opened.ok());
  roll.scan = opened.value();
  fs::resize_file(image, roll.scan->layout->data_start + 4096);
  ASSERT_TRUE(apply_conversion_choice(roll, 1).ok());
  run_analysis(roll);
  ASSERT_TRUE(roll.analysis_status);
  const std::string& line = *roll.analysis_status;
  EXPECT_EQ(line.rfind("Analysis failed: short read of tile (", 0), 0u) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_FALSE(roll.session.legacy);
}

int nice_of_this_thread() {
  const auto tid = static_cast<long>(syscall(SYS_gettid));
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis start at field 3.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int n = 3; n <= 19; ++n) rest >> field;
  return std::stoi(field);
}

TEST(LegacyAnalysisJob, TheJobRunsAtNiceTen) {
  RollSession roll = open_copy(1000);
  RollAnalysisJob job;
  job.scan = *roll.scan;
  job.frames = roll.frames;
  job.tables = legacy::shared_legacy_tables();
  job.scan_width = roll.roll_length->load();
  const int caller = nice_of_this_thread();
  int after = -1;
  std::thread t([&] {
    (void)prescan_tone_job_thread(job);
    after = nice_of_this_thread();
  });
  t.join();
  EXPECT_EQ(after, 10);
  EXPECT_EQ(nice_of_this_thread(), caller) << "the calling thread keeps its priority";
}

// The job reads the prescan straight into density codes on the pool's
// workers and analyses them on its own thread; the decisions are those of
// the prescan's picture made first and analysed after, with the roll's
// measured base and with the Zero anchor alone.
TEST(LegacyAnalysisJob, TheJobDecidesAsThePrescanAndTheAnalysisRunApart) {
  const RollSession roll = open_copy(3840);
  const legacy::LegacyTables* tables = legacy::shared_legacy_tables();
  ASSERT_NE(tables, nullptr);
  const std::optional<std::array<double, 3>> bases[] = {std::array<double, 3>{52000.0, 47500.0, 43000.0},
                                                        std::nullopt};
  for (const auto& roll_base : bases) {
    SCOPED_TRACE(roll_base ? "roll base" : "zero anchor");
    RollAnalysisJob job;
    job.scan = *roll.scan;
    job.frames = roll.frames;
    job.tables = tables;
    job.gains = {tables->velket_gains[0], tables->velket_gains[1], tables->velket_gains[2]};
    job.scan_width = roll.roll_length->load();
    job.anchors.roll_base = roll_base;
    job.anchors.zero_anchor = legacy::legacy_zero_anchor(roll.session.scan.pedestal);
    std::optional<Result<RollDecisions>> by_job;
    std::thread([&] { by_job.emplace(prescan_tone_job_thread(job)); }).join();
    ASSERT_TRUE(by_job->ok()) << by_job->error().chain();

    const auto prescan = legacy::legacy_prescan_roll(job.scan, job.scan_width, job.frames);
    ASSERT_TRUE(prescan.ok()) << prescan.error().chain();
    const auto apart =
        legacy::analyse_legacy_roll(*prescan, job.anchors.roll_base, job.anchors.zero_anchor, job.gains, *tables);
    ASSERT_TRUE(apart.ok()) << apart.error().chain();
    ASSERT_EQ(apart->frames.size(), roll.frames.size());
    EXPECT_EQ(roll_decisions_to_pretty_json(by_job->value()), roll_decisions_to_pretty_json(*apart));
  }
}

TEST(LegacyAnalysisJob, CompleteFramesAndTheirFit) {
  std::vector<pipeline::FrameSpan> frames = {
      {500, 100, 900, 1, true}, {1500, 1100, 1900, 2, true}, {2500, 2100, 2900, 0, true}, {3500, 3100, 3900, 3, true}};
  const CompleteFrames c = complete_frames(frames, 3000);
  ASSERT_EQ(c.frames.size(), 2u) << "frame 0 and the frame past the width are left out";
  EXPECT_EQ(c.key, (std::array<uint64_t, 3>{2, 3000, 1200}));

  RollDecisions d;
  d.schema = std::string(legacy_decisions_schema);
  d.frames.resize(2);
  d.frames[0].x0 = 4;   // round(100 x 0.038125) = 4
  d.frames[1].x0 = 46;  // round(1100 x 0.038125) = 42: 4 away
  EXPECT_TRUE(decisions_fit(d, c.frames));
  d.frames[1].x0 = 47;
  EXPECT_FALSE(decisions_fit(d, c.frames)) << "5 away";
  d.frames[1].x0 = 42;
  d.schema = "ostrel-legacy/1";
  EXPECT_FALSE(decisions_fit(d, c.frames));
  d.schema = std::string(legacy_decisions_schema);
  d.frames.pop_back();
  EXPECT_FALSE(decisions_fit(d, c.frames)) << "one decision too few";
}

// A photographer who picks Legacy and exports straight away gets the Legacy
// look in the files, not the plain look the frames show until the roll's
// analysis is done: the export waits for the analysis, and says so.
TEST(LegacyAnalysisJob, AnExportWaitsForTheAnalysisOfItsLegacyFrames) {
  RollSession opened = open_copy(3840);
  ASSERT_EQ(opened.frames.size(), 4u);
  ASSERT_TRUE(apply_conversion_choice(opened, 1).ok());
  gui::testing::settle_roll_base(opened);
  // A detection still running holds the analysis back, as at a scan's end.
  opened.frame_detection_running->store(true);
  const fs::path out = fs::path(OSTREL_TEST_OUT) / "legacy_rolls" / "export_waits_out";
  fs::remove_all(out);
  fs::create_directories(out);
  ostrel::testing::remove_after_passing(out);
  opened.out_dir = out.string();
  for (const pipeline::FrameSpan& f : opened.frames) opened.selected.insert(f.number);

  gui::testing::HeadlessUi ui(gui::testing::scannerless_inputs());
  ui.state().rolls.push_back(std::move(opened));
  ui.state().current_roll = 1;
  ui.state().main_tab = MainTab::Export;
  RollSession& roll = ui.state().rolls.front();
  ui.settle();
  EXPECT_TRUE(legacy_analysis_pending(roll, {0, 1, 2, 3}));
  for (const char* button : {"Export 4 selected", "Export contact sheet"}) {
    const auto w = ui.widgets().find(button);
    ASSERT_TRUE(w) << button;
    EXPECT_FALSE(w->enabled) << button << " is offered before the analysis";
    ui.click(button);
  }
  EXPECT_TRUE(ui.widgets().find(export_waits_for_analysis_text)) << "the tab says what the export waits for";
  EXPECT_FALSE(roll.export_running->load()) << "an export started before the analysis";
  EXPECT_TRUE(fs::is_empty(out)) << "files were written before the analysis";

  // The detection ends: the analysis runs, and the export is offered.
  roll.frame_detection_running->store(false);
  (void)ui.frames_until([&] { return !legacy_analysis_pending(roll, {0, 1, 2, 3}); }, std::chrono::minutes(2));
  ASSERT_TRUE(roll.session.legacy) << "the analysis never ended";
  ui.settle();
  EXPECT_FALSE(ui.widgets().find(export_waits_for_analysis_text));
  const auto w = ui.widgets().find("Export 4 selected");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->enabled);
  // Only frames that take Legacy wait: the same roll in levels does not.
  for (const pipeline::FrameSpan& f : roll.frames) roll.frame_methods[f.number] = ColourMethod::levels;
  roll.roll_method = ColourMethod::levels;
  roll.analysis_stale = true;
  EXPECT_FALSE(legacy_analysis_pending(roll, {0, 1, 2, 3}));
  roll.frame_methods[roll.frames[2].number] = ColourMethod::legacy;
  EXPECT_TRUE(legacy_analysis_pending(roll, {2}));
  EXPECT_FALSE(legacy_analysis_pending(roll, {0, 1, 3}));
  EXPECT_FALSE(legacy_analysis_pending(roll, {}));
}

}  // namespace
}  // namespace ostrel::gui
