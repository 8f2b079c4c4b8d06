/*
 * Feeds strips of infrared readings to the sink and checks the files it leaves: the raw samples,
 * the half-size dust map and the JSON summary. Most runs go through a helper that creates the
 * files, queues the strips, closes the channel and then runs the sink on the calling thread, so
 * results can be read as soon as it returns. The later dust map tests call the mapping steps
 * directly, where the caller has to carry the tail of one step into the next. Readings are floats
 * with 1.0 as full scale; zero, negative and NaN values mean that nothing was read.
 */
#include "pipeline/roll/infrared_sink.h"

#include "pipeline/capture/infrared_marks.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_writer.h"
#include "records/binary_records.h"
#include "scan_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ostrel::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::file_bytes;
using testing::fresh_dir;

// Must be even, because one map cell covers two rows: 64 rows of scan give 32 rows of map.
constexpr uint32_t STRIP_H = 64;

struct SinkRun {
  fs::path folder;
  Result<InfraredSummary> outcome = fail("not run");
  uint8_t status = 0;
  int repaints = 0;
};

// Runs the sink over `strips` on the calling thread.
SinkRun run_sink(const std::string& name, std::vector<cv::Mat> strips,
                 DustMapSettings settings = default_dust_map_settings()) {
  SinkRun run;
  run.folder = fresh_dir(name);
  auto files = create_infrared_files(run.folder, STRIP_H);
  EXPECT_TRUE(files.ok());
  auto status = std::make_shared<std::atomic<uint8_t>>(0);
  InfraredSinkInputs in;
  in.folder = run.folder;
  in.height = STRIP_H;
  in.pulse_us = 1234;
  in.settings = settings;
  in.files = std::move(files).value();
  in.status = status;
  // A plain int held by reference is enough here: the sink runs on this thread and has ended
  // before run is returned.
  in.repaint = [&run] { ++run.repaints; };
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  for (cv::Mat& s : strips) tx.send(std::move(s));
  // Drops the only sender, which closes the channel. The sink runs on this same thread, so with
  // the channel left open it would wait for a strip that nobody can send. For the same reason all
  // strips are queued beforehand, in a channel without a limit.
  tx = {};
  run.outcome = infrared_sink_thread(std::move(in), std::move(rx));
  run.status = status->load();
  return run;
}

cv::Mat flat_strip(float reading, int rows = STRIP_H) { return cv::Mat(rows, 512, CV_32FC1, cv::Scalar(reading)); }

// The cell of scan column x, row y in the finished map.
uint8_t cell_at(const fs::path& folder, uint32_t x, uint32_t y) {
  // Every run here is STRIP_H rows high; its length does not matter to the cells.
  const records::ScanExtent roll{records::LARGEST_SCAN.columns, STRIP_H};
  // A cell covers 2 × 2 pixels, so the window x to x + 2 is one cell wide for an even x, and scan
  // row 30 is found in map row 15.
  const auto w = records::read_heatmap_window(folder / "heatmap_ir.raw", x, x + 2, roll, INFRARED_LOG);
  EXPECT_TRUE(w.has_value());
  // EXPECT_TRUE does not end the function, so a window that could not be read has to be caught
  // here before it is dereferenced.
  if (!w || w->columns == 0) return 0;
  return w->cells[(y / 2) * w->columns];
}

TEST(InfraredSink, RawFileHoldsTheColumnsTopDown) {
  cv::Mat first = flat_strip(0.5f), second = flat_strip(0.25f);
  first.at<float>(3, 7) = 1.2f;   // above full scale
  first.at<float>(5, 9) = -0.3f;  // not read
  first.at<float>(6, 9) = 0.0f;   // not read
  const SinkRun run = run_sink("ir_raw", {first, second});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().message;
  const std::string raw = file_bytes(run.folder / "ir.raw");
  const auto head = records::decode_infrared_header(std::span(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value(), (records::InfraredHeader{1024, STRIP_H}));
  ASSERT_EQ(raw.size(), records::infrared_file_bytes(*head).value());
  // Samples are stored column after column, two bytes each, behind 20 bytes of header. Column 9,
  // row 5 is sample 9 × 64 + 5 = 581, at byte 1182. The strips are indexed the other way round,
  // row first, so at(5, 9) is sample(9, 5).
  const auto sample = [&](uint64_t x, uint64_t y) { return testing::u16_at(raw, 20 + 2 * (x * STRIP_H + y)); };
  EXPECT_EQ(sample(7, 3), 65535);
  EXPECT_EQ(sample(9, 5), 0);
  EXPECT_EQ(sample(9, 6), 0);
  EXPECT_EQ(sample(9, 4), 32767);          // 0.5 x 65535 truncated
  EXPECT_EQ(sample(512 + 100, 63), 16383);  // second strip, bottom row
}

TEST(InfraredSink, MapIsMovedToItsNameWithAHalfSizeHeader) {
  ostrel::testing::LogCapture log;
  const SinkRun run = run_sink("ir_map", {flat_strip(0.5f), flat_strip(0.5f)});
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().message;
  EXPECT_FALSE(fs::exists(run.folder / "heatmap_ir.raw.part"));
  const std::string map = file_bytes(run.folder / "heatmap_ir.raw");
  const auto head = records::decode_heatmap_header(std::span(reinterpret_cast<const unsigned char*>(map.data()), map.size()));
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.value(), (records::HeatmapHeader{512, STRIP_H / 2, 1024, STRIP_H}));
  EXPECT_EQ(map.size(), records::heatmap_file_bytes(*head).value());
  EXPECT_EQ(run.status, INFRARED_WRITTEN);
  EXPECT_GE(run.repaints, 1);
  const auto lines = log.matching("infrared: 1024 columns; film base at 50.0% of the range");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.messages());
  EXPECT_NE(lines[0].find("0.000% of the film in shadow at the Moderate threshold (0.000% Aggressive, 0.000% Cautious)"),
            std::string::npos);
}

TEST(InfraredSink, SummaryKeysInTheirOrder) {
  const SinkRun run = run_sink("ir_json", {flat_strip(0.5f)});
  ASSERT_TRUE(run.outcome.ok());
  const std::string json = file_bytes(run.folder / "ir.json");
  size_t at = 0;
  for (const char* key : {"\"pulse_us\": 1234", "\"width\": 512", "\"height\": 64", "\"base_level\": 0.",
                          "\"noise\": ", "\"flagged\": [", "\"settings\": {", "\"full_shadow\": 0.1",
                          "\"base_sigma\": 24.0", "\"smooth_sigma\": 2.0", "\"floor\": 0.02"}) {
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails as well.
    const size_t next = json.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << json;
    at = next;
  }
  // A flat strip has no noise: the first noise bin, (0 + 0.5) / 4096 / 0.954.
  EXPECT_NEAR(run.outcome->noise.value(), 0.5 / 4096 / 0.954, 1e-9);
}

TEST(InfraredSink, NothingReadGivesNullsAndUnknown) {
  ostrel::testing::LogCapture log;
  // With no reading at all there is no base to measure. That is not a failure: the run succeeds,
  // the summary holds nulls and the map stays clear.
  const SinkRun run = run_sink("ir_unread", {flat_strip(0.0f)});
  ASSERT_TRUE(run.outcome.ok());
  const std::string json = file_bytes(run.folder / "ir.json");
  EXPECT_NE(json.find("\"base_level\": null"), std::string::npos);
  EXPECT_NE(json.find("\"noise\": null"), std::string::npos);
  EXPECT_EQ(log.matching("film base at unknown of the range, noise unknown of it").size(), 1u);
  EXPECT_EQ(cell_at(run.folder, 100, 30), 0);
}

TEST(InfraredSink, CellsFollowTheTransmission) {
  // Single pixels on film at 0.5, unsmoothed, so that their transmission is
  // their reading over the base (which one pixel barely moves).
  struct Case {
    // The cell is the light lost over full_shadow, scaled to 255 and clamped. At 0.96 the loss is
    // 0.04, and 0.04 / 0.1 × 255 = 102. A loss of 0.1 reaches 255, 0.15 is capped there, and film
    // brighter than its base gives 0.
    float transmission;
    uint8_t cell;
  } cases[] = {{0.96f, 102}, {0.9f, 255}, {0.85f, 255}, {1.0f, 0}, {1.03f, 0}};
  cv::Mat strip = flat_strip(0.5f);
  // The pixels sit 64 columns apart so that they do not disturb each other. Each is alone in its 2
  // × 2 cell, which shows that the darkest pixel sets the cell; an average would give about a
  // quarter of 102.
  for (size_t i = 0; i < std::size(cases); ++i) strip.at<float>(30, 40 + 64 * static_cast<int>(i)) = 0.5f * cases[i].transmission;
  DustMapSettings unsmoothed = default_dust_map_settings();
  unsmoothed.smooth_sigma = 0.0f;
  const SinkRun run = run_sink("ir_cells", {strip}, unsmoothed);
  ASSERT_TRUE(run.outcome.ok());
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cell_at(run.folder, 40 + 64 * static_cast<uint32_t>(i), 30), cases[i].cell) << cases[i].transmission;
}

TEST(InfraredSink, ASpecksDarkCoreShowsButUnreadPixelsDoNot) {
  // An opaque speck reads as the smallest positive value (a real reading of
  // no light); the same place marked as not read must stay clean.
  struct Case {
    float core;
    bool shows;
  } cases[] = {{smallest_reading, true}, {0.0f, false}, {-0.4f, false}};
  for (const Case& c : cases) {
    cv::Mat strip = flat_strip(0.5f);
    strip(cv::Rect(200, 20, 8, 8)).setTo(c.core);
    const SinkRun run = run_sink("ir_speck", {strip});
    ASSERT_TRUE(run.outcome.ok());
    EXPECT_EQ(cell_at(run.folder, 204, 24) == 255, c.shows) << c.core;
    EXPECT_EQ(cell_at(run.folder, 300, 24), 0);
  }
}

TEST(InfraredSink, FilmlessColumnsAndAFaintBaseStayClean) {
  cv::Mat strip = flat_strip(0.5f);
  strip.colRange(100, 110).setTo(0.0f);                  // no reading at all
  cv::Mat faint = flat_strip(0.015f);                     // base below the floor
  // Against its base this pixel passes only 0.001 / 0.015 = 0.067, which would be full shadow on
  // brighter film. The floor of 0.02 keeps it out of the map.
  faint.at<float>(30, 300) = 0.001f;
  const SinkRun run = run_sink("ir_clean", {strip, faint});
  ASSERT_TRUE(run.outcome.ok());
  for (uint32_t y : {0u, 30u, 62u}) EXPECT_EQ(cell_at(run.folder, 104, y), 0) << y;
  EXPECT_EQ(cell_at(run.folder, 512 + 300, 30), 0);
}

// The good first strip means the failure comes with work already under way. The map then keeps its
// .part name and no summary is written, so a finished map can be told from a broken one by name.
// Type 21 is OpenCV's code for three float channels: 5 + 2 × 8.
TEST(InfraredSink, AFailedStripKeepsThePartAndSaysSo) {
  struct Case {
    cv::Mat strip;
    std::string error;
  } cases[] = {
      {flat_strip(0.5f, 32), "infrared tile is 32 rows, not 64"},
      {cv::Mat(STRIP_H, 512, CV_32FC3, cv::Scalar::all(0.5)), "infrared tile of type 21"},
  };
  for (const Case& c : cases) {
    ostrel::testing::LogCapture log;
    const SinkRun run = run_sink("ir_fail", {flat_strip(0.5f), c.strip});
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_EQ(run.outcome.error().message, c.error);
    EXPECT_EQ(log.matching("infrared: the scan's dust map was not written: " + c.error).size(), 1u);
    EXPECT_TRUE(fs::exists(run.folder / "heatmap_ir.raw.part"));
    EXPECT_FALSE(fs::exists(run.folder / "heatmap_ir.raw"));
    EXPECT_FALSE(fs::exists(run.folder / "ir.json"));
    EXPECT_EQ(run.status, INFRARED_FAILED);
  }
}

TEST(DustMap, MapsMarginColumnsBehindTheNewestStrip) {
  const fs::path folder = fresh_dir("dust_steps");
  auto files = create_infrared_files(folder, STRIP_H);
  ASSERT_TRUE(files.ok());
  DustMapState state = new_dust_map_state(default_dust_map_settings());
  EXPECT_EQ(state.margin, 96u);
  IrHeatmapWriter writer;
  // The writer only borrows the descriptor; files owns it and has to outlive the updates.
  writer.fd = files->heatmap.get();
  writer.height = STRIP_H;
  // The newest 96 columns are held back until their right-hand neighbours arrive: 512 - 96 = 416.
  // The next step gets the tail joined to the new strip and reaches 1024 - 96 = 928. The last call
  // passes the tail alone with true, which maps the remaining 96.
  ASSERT_TRUE(update_dust_map(state, flat_strip(0.5f), writer, false).ok());
  EXPECT_EQ(writer.columns_mapped, 416u);
  cv::Mat image;
  cv::hconcat(state.tail, flat_strip(0.5f), image);
  ASSERT_TRUE(update_dust_map(state, image, writer, false).ok());
  EXPECT_EQ(writer.columns_mapped, 928u);
  ASSERT_TRUE(update_dust_map(state, state.tail, writer, true).ok());
  EXPECT_EQ(writer.columns_mapped, 1024u);
  EXPECT_EQ(writer.total_cells, 512u * STRIP_H / 2);
}

TEST(DustMap, RefusesWhatItCannotMap) {
  // No descriptor is set: each case has to be refused before anything is written. The shadow depth
  // is a divisor, so 0 is out of range, and an odd width would leave half a cell.
  IrHeatmapWriter writer;
  writer.height = STRIP_H;
  DustMapSettings no_shadow = default_dust_map_settings();
  no_shadow.full_shadow = 0.0f;
  struct Case {
    DustMapSettings settings;
    cv::Mat image;
    std::string error;
  } cases[] = {
      {default_dust_map_settings(), cv::Mat(STRIP_H, 512, CV_8UC1, cv::Scalar(1)),
       "the infrared image must be CV_32FC1, got type 0"},
      {no_shadow, flat_strip(0.5f), "full_shadow must be above 0 and at most 1"},
      {default_dust_map_settings(), cv::Mat(STRIP_H, 511, CV_32FC1, cv::Scalar(0.5)),
       "the dust map takes whole pairs of columns"},
  };
  for (const Case& c : cases) {
    DustMapState state = new_dust_map_state(c.settings);
    const auto r = update_dust_map(state, c.image, writer, true);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(DustMap, SplitAndQuotientKeepOnlyReadings) {
  cv::Mat ir = (cv::Mat_<float>(1, 4) << 0.5f, 0.0f, -0.2f, std::numeric_limits<float>::quiet_NaN());
  const ReadSplit s = split_read_mask(ir).value();
  ASSERT_TRUE(s.mask.has_value());
  EXPECT_EQ(cv::countNonZero(s.read), 1);
  EXPECT_EQ(s.mask->at<float>(0, 0), 1.0f);
  EXPECT_EQ(s.mask->at<float>(0, 2), 0.0f);
  // When every pixel is a reading no mask is made, so callers must handle its absence as "all
  // read".
  EXPECT_FALSE(split_read_mask(flat_strip(0.5f)).value().mask.has_value());
  const cv::Mat a = (cv::Mat_<float>(1, 2) << 1.0f, 1.0f), b = (cv::Mat_<float>(1, 2) << 0.5f, 0.2f),
                f = (cv::Mat_<float>(1, 2) << 7.0f, 7.0f);
  // A divisor under the 0.25 limit takes the fallback instead: 0.5 is divided by, with 1e-6 added,
  // while 0.2 yields the 7 from f.
  const cv::Mat q = masked_quotient(a, b, f, 0.25f).value();
  EXPECT_NEAR(q.at<float>(0, 0), 1.0 / (0.5 + 1e-6), 1e-5);
  EXPECT_EQ(q.at<float>(0, 1), 7.0f);
}

TEST(DustMap, EdgeBandsAreWidenedByTheirNeighbours) {
  // 40 rows, 30 columns of transmission 1 with a dark band of 3 rows at the
  // top of column 10 and of 5 rows at the bottom of column 20.
  cv::Mat t(40, 30, CV_32FC1, cv::Scalar(1.0f));
  t(cv::Rect(10, 0, 1, 3)).setTo(0.5f);
  t(cv::Rect(20, 35, 1, 5)).setTo(0.5f);
  std::vector<uint8_t> film(30, 1);
  film[12] = 0;
  // Each column takes the longest run within 8 columns and adds 8 to it. Column 28 is 8 away from
  // column 20 and gets 5 + 8 = 13; column 11 is 9 away and stays at 0, without the extra 8.
  const EdgeBands b = edge_band_runs(t, film);
  EXPECT_EQ(b.top[2], 11);    // within 8 columns of column 10: 3 + 8
  EXPECT_EQ(b.top[19], 0);    // 9 columns away
  EXPECT_EQ(b.top[12], 11);   // unflagged columns still take their neighbours' runs
  EXPECT_EQ(b.bottom[28], 13);
  EXPECT_EQ(b.bottom[11], 0);
}

}  // namespace
}  // namespace ostrel::pipeline

namespace ostrel::pipeline {
namespace {

// "ir.raw" is synced after every few strips, each time holding every column
// received so far with its header saying so; a refused sync ends the sink
// with the reason.
TEST(InfraredSink, RawFileIsSyncedEveryFewStrips) {
  const fs::path folder = fresh_dir("ir_sync");
  auto files = create_infrared_files(folder, STRIP_H);
  ASSERT_TRUE(files.ok());
  std::vector<std::pair<uint64_t, uint32_t>> synced;  // (bytes on the file, header width) at each sync
  // Compared with a count that starts at 1, so -1 refuses nothing.
  int refuse_at = -1;
  InfraredSinkInputs in;
  in.folder = folder;
  in.height = STRIP_H;
  in.files = std::move(files).value();
  // Stands in for the sync call and looks at the file just before it. It reads with pread, which
  // leaves the descriptor's offset alone, so the sink's own writing is not moved.
  const std::function<int(int)> sync_seam = [&](int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    unsigned char head[records::INFRARED_HEADER_BYTES];
    EXPECT_EQ(::pread(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    synced.emplace_back(static_cast<uint64_t>(st.st_size), records::decode_infrared_header(head).value().width);
    if (static_cast<int>(synced.size()) == refuse_at) {
      // Fails the way fdatasync does, with -1 and errno, because the sink builds its message from
      // errno.
      errno = EIO;
      return -1;
    }
    return ::fdatasync(fd);
  };
  in.sync_raw = sync_seam;
  // Two full groups and one strip over: the odd strip must not bring a third sync.
  const uint32_t strips = 2 * STRIPS_PER_SYNC + 1;
  auto [tx, rx] = chan::unbounded<cv::Mat>();
  for (uint32_t i = 0; i < strips; ++i) tx.send(flat_strip(0.5f));
  tx = {};
  const auto outcome = infrared_sink_thread(std::move(in), std::move(rx));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  ASSERT_EQ(synced.size(), 2u);
  for (size_t k = 0; k < synced.size(); ++k) {
    const uint32_t columns = 512 * STRIPS_PER_SYNC * static_cast<uint32_t>(k + 1);
    EXPECT_EQ(synced[k].second, columns);
    // Size and header have to agree at each sync, so that a file cut off there still describes
    // itself correctly.
    EXPECT_EQ(synced[k].first, records::infrared_file_bytes({columns, STRIP_H}).value());
  }

  // The same with the drive failing at the first sync.
  const fs::path failing = fresh_dir("ir_sync_fails");
  InfraredSinkInputs again;
  again.folder = failing;
  again.height = STRIP_H;
  again.files = create_infrared_files(failing, STRIP_H).value();
  again.sync_raw = sync_seam;
  // The list must be emptied before the second run, since its length is what refuse_at is compared
  // with; after two old entries the count would start at 3 and miss 1.
  synced.clear();
  refuse_at = 1;
  auto [tx2, rx2] = chan::unbounded<cv::Mat>();
  for (uint32_t i = 0; i < strips; ++i) tx2.send(flat_strip(0.5f));
  tx2 = {};
  const auto failed = infrared_sink_thread(std::move(again), std::move(rx2));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "could not sync ir.raw: Input/output error (os error 5)");
  EXPECT_EQ(synced.size(), 1u);
}

TEST(InfraredSink, TheHandleJoinsItsThreadWithTheSummary) {
  const fs::path folder = fresh_dir("ir_handle");
  auto files = create_infrared_files(folder, STRIP_H);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(create_infrared_files(folder, 63).error().message, "the scan's height must be even");
  InfraredSinkInputs in;
  in.folder = folder;
  in.height = STRIP_H;
  in.files = std::move(files).value();
  auto sink = start_infrared_sink(std::move(in));
  ASSERT_TRUE(sink.ok());
  EXPECT_TRUE(sink->send(flat_strip(0.5f)));
  EXPECT_TRUE(sink->send(flat_strip(0.5f)));
  // The sink has its own thread here, so the summary and the files may be looked at only after
  // finish has joined it.
  const auto summary = sink->finish();
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(summary->width, 1024u);
  EXPECT_TRUE(fs::exists(folder / "ir.json"));  // complete once finish returns
}

}  // namespace
}  // namespace ostrel::pipeline
