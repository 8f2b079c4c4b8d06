// The automatic feed, against the stand-in worker: what reaches the worker
// for each job, the log lines, the run's outcome and what is left behind.
#include "dust_fixture.h"

#include "base/chan.h"
#include "records/binary_records.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::defects {
namespace {

using ostrel::testing::dust_test_folder;
using ostrel::testing::FakeWorker;
using ostrel::testing::LogCapture;
using ostrel::testing::make_synthetic_scan;
using ostrel::testing::received;
using ostrel::testing::ScopedEnv;

struct Outcome {
  // Stays idle, with stats null, when the run could not be started.
  DustWorkerState state = DustWorkerState::idle;
  // Shared with the run, so the counts can still be read after run_feed has let the run go.
  std::shared_ptr<DustFeedStats> stats;
  // Read after finish() has returned, so it shows that the flag was set and stayed set. That it is
  // set while the worker still runs is checked by FinalisingIsSetBeforeTheWaitForTheWorker.
  bool finalising_before_end = false;
};

// Sends the jobs, closes the channel and waits for the run.
Outcome run_feed(const ostrel::testing::SyntheticScan& scan, const std::vector<DustJob>& jobs,
                 DustFeedLimits limits = {}) {
  auto [tx, rx] = chan::unbounded<DustJob>();
  auto run = start_dust_detection(scan.folder, scan.file, std::move(rx), limits);
  EXPECT_TRUE(run.has_value());
  if (!run) return {};
  // No job has been sent and the channel is still open, so the state must be running from the
  // moment the run is handed back.
  EXPECT_EQ(load_state(*run->state), DustWorkerState::running);
  for (const DustJob& j : jobs) tx.send(j);
  // Dropping the sender closes the channel, which is what leads the feed to send end-of-stream. It
  // has to come before finish(), which would otherwise wait for a run that still expects jobs.
  tx = {};
  run->finish();
  return {load_state(*run->state), run->stats, run->stats->finalising.load()};
}

DustJob job(uint32_t start, uint32_t end) { return DustJob{start, end, legacy::PreviewParams{}}; }

// Jobs of `step` columns one after the other up to `width`.
std::vector<DustJob> jobs_across(uint32_t width, uint32_t step) {
  std::vector<DustJob> jobs;
  // The last job reaches past width unless step divides it. A width of 8192 gives eight jobs at a
  // step of 1024 and four at 2048.
  for (uint32_t s = 0; s < width; s += step) jobs.push_back(job(s, s + step));
  return jobs;
}

TEST(DustFeed, AJobSendsWholeFramesThenOneMessageWhoseWatermarkCoversThem) {
  FakeWorker fake;
  // Set before the run starts, because the worker takes its environment when it is spawned.
  ScopedEnv env("FAKE_LINT_DUMP", "1");
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 1024, 4096);
  // 1100 columns touch three tiles of 512, so the job is widened to 1536. The frames start at 0,
  // 512 and 1024, and both the watermark and the interval end at 1536 rather than 1100.
  const Outcome out = run_feed(scan, {job(0, 1100)});
  EXPECT_EQ(out.state, DustWorkerState::finished);

  const auto got = received(scan.folder);
  EXPECT_EQ(got["height"], 1024);
  ASSERT_EQ(got["frames"].size(), 3u) << got.dump();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got["frames"][i]["x"], 512 * i);
    EXPECT_EQ(got["frames"][i]["width"], 512);
  }
  ASSERT_EQ(got["messages"].size(), 1u);
  EXPECT_EQ(got["messages"][0]["watermark"], 1536);
  EXPECT_EQ(got["messages"][0]["intervals"], nlohmann::json::parse("[[0, 1536]]"));
  EXPECT_TRUE(got["end_of_stream"]);

  // The pixels: every frame as the reference render makes it, truncated.
  const std::string dumped = ostrel::testing::file_text(scan.folder / "frames.raw");
  ASSERT_EQ(dumped.size(), size_t{3} * 1024 * 512 * 3);
  for (uint32_t c = 0; c < 3; ++c) {
    // The dump holds the frames back to back, 1024 * 512 * 3 = 1,572,864 bytes each, so frame c
    // starts at c times that size.
    const auto want = ostrel::testing::expected_frame(c, 1024, legacy::PreviewParams{});
    EXPECT_EQ(0, std::memcmp(dumped.data() + c * want.size(), want.data(), want.size())) << "frame " << c;
  }

  EXPECT_EQ(out.stats->frames_total.load(), 3u);
  EXPECT_EQ(out.stats->frames_last_job.load(), 3u);
  EXPECT_TRUE(out.finalising_before_end);
  // The timings differ from run to run, so only the text around them is matched. The idle time is
  // the exception: before the first job it must read 0 ms.
  const auto lines = log.matching("[dust] job #1 [0..1536) → 3 col(s) fed in ");
  ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(log.messages(), "\n"));
  EXPECT_NE(lines[0].find(" ms (read+convert "), std::string::npos);
  EXPECT_NE(lines[0].find(" ms, blocked on worker "), std::string::npos);
  EXPECT_NE(lines[0].find(" ms; idle before job 0 ms) t+"), std::string::npos);
  EXPECT_EQ(log.matching("[dust] job channel closed after 1 job(s); sending end-of-stream and waiting for the "
                         "worker to finalise")
                .size(),
            1u);
  EXPECT_EQ(log.matching("[dust] worker finished cleanly (finalise wait ").size(), 1u);
  EXPECT_EQ(log.matching(fmt::format("[dust] spawning worker: {} __lint-worker --stream --out-dir {} --model "
                                     "dust,scratches",
                                     FAKE_LINT_WORKER, scan.folder.string()))
                .size(),
            1u);
}

TEST(DustFeed, FinalisingIsSetBeforeTheWaitForTheWorker) {
  FakeWorker fake;
  const auto folder = dust_test_folder();
  // The folder has just been made anew, so the release file cannot be there from an earlier run
  // and let the worker go too soon.
  const auto release = folder / "release";
  ScopedEnv env("FAKE_LINT_HOLD_UNTIL", release.string());
  const auto scan = make_synthetic_scan(folder, 512, 2048);
  auto [tx, rx] = chan::unbounded<DustJob>();
  auto run = start_dust_detection(scan.folder, scan.file, std::move(rx));
  ASSERT_TRUE(run);
  tx.send(job(0, 1024));
  tx = {};
  // The worker is held back, so the run cannot end and the flag can be seen while the state is
  // still running. The poll gives up after 60,000 waits of 10 ms, ten minutes, instead of hanging.
  for (int i = 0; i < 60'000 && !run->stats->finalising.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(run->stats->finalising.load());
  EXPECT_EQ(load_state(*run->state), DustWorkerState::running);
  EXPECT_EQ(run->stats->frames_total.load(), 2u);
  // Creating the file lets the worker finish. Calling finish() first would wait on a worker that
  // is still held.
  std::ofstream(release).put('1');
  run->finish();
  EXPECT_EQ(load_state(*run->state), DustWorkerState::finished);
}

TEST(DustFeed, DegenerateJobsAreSkippedWithoutAJobNumber) {
  FakeWorker fake;
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 4096);
  // 1023 columns are too few while 1024 are enough. The third job is reversed: its unsigned end -
  // start would wrap to 4294966272, so a check of the width alone would let it through.
  const Outcome out = run_feed(scan, {job(0, 1023), job(1024, 1024), job(2048, 1024), job(1024, 2048)});
  EXPECT_EQ(out.state, DustWorkerState::finished);
  for (const char* line :
       {"[dust] skipping degenerate lint slab [0..1023)", "[dust] skipping degenerate lint slab [1024..1024)",
        "[dust] skipping degenerate lint slab [2048..1024)"}) {
    EXPECT_TRUE(ostrel::testing::has_line(log, log::Level::warn, line)) << line;
  }
  // The one fed job is the first.
  EXPECT_EQ(log.matching("[dust] job #1 [1024..2048) → 2 col(s)").size(), 1u);
  EXPECT_TRUE(log.matching("[dust] job #2").empty());
  const auto got = received(scan.folder);
  EXPECT_EQ(got["frames"].size(), 2u);
  EXPECT_EQ(out.stats->frames_total.load(), 2u);
}

TEST(DustFeed, AnUnreadableTileColumnCutsTheJobAndTheNextIsFed) {
  FakeWorker fake;
  struct Case {
    const char* name;
    // Tile columns whose tiles are never written to the scan.
    std::set<uint32_t> unwritten;
    // A tile column whose first tile is placed half a tile before the end of the data, so only
    // half of it can be read.
    std::optional<uint32_t> short_column;
  };
  for (const Case& c : {Case{"not yet written", {1}, std::nullopt}, Case{"short read", {}, 1u}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto scan = make_synthetic_scan(dust_test_folder() / (c.short_column ? "short" : "unwritten"), 1024, 4096,
                                          c.unwritten, c.short_column);
    // The first job loses tile column 1, and column 2 is not sent either, although it could be
    // read. That leaves one frame at 0, and the second job adds those at 2048 and 2560: three in
    // total, two of them from the last job.
    const Outcome out = run_feed(scan, {job(0, 1100), job(2048, 3072)});
    EXPECT_EQ(out.state, DustWorkerState::finished);
    const auto warns = log.matching("[dust] tile column 1 unreadable; frame [0..1100) truncated");
    EXPECT_EQ(warns.size(), 1u);
    const auto got = received(scan.folder);
    ASSERT_EQ(got["frames"].size(), 3u) << got.dump();
    EXPECT_EQ(got["frames"][0]["x"], 0);
    EXPECT_EQ(got["frames"][1]["x"], 2048);
    EXPECT_EQ(got["frames"][2]["x"], 2560);
    ASSERT_EQ(got["messages"].size(), 2u);
    EXPECT_EQ(got["messages"][0]["intervals"], nlohmann::json::parse("[[0, 512]]"));
    // The watermark moves on to the end the job asked for, 1100, although only [0, 512) was sent.
    // The interval list is what tells which columns really arrived.
    EXPECT_EQ(got["messages"][0]["watermark"], 1100);
    EXPECT_EQ(got["messages"][1]["intervals"], nlohmann::json::parse("[[2048, 3072]]"));
    EXPECT_EQ(log.matching("[dust] job #1 [0..512) → 1 col(s)").size(), 1u);
    EXPECT_EQ(out.stats->frames_total.load(), 3u);
    EXPECT_EQ(out.stats->frames_last_job.load(), 2u);
  }
}

TEST(DustFeed, RowsBelowTheRollAreNotSent) {
  // 1000 rows: the second tile row reaches 24 rows past the roll.
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_DUMP", "1");
  const auto scan = make_synthetic_scan(dust_test_folder(), 1000, 2048);
  const Outcome out = run_feed(scan, {job(0, 1024)});
  EXPECT_EQ(out.state, DustWorkerState::finished);
  const auto got = received(scan.folder);
  EXPECT_EQ(got["height"], 1000);
  EXPECT_FALSE(got.contains("error")) << got.dump();
  const std::string dumped = ostrel::testing::file_text(scan.folder / "frames.raw");
  ASSERT_EQ(dumped.size(), size_t{2} * 1000 * 512 * 3);
  // Looking at the second frame also proves that the first stopped after 1000 rows: the 24 rows of
  // padding would shift it by 24 * 512 * 3 = 36,864 bytes.
  const auto want = ostrel::testing::expected_frame(1, 1000, legacy::PreviewParams{});
  EXPECT_EQ(0, std::memcmp(dumped.data() + want.size(), want.data(), want.size()));
}

TEST(DustFeed, MonochromeIsTheInvertedBlackAndWhiteProcesses) {
  struct Case {
    uint8_t process;
    bool invert;
    bool mono;
  };
  // Both conditions are needed: processes 1 and 3 count only when inverted, and inverting 0 or 2
  // is not enough.
  for (const Case& c : {Case{0, true, false}, Case{1, true, true}, Case{2, true, false}, Case{3, true, true},
                        Case{1, false, false}, Case{3, false, false}}) {
    legacy::PreviewParams p;
    p.process = c.process;
    p.invert = c.invert;
    EXPECT_EQ(dust_monochrome(p), c.mono) << int(c.process) << " " << c.invert;
  }
}

TEST(DustFeed, ValuesBecomeBytesByTruncation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    uint8_t byte;
  };
  // 0.9999 * 255 is about 254.97 and 0.5 * 255 is 127.5, so rounding would give 255 and 128.
  // Values above 1 are held at 255, and negatives and NaN become 0. The row for 1/255 guards the
  // float product, which must not fall just below 1 and truncate to 0.
  for (const Case& c : {Case{1.0f, 255}, Case{0.9999f, 254}, Case{2.5f, 255}, Case{0.5f, 127}, Case{0.0f, 0},
                        Case{-0.2f, 0}, Case{nan, 0}, Case{1.0f / 255.0f, 1}, Case{0.99f / 255.0f, 0}}) {
    EXPECT_EQ(dust_byte(c.v), c.byte) << c.v;
  }
}

TEST(DustFeed, JobsForFrameSpansAreWholeTilesClippedToWhatIsWritten) {
  struct Case {
    uint32_t start, end, written;
    std::optional<std::pair<uint32_t, uint32_t>> job;
  };
  // The start goes down and the end up to a multiple of 512, so 100..1100 becomes 0..1536. The end
  // is then cut to the columns written, 1200 in the second row, even inside a tile. In the last
  // row the span starts beyond the 2048 columns written, so there is no job.
  for (const Case& c : {Case{100, 1100, 4096, std::pair{0u, 1536u}}, Case{100, 1100, 1200, std::pair{0u, 1200u}},
                        Case{1024, 2100, 8192, std::pair{1024u, 2560u}}, Case{3000, 3100, 2048, std::nullopt}}) {
    const auto j = dust_job_for_span(c.start, c.end, c.written, {});
    // An assertion that stops the test, since the lines after it read both optionals.
    ASSERT_EQ(j.has_value(), c.job.has_value()) << c.start;
    if (j) EXPECT_EQ(std::pair(j->start, j->end), *c.job);
  }
}

struct ExitCase {
  const char* name;
  // Text rather than a number, because it is passed on as an environment variable.
  const char* exit_code;
  DustWorkerState state;
  const char* warn;  // none: the clean line
};

TEST(DustFeed, TheWorkersExitDecidesTheState) {
  FakeWorker fake;
  // Exit code 3 is kept apart from other failures and becomes unsupported. In these cases the
  // worker takes its whole input before it exits, hence "broken pipe: false".
  for (const ExitCase& c : {ExitCase{"clean", "0", DustWorkerState::finished, nullptr},
                            ExitCase{"unusable", "3", DustWorkerState::unsupported,
                                     "[dust] worker exited with exit status: 3 (broken pipe: false)"},
                            ExitCase{"failed", "1", DustWorkerState::failed,
                                     "[dust] worker exited with exit status: 1 (broken pipe: false)"}}) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("FAKE_LINT_EXIT", c.exit_code);
    LogCapture log;
    const auto scan = make_synthetic_scan(dust_test_folder() / c.name, 512, 2048);
    const Outcome out = run_feed(scan, {job(0, 1024)});
    EXPECT_EQ(out.state, c.state);
    if (c.warn) {
      EXPECT_EQ(log.matching(c.warn).size(), 1u);
      EXPECT_TRUE(log.matching("[dust] worker finished cleanly").empty());
    } else {
      EXPECT_EQ(log.matching("[dust] worker finished cleanly").size(), 1u);
    }
    // However the worker ended, the driver must have collected its exit status, or a zombie would
    // remain.
    ostrel::testing::expect_worker_reaped(log);
  }
}

TEST(DustFeed, AWorkerThatDiesMidRollFailsTheRunAndLaterJobsAreDropped) {
  FakeWorker fake;
  // Dies after the first job's two frames and its message.
  ScopedEnv env("FAKE_LINT_ABORT_AFTER", "3");
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 8192);
  // Eight jobs of two frames each, more than the worker lives to read.
  const Outcome out = run_feed(scan, jobs_across(8192, 1024));
  EXPECT_EQ(out.state, DustWorkerState::failed);
  EXPECT_EQ(log.matching("(broken pipe: true)").size(), 1u);
  EXPECT_EQ(log.matching("[dust] worker exited with signal: 6 (SIGABRT) (broken pipe: true)").size(), 1u);
  // The pipe broke during some job; every job after it is dropped without
  // a line, so fewer than all eight are numbered.
  const size_t numbered = log.matching("[dust] job #").size();
  EXPECT_GE(numbered, 1u);
  EXPECT_LT(numbered, 8u);
  // Job numbers have no gaps, so with n numbered lines there is no job n + 1.
  EXPECT_TRUE(log.matching(fmt::format("[dust] job #{} ", numbered + 1)).empty());
  EXPECT_EQ(log.matching("[dust] worker pipe closed early; detection incomplete").size(), 1u);
  // Each numbered job before the last was fed whole, two frames apiece; the last may have been cut
  // off by the broken pipe. With three numbered jobs and one frame in the last, the total is 2 * 2
  // + 1 = 5.
  EXPECT_EQ(out.stats->frames_total.load(), 2u * (numbered - 1) + out.stats->frames_last_job.load());
  ostrel::testing::expect_worker_reaped(log);
}

TEST(DustFeed, AWorkerThatStopsReadingIsStoppedAfterTheLimit) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_STALL_AFTER", "1");
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 1024, 8192);
  // One frame is 1024 * 512 * 3 = 1,572,864 bytes, far more than a Linux pipe holds by default, so
  // the feed blocks in its write once the worker stops reading. The limit of two seconds keeps the
  // test short.
  const Outcome out = run_feed(scan, jobs_across(8192, 2048), DustFeedLimits{std::chrono::seconds(2)});
  EXPECT_EQ(out.state, DustWorkerState::failed);
  EXPECT_TRUE(ostrel::testing::has_line(log, log::Level::warn,
                                        "[dust] the detection worker made no progress for 2 s; it was stopped"));
  // The worker ends by the driver's own SIGKILL, yet the line still reports a broken pipe, because
  // the feed could not deliver its data.
  EXPECT_EQ(log.matching("[dust] worker exited with signal: 9 (SIGKILL) (broken pipe: true)").size(), 1u);
  ostrel::testing::expect_worker_reaped(log);
}

TEST(DustFeed, WorkerLinesReachTheLogWhateverTheirBytes) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_NOISE", "1");
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 2048);
  const Outcome out = run_feed(scan, {job(0, 1024)});
  EXPECT_EQ(out.state, DustWorkerState::finished);
  const auto lines = log.lines();
  // Message, target and level must agree in one and the same record.
  auto has = [&](const std::string& m) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
      return l.message == m && l.target == "ostrel::dust" && l.level == log::Level::info;
    });
  };
  // Each byte that is not valid UTF-8 arrives as U+FFFD, written here as EF BF BD. The next check
  // has an overlong line cut to relay_line_max_bytes and marked with an ellipsis, and the last two
  // show that the relay carries on after both.
  EXPECT_TRUE(has("    [linter-worker] bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"));
  EXPECT_TRUE(has("    " + std::string(relay_line_max_bytes, 'x') + "…"));
  EXPECT_TRUE(has("    [linter-worker] still here"));
  EXPECT_TRUE(has("    [linter-worker] end-of-stream received — finalising"));
}

TEST(DustFeed, TheWorkerHoldsOnlyItsStandardStreamsAndRunsAtNiceTen) {
  FakeWorker fake;
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 2048);
  // A descriptor of the test's own, not close-on-exec, that must not pass.
  UniqueFd leak(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(leak.valid());
  const Outcome out = run_feed(scan, {job(0, 1024)});
  EXPECT_EQ(out.state, DustWorkerState::finished);
  const auto got = received(scan.folder);
  EXPECT_EQ(got["fds"], nlohmann::json::parse("[0, 1, 2]"));
  // If the tests themselves already run at a nicer level than 10, the worker keeps that level,
  // since an ordinary process cannot lower its nice value.
  EXPECT_EQ(got["nice"], std::max(10, getpriority(PRIO_PROCESS, 0)));
  // FakeWorker makes this process ignore SIGPIPE, and an ignored signal stays ignored across exec,
  // so the driver has to restore the default for the child.
  EXPECT_EQ(got["sigpipe_default"], true);
  EXPECT_EQ(got["argv"], nlohmann::json({"__lint-worker", "--stream", "--out-dir", scan.folder.string(), "--model",
                                         "dust,scratches"}));
}

TEST(DustFeed, ATruncatedHeatMapLeftByTheWorkerReadsAsNoMap) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_TRUNCATED_MAP", "1");
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 2048);
  EXPECT_EQ(run_feed(scan, {job(0, 1024)}).state, DustWorkerState::finished);
  // Started only after the run, so the warning found below comes from reading the map and not from
  // the feed.
  LogCapture log;
  const auto map =
      records::read_heatmap_window(scan.folder / "heatmap_dust.raw", 0, 128, records::LARGEST_SCAN, "ostrel::dust");
  EXPECT_FALSE(map.has_value());
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
    return l.level == log::Level::warn && l.message.find("heatmap_dust.raw") != std::string::npos;
  }));
}

TEST(DustFeed, AWorkerThatCannotStartGivesNoRun) {
  FakeWorker fake;
  // Must follow the FakeWorker, whose constructor sets the program too; its destructor clears this
  // path again.
  defects::set_lint_worker_program("/nonexistent/ostrel");
  LogCapture log;
  const auto scan = make_synthetic_scan(dust_test_folder(), 512, 2048);
  auto [tx, rx] = chan::unbounded<DustJob>();
  // The failure shows at once as an empty result, so the caller has no run to wait for.
  EXPECT_FALSE(start_dust_detection(scan.folder, scan.file, std::move(rx)).has_value());
  // The match stops at the colon because the text after it gives the cause, whose wording this
  // test leaves open.
  EXPECT_EQ(log.matching("[dust] failed to spawn worker /nonexistent/ostrel: cannot run /nonexistent/ostrel: ").size(),
            1u);
}

}  // namespace
}  // namespace ostrel::defects
