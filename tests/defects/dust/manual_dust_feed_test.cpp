// Running detection again over chosen frames: which chunks reach a
// patch-mode worker, the progress and the outcome.
#include "dust_fixture.h"

#include "defects/manual_dust_feed.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ostrel::defects {
namespace {

using ostrel::testing::dust_test_folder;
using ostrel::testing::FakeWorker;
using ostrel::testing::LogCapture;
using ostrel::testing::received;
using ostrel::testing::ScopedEnv;
using Intervals = std::vector<std::pair<uint32_t, uint32_t>>;

constexpr uint32_t rows = 64;

// Chunk k filled with the byte k + 1, 512 columns (or `narrow` columns for
// the chunks named in it); none from chunk `dry_from` on.
struct ChunkLog {
  // Guards the list, because the source can be called from the feed's thread while the test's
  // thread goes on.
  std::mutex mutex;
  std::vector<uint32_t> asked;
};

DustChunkSource test_source(std::shared_ptr<ChunkLog> log, std::optional<uint32_t> dry_from = std::nullopt,
                            std::map<uint32_t, uint32_t> narrow = {}) {
  // Captures by value: the source is handed to the feed and called after this function has
  // returned, and the shared pointer keeps the log alive as long.
  return [=](uint32_t k) -> std::optional<std::vector<unsigned char>> {
    {
      std::lock_guard lock(log->mutex);
      log->asked.push_back(k);
    }
    // The request was logged above, so a chunk that is refused counts as asked for too.
    if (dry_from && k >= *dry_from) return std::nullopt;
    const uint32_t width = narrow.count(k) ? narrow.at(k) : 512;
    // Three bytes a pixel: a full chunk is 64 × 512 × 3 = 98,304 bytes. Starting from size_t keeps
    // the product out of 32-bit arithmetic.
    return std::vector<unsigned char>(size_t{rows} * width * 3, static_cast<unsigned char>(k + 1));
  };
}

struct ManualOutcome {
  DustWorkerState state;
  nlohmann::json got;
  uint32_t progress;
};

ManualOutcome run_manual(const std::filesystem::path& folder, Intervals intervals, DustChunkSource source,
                         uint32_t roll_width = 4096, std::function<void()> repaint = {}) {
  std::filesystem::create_directories(folder);
  auto run =
      start_manual_dust_feed(folder, roll_width, rows, std::move(intervals), std::move(source), std::move(repaint));
  // ASSERT_TRUE cannot be used in a function that returns a value, hence the check followed by an
  // early return with an empty outcome.
  EXPECT_TRUE(run.has_value());
  if (!run) return {};
  // State, record and progress are read only after finish, when the worker has ended and they no
  // longer change.
  run->finish();
  return {load_state(*run->state), received(folder), run->progress->load()};
}

// Both ends of an interval are rounded down to a multiple of 512. From 1000 to 2100 becomes 512 to
// 2048, three chunks; from 600 to 1000 becomes 512 to 512, so nothing is sent and the run still
// counts as finished.
TEST(ManualDustFeed, WholeChunksOfEachIntervalAreFed) {
  FakeWorker fake;
  struct Case {
    const char* name;
    Intervals intervals;
    std::vector<uint32_t> xs;
    const char* messages;
  };
  for (const Case& c :
       {Case{"inside", {{1000, 1500}}, {512}, R"([{"watermark":1024,"intervals":[[512,1024]]}])"},
        Case{"across", {{1000, 2100}}, {512, 1024, 1536}, R"([{"watermark":2048,"intervals":[[512,2048]]}])"},
        Case{"within one chunk", {{600, 1000}}, {}, "[]"},
        Case{"two",
             {{0, 1024}, {2048, 2600}},
             {0, 512, 2048},
             R"([{"watermark":1024,"intervals":[[0,1024]]},)"
             R"({"watermark":2560,"intervals":[[2048,2560]]}])"}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto folder = dust_test_folder() / c.name;
    const auto chunks = std::make_shared<ChunkLog>();
    const ManualOutcome out = run_manual(folder, c.intervals, test_source(chunks));
    EXPECT_EQ(out.state, DustWorkerState::finished);
    EXPECT_EQ(out.progress, 1000u);
    // Stops the test on a wrong count, because the loop below indexes the frames without a bounds
    // check.
    ASSERT_EQ(out.got["frames"].size(), c.xs.size()) << out.got.dump();
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_EQ(out.got["frames"][i]["x"], c.xs[i]);
      EXPECT_EQ(out.got["frames"][i]["width"], 512);
    }
    // One message per interval that had chunks, with the rounded end as its watermark: 2600 gives
    // 2560.
    EXPECT_EQ(out.got["messages"], nlohmann::json::parse(c.messages));
    EXPECT_EQ(out.got["height"], rows);
    EXPECT_TRUE(out.got["end_of_stream"]);
    // The value after "--patch" is the width of the whole roll, here the default 4096 of
    // run_manual, and not the width of the intervals.
    EXPECT_EQ(out.got["argv"], nlohmann::json({"__lint-worker", "--stream", "--out-dir", folder.string(), "--model",
                                               "dust,scratches", "--patch", "4096"}));
    // The "col(s)" in this line are chunks, not pixel columns: "across" logs 3.
    EXPECT_EQ(log.matching(fmt::format("[dust] manual feed done: {} col(s) over {} interval(s); waiting for the "
                                       "worker to finalise",
                                       c.xs.size(), c.intervals.size()))
                  .size(),
              1u);
    EXPECT_EQ(log.matching("[dust] manual worker finished cleanly").size(), 1u);
  }
}

TEST(ManualDustFeed, ASourceThatRunsDrySendsOnlyTheHeaderAndTheEnd) {
  FakeWorker fake;
  LogCapture log;
  const auto folder = dust_test_folder();
  const ManualOutcome out = run_manual(folder, {{0, 2048}}, test_source(std::make_shared<ChunkLog>(), 0));
  EXPECT_EQ(out.state, DustWorkerState::failed);
  EXPECT_EQ(out.got["frames"].size(), 0u);
  EXPECT_EQ(out.got["messages"].size(), 0u);
  EXPECT_TRUE(out.got["end_of_stream"]);
  EXPECT_FALSE(out.got.contains("error"));
  // The flag in this line is true for a source that ran dry as well, although the worker read the
  // stream to its end.
  EXPECT_EQ(log.matching("[dust] manual worker exited with exit status: 0 (broken pipe: true)").size(), 1u);
  EXPECT_EQ(out.progress, 1000u);
}

TEST(ManualDustFeed, OnlyTheRollsLastChunkMayBeNarrower) {
  FakeWorker fake;
  struct Case {
    const char* name;
    uint32_t roll_width;
    DustWorkerState state;
    size_t frames;
  };
  // Chunk 2 holds 300 columns: right at the end of a roll 1,324 wide, and
  // wrong anywhere else.
  for (const Case& c :
       {Case{"last", 1324, DustWorkerState::finished, 3}, Case{"middle", 4096, DustWorkerState::failed, 2}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto folder = dust_test_folder() / c.name;
    // Chunk 2 starts at column 1024, and 1024 + 300 = 1324 is just the width of the first roll. In
    // the roll of 4096 the same chunk is refused after chunks 0 and 1 have gone out.
    const ManualOutcome out = run_manual(
        folder, {{0, 1536}}, test_source(std::make_shared<ChunkLog>(), std::nullopt, {{2, 300}}), c.roll_width);
    EXPECT_EQ(out.state, c.state);
    ASSERT_EQ(out.got["frames"].size(), c.frames) << out.got.dump();
    if (c.frames == 3) {
      EXPECT_EQ(out.got["frames"][2]["width"], 300);
      // The interval asked for ends at 1536 but is cut to the roll's width, so the watermark is
      // 1324.
      EXPECT_EQ(out.got["messages"], nlohmann::json::parse(R"([{"watermark":1324,"intervals":[[0,1324]]}])"));
    } else {
      // The 2 is the number of the chunk. The interval was not completed, so no frame message
      // follows the two frames already sent.
      EXPECT_EQ(log.matching("[dust] manual feed stopped at column 2").size(), 1u);
      EXPECT_EQ(out.got["messages"].size(), 0u);
    }
  }
}

TEST(ManualDustFeed, ProgressReachesAThousandOnlyAfterTheWorkerHasEnded) {
  FakeWorker fake;
  const auto folder = dust_test_folder();
  // The stand-in holds on after the stream until this file appears.
  const auto release = folder / "release";
  ScopedEnv env("FAKE_LINT_HOLD_UNTIL", release.string());
  std::mutex mutex;
  std::vector<uint32_t> repainted;
  // Filled in only once the start call has returned. The callback may run before that and then
  // records 0.
  std::shared_ptr<std::atomic<uint32_t>> progress;
  auto run = start_manual_dust_feed(folder, 8192, rows, {{0, 4096}}, test_source(std::make_shared<ChunkLog>()), [&] {
    std::lock_guard lock(mutex);
    repainted.push_back(progress ? progress->load() : 0);
  });
  ASSERT_TRUE(run);
  {
    // The callback reads this pointer on its own thread, so it is set under the same mutex.
    std::lock_guard lock(mutex);
    progress = run->progress;
  }
  // Every chunk is fed and the stream has ended; the worker has not.
  for (int i = 0; i < 60'000 && !received(folder).value("end_of_stream", false); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above gives up after 60,000 × 10 ms, ten minutes; a run that got no further stops
  // here.
  ASSERT_TRUE(received(folder).value("end_of_stream", false));
  EXPECT_EQ(received(folder)["frames"].size(), 8u);
  // With all eight chunks sent, progress is held at 999, so that 1000 can stand for a worker that
  // has ended.
  EXPECT_EQ(run->progress->load(), 999u);
  EXPECT_EQ(load_state(*run->state), DustWorkerState::running);
  std::ofstream(release).put('1');
  run->finish();
  EXPECT_EQ(run->progress->load(), 1000u);
  EXPECT_EQ(load_state(*run->state), DustWorkerState::finished);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(repainted.empty());
  // The last repaint must come after progress has reached 1000, or a display would be left showing
  // the value before it.
  EXPECT_EQ(repainted.back(), 1000u);
}

TEST(ManualDustFeed, AScanSourceRendersTheFramesOfTheScan) {
  FakeWorker fake;
  ScopedEnv env("FAKE_LINT_DUMP", "1");
  const auto scan = ostrel::testing::make_synthetic_scan(dust_test_folder(), 512, 2048);
  legacy::PreviewParams params;
  params.process = 1;  // black and white: the monochrome render
  // Columns 512 to 1024 are chunk 1 alone, so "frames.raw" holds a single frame and can be
  // compared as a whole. The source reads params by reference, so they must outlive the run.
  auto run = start_manual_dust_feed(scan.folder, 2048, 512, {{512, 1024}},
                                    scan_chunk_source(scan.file, [&](uint32_t) { return params; }), {});
  ASSERT_TRUE(run);
  run->finish();
  EXPECT_EQ(load_state(*run->state), DustWorkerState::finished);
  const auto want = ostrel::testing::expected_frame(1, 512, params);
  const std::string dumped = ostrel::testing::file_text(scan.folder / "frames.raw");
  // The sizes must agree first, since memcmp would read past the end of a shorter dump.
  ASSERT_EQ(dumped.size(), want.size());
  EXPECT_EQ(0, std::memcmp(dumped.data(), want.data(), want.size()));
}

TEST(ManualDustFeed, TheWorkersExitDecidesTheState) {
  FakeWorker fake;
  struct Case {
    const char* code;
    DustWorkerState state;
  };
  // Exit 3 is kept apart from other failures, as in the pre-flight: it means that the worker
  // cannot run on this machine.
  for (const Case& c : {Case{"3", DustWorkerState::unsupported}, Case{"1", DustWorkerState::failed}}) {
    ScopedEnv env("FAKE_LINT_EXIT", c.code);
    LogCapture log;
    const ManualOutcome out =
        run_manual(dust_test_folder() / c.code, {{0, 1024}}, test_source(std::make_shared<ChunkLog>()));
    EXPECT_EQ(out.state, c.state) << c.code;
    EXPECT_EQ(log.matching(fmt::format("[dust] manual worker exited with exit status: {} (broken pipe: false)", c.code))
                  .size(),
              1u);
  }
}

}  // namespace
}  // namespace ostrel::defects
