// The strip pipeline's steps on made-up captures, without a scanner: the
// conversion's failures, the preview path, stitching into strips with and
// without sharpening, the resume check, the infrared split and the dumps.
#include "pipeline/capture/strip_pipeline.h"
#include "test_images.h"

#include "base/switches.h"
#include "capture_fixture.h"
#include "pipeline/capture/strip_dump.h"
#include "support/log_capture.h"
#include "support/program_run.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::pipeline {
namespace {

using pipeline::testing::make_capture;

// Feeds synthetic captures through the strip pipeline and compares what reaches the sinks with the
// same work done through the lower-level calls. The captures are cut from one imaginary film, so
// neighbours hold identical samples in their shared columns and the stitcher has a true match to
// find. process_strip corrects a capture and, in a scan, gathers it for the stitcher;
// flush_strip_pipeline brings out what is still held back, so a test that counts a whole roll
// calls it last. The log and the pipeline's flags show what was dropped, repeated or delayed. The
// last tests cover the strip dumps and their limit.
constexpr size_t STRIP_WIDTH = 512;  // columns along the film
constexpr size_t STRIP_ROWS = 96;
// Column x of one capture is column x - 260 of the next. The strip counts expected below depend on
// this step: 7 strips for 11 captures, 4 for 6.
constexpr size_t STEP = 260;

// A textured film: the sample every plane of a capture at `position` reads
// at (x, y), so that consecutive captures overlap by 252 columns.
uint16_t film_sample(size_t column, size_t y, PlaneRole role) {
  // The hash takes the column on the film, not the column in the capture, so one spot on the film
  // reads the same in two overlapping captures. The role is mixed in to make the planes differ
  // from each other.
  const uint64_t h = (column * 2654435761u) ^ (y * 40503u) ^ (static_cast<uint64_t>(role) * 977u);
  const uint64_t mixed = (h ^ (h >> 13)) * 0x9E3779B97F4A7C15ull;
  // Samples stay between 600 and 2599, so no pixel reads zero.
  return static_cast<uint16_t>(600 + ((mixed >> 40) % 2000));
}

// Sample i of a plane counts along the rows, and the capture's index shifts it along the film. For
// index 1, sample 515 is row 1, column 3 of the capture, which is film column 260 + 3 = 263.
CaptureFrame film_capture(size_t index, CaptureKind kind = CaptureKind::negative_hdr) {
  return make_capture(kind, STRIP_WIDTH, STRIP_ROWS, [index](PlaneRole role, size_t i) {
    return film_sample(index * STEP + i % STRIP_WIDTH, i / STRIP_WIDTH, role);
  });
}

// Held through a shared pointer, because the sink is moved into the pipeline while the test goes
// on reading the vectors.
struct Collected {
  std::vector<cv::Mat> colour;
  std::vector<cv::Mat> infrared;
};

// The callbacks return true to say that the strip was taken; a false would count as a lost writer
// and stop the scan. Their copies of the pointer keep the vectors alive as long as the pipeline
// holds the sink.
StripSink collecting_sink(std::shared_ptr<Collected> into, bool infrared) {
  StripSink sink;
  sink.colour = [into](cv::Mat m) {
    into->colour.push_back(std::move(m));
    return true;
  };
  // Without the flag the infrared callback stays unset, which is how a test asks for colour alone.
  if (infrared) {
    sink.infrared = [into](cv::Mat m) {
      into->infrared.push_back(std::move(m));
      return true;
    };
  }
  return sink;
}

// The calibration is a default one, so a test gets the same correction by passing
// PipelineCalibration{} to correct_capture. The 312 must equal the default_overlap of the
// reference stitcher in ScanStripsFollowTheSharpenSwitch, and the zeros come back as the
// [00000000] prefix of log lines.
StripPipeline pipeline_for(uint8_t index, bool scan, StripSink sink) {
  return new_strip_pipeline(PipelineCalibration{}, index, scan, std::move(sink), 312, "00000000");
}

using testing::max_difference;

// With scan false each capture comes straight out as one strip, equal to correct_capture's result
// to the last bit. The count is taken again after the flush to show that nothing was also being
// gathered for the stitcher.
TEST(StripPipeline, PreviewDeliversEveryCorrectedCaptureAsItIs) {
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, false, collecting_sink(got, false));
  for (size_t k = 0; k < 3; ++k) process_strip(film_capture(k, CaptureKind::colour), p);
  ASSERT_EQ(got->colour.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    auto expected = correct_capture(film_capture(k, CaptureKind::colour), PipelineCalibration{}, 0, false, false);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(max_difference(got->colour[k], *expected), 0.0) << k;
  }
  flush_strip_pipeline(p);
  EXPECT_EQ(got->colour.size(), 3u) << "the preview stitches nothing";
}

TEST(StripPipeline, AColourCaptureWithTwoPlanesIsDroppedAndTheNextGoesThrough) {
  ostrel::testing::LogCapture log;
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, false, collecting_sink(got, false));
  CaptureFrame broken = film_capture(0, CaptureKind::colour);
  // Leaves two of the three colour planes. The capture must be dropped before delivery, and the
  // pipeline must stay usable for the next one.
  broken.planes.pop_back();
  process_strip(broken, p);
  process_strip(film_capture(1, CaptureKind::colour), p);
  EXPECT_EQ(got->colour.size(), 1u);
  EXPECT_EQ(log.matching("frame error: a colour frame holds 2 planes, not 3").size(), 1u);
}

// Four captures go in because the stitcher works on batches of four. The odd one is 80 rows high
// instead of 96, and its number in the message counts from 1, so index 2 is reported as [3].
TEST(StripPipeline, ACaptureTheStitcherLeavesOutIsLoggedOnceWithItsNumber) {
  ostrel::testing::LogCapture log;
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, false));
  for (size_t k = 0; k < 4; ++k) {
    // The third capture is shorter across the film than the others.
    process_strip(k == 2
                      ? make_capture(CaptureKind::negative_hdr, STRIP_WIDTH, STRIP_ROWS - 16,
                                     [](PlaneRole role, size_t i) { return film_sample(i % STRIP_WIDTH, i / STRIP_WIDTH, role); })
                      : film_capture(k),
                  p);
  }
  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    // Lines of other levels are let through here, so the count of one speaks for errors alone: the
    // good capture after the short one must not raise a second.
    if (line.level == log::Level::error) errors.push_back(line.message);
  }
  ASSERT_EQ(errors.size(), 1u) << fmt::format("{}", fmt::join(errors, "\n"));
  EXPECT_TRUE(
      errors[0].starts_with("[00000000] stitcher [3]: this capture is left out: strips of different kinds "
                            "cannot be stitched"))
      << errors[0];
}

// Captures of a scan through the stitcher: strips come out in roll order,
// 512 columns wide, and follow the sharpening switch of this process.
TEST(StripPipeline, ScanStripsFollowTheSharpenSwitch) {
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, false));
  // A second stitcher, driven by hand without the pipeline, gives the unsharpened strips to
  // compare with. It must see the same images, in the same order and in the same batches.
  StitcherState plain;
  plain.default_overlap = 312;
  std::vector<cv::Mat> canvas;
  const size_t captures = 11;
  for (size_t k = 0; k < captures; ++k) {
    process_strip(film_capture(k), p);
    auto image = correct_capture(film_capture(k), PipelineCalibration{}, 0, true, false);
    ASSERT_TRUE(image.ok());
    plain.pending.push_back({std::make_shared<const cv::Mat>(grey_detail_image(*image).value()), *image});
    // Batches run after the 4th and the 8th capture; the last three of the 11 wait for
    // flush_stitcher.
    if (plain.pending.size() == 4)
      for (auto& s : stitch_strips(plain).strips) canvas.push_back(s);
  }
  flush_strip_pipeline(p);
  for (auto& s : flush_stitcher(plain).strips) canvas.push_back(s);

  // 11 captures 260 columns apart cover 512 + 10 × 260 = 3112 columns: 7 strips.
  ASSERT_EQ(canvas.size(), 7u);
  ASSERT_EQ(got->colour.size(), canvas.size());
  for (const cv::Mat& s : got->colour) {
    EXPECT_EQ(s.cols, 512);
    EXPECT_EQ(s.type(), CV_32FC3);
  }
  // One state for the whole roll, and the strips in order: sharpen_strip takes the left context of
  // a strip from the call before it.
  SharpenState reference;
  for (size_t i = 0; i < canvas.size(); ++i) {
    if (!sharpen_enabled()) {
      EXPECT_EQ(max_difference(got->colour[i], canvas[i]), 0.0) << "strip " << i << " differs from the canvas";
    } else {
      // The right context is the next strip before sharpening. The seventh strip has none and gets
      // a null pointer.
      const cv::Mat* next = i + 1 < canvas.size() ? &canvas[i + 1] : nullptr;
      // Copies of a cv::Mat share their pixels, so the clone keeps canvas[i] unsharpened for the
      // comparison two checks further down.
      auto sharp = sharpen_strip(reference, canvas[i].clone(), next);
      ASSERT_TRUE(sharp.ok());
      EXPECT_EQ(max_difference(got->colour[i], *sharp), 0.0) << "strip " << i;
      // Guards against a pipeline and a reference that both leave the strip alone, which the
      // equality above would accept.
      EXPECT_GT(max_difference(got->colour[i], canvas[i]), 0.0) << "strip " << i << " was not sharpened";
    }
  }
}

// The same test in a process started with OSTREL_SHARPEN=0, which the
// switch reads once per process.
TEST(StripPipeline, WithSharpeningOffStripsAreTheStitchedCanvas) {
  // The test binary starts itself again through Linux's link to the running program, so the path
  // need not be configured. The quotes in the command keep a path with spaces in one piece.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto run = ostrel::testing::run_program("OSTREL_SHARPEN=0 '" + self +
                                                "' --gtest_filter=StripPipeline.ScanStripsFollowTheSharpenSwitch 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  // The exit status alone is not enough: a filter that matches no test, say after a rename, can
  // also end with 0.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// The cases pin two conditions. A score of 0.19 fails even against a baseline of 0, while 0.2 over
// 0.05 passes, so the score has a floor of its own. A score of 0.9 fails against 0.8, so a high
// score does not help when the baseline is nearly as high.
TEST(StripPipeline, ResumeRuleNeedsAClearLeadOverTheSensorBaseline) {
  struct Case {
    double score, baseline;
    bool repeats;
  };
  for (const Case c : {Case{0.25, 0.05, true}, Case{0.25, 0.12, false}, Case{0.19, 0.0, false}, Case{0.2, 0.05, true},
                       Case{0.9, 0.8, false}}) {
    EXPECT_EQ(repeats_previous_position(c.score, c.baseline), c.repeats) << c.score << " vs " << c.baseline;
  }
}

// The marker is the serial of the last capture before the stop. note_capture_count must see a
// capture before process_strip does: serials 1 to 3 leave the marker at 3, serial 4 passes it,
// clears it to -1 and has that capture compared with the one before.
TEST(StripPipeline, AResumedStreamThatRepeatsThePositionLosesThatCaptureOnly) {
  ostrel::testing::LogCapture log;
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, false));
  p.flags->resume_marker = 3;
  for (size_t k = 0; k < 3; ++k) {
    CaptureFrame c = film_capture(k);
    c.capture_serial = k + 1;
    note_capture_count(c, p);
    process_strip(c, p);
  }
  EXPECT_EQ(p.flags->resume_marker.load(), 3) << "captures at or below the marker leave it";
  // The stream restarted before the transport stepped: position 2 again.
  CaptureFrame repeat = film_capture(2);
  repeat.capture_serial = 4;
  note_capture_count(repeat, p);
  EXPECT_EQ(p.flags->resume_marker.load(), -1);
  process_strip(repeat, p);
  // The counter stays at 3, so the repeat never reached the stitcher and cannot put the same piece
  // of film into the roll twice.
  EXPECT_EQ(p.stitch.stitcher.strip_counter, 3u) << "the repeat was stitched";
  ASSERT_EQ(log.matching("first strip after resume repeats the previous film position").size(), 1u);
  // The same picture matches itself in place; the captures before it are
  // 260 columns apart, which counts as no match at all.
  const std::string line = log.matching("resume")[0];
  EXPECT_NE(line.find("(shift 0,0 score 0.99"), std::string::npos) << line;
  EXPECT_NE(line.find("vs sensor baseline 0.000)"), std::string::npos) << line;
  // A find result of 0 means that the line begins with this prefix. The dropped capture is
  // reported under the number it would have had, 4.
  EXPECT_EQ(line.find("[00000000] stitcher [4]: "), 0u) << line;

  // The next restart shows new film: kept.
  p.stitch.resume = true;
  process_strip(film_capture(3), p);
  // This is the fourth capture accepted, so it completes a batch and the waiting list is empty
  // again.
  EXPECT_EQ(p.stitch.stitcher.strip_counter, 4u) << "the capture after it was left out";
  EXPECT_EQ(p.stitch.stitcher.pending.size(), 0u) << "a capture waits for the stitcher";
  EXPECT_EQ(log.matching("first strip after resume kept as new film").size(), 1u);
}

// Six captures cover 512 + 5 × 260 = 1812 columns, which need 4 strips. Both rounds set an
// infrared callback, so the count of 0 for index 2 shows that the pipeline withholds infrared
// there, not that nobody asked for it.
TEST(StripPipeline, InfraredGoesToItsOwnCallbackButNotInBlackAndWhite) {
  for (const uint8_t index : {uint8_t{0}, uint8_t{2}}) {
    auto got = std::make_shared<Collected>();
    StripPipeline p = pipeline_for(index, true, collecting_sink(got, true));
    const CaptureKind kind = index == 2 ? CaptureKind::bw_hdr8 : CaptureKind::negative_hdr;
    for (size_t k = 0; k < 6; ++k) process_strip(film_capture(k, kind), p);
    flush_strip_pipeline(p);
    ASSERT_EQ(got->colour.size(), 4u) << int(index);
    EXPECT_EQ(got->colour[0].type(), index == 2 ? CV_32FC1 : CV_32FC3);
    EXPECT_EQ(got->infrared.size(), index == 2 ? 0u : 4u);
    if (!got->infrared.empty()) {
      EXPECT_EQ(got->infrared[0].type(), CV_32FC1);
    }
  }
}

TEST(StripPipeline, AStripThatCannotBeSharpenedGoesOnAsItIs) {
  // The error expected below comes from sharpening itself, so with the switch off there is nothing
  // to observe.
  if (!sharpen_enabled()) GTEST_SKIP() << "sharpening is off in this process";
  ostrel::testing::LogCapture log;
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, false));
  const cv::Mat bytes(8, 512, CV_8UC3, cv::Scalar::all(9));
  // emit_strip holds a strip until the next one arrives to serve as its right context. The second
  // call therefore delivers the first strip, and the flush delivers the second.
  emit_strip(bytes, p);
  emit_strip(cv::Mat(8, 512, CV_32FC3, cv::Scalar::all(0.5)), p);
  ASSERT_EQ(got->colour.size(), 1u);
  EXPECT_EQ(got->colour[0].type(), CV_8UC3);
  EXPECT_EQ(cv::norm(got->colour[0], bytes, cv::NORM_INF), 0.0);
  // Type 16 is OpenCV's number for CV_8UC3, the byte strip above.
  EXPECT_EQ(log.matching("sharpen error: sharpen takes a continuous float tile, got type 16").size(), 1u);
  flush_strip_pipeline(p);
  EXPECT_EQ(got->colour.size(), 2u) << "the strip after it is kept, not lost with it";
}

TEST(StripPipeline, AStripWhoseInfraredCannotBeDetachedKeepsItsColour) {
  ostrel::testing::LogCapture log;
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, true));
  // A 16-bit strip with four channels, the fourth being infrared. The colour must arrive as 1, 2,
  // 3, and the infrared callback is still called once, with zeros in place of the 4s, so the two
  // outputs keep the same number of strips.
  deliver_strip(p, cv::Mat(8, 512, CV_16UC4, cv::Scalar(1, 2, 3, 4)));
  ASSERT_EQ(got->colour.size(), 1u);
  ASSERT_EQ(got->infrared.size(), 1u);
  EXPECT_EQ(got->colour[0].channels(), 3);
  EXPECT_EQ(got->colour[0].at<cv::Vec3w>(0, 0), cv::Vec3w(1, 2, 3));
  EXPECT_EQ(cv::countNonZero(got->infrared[0]), 0) << "its infrared is unread";
  EXPECT_EQ(log.matching("the strip goes on with its infrared unread").size(), 1u);
}

TEST(StripPipeline, AWriterThatHasGoneStopsTheScan) {
  StripSink sink;
  sink.colour = [](cv::Mat) { return false; };
  StripPipeline p = pipeline_for(0, true, std::move(sink));
  ostrel::testing::LogCapture log;
  deliver_strip(p, cv::Mat(8, 512, CV_32FC3, cv::Scalar::all(0.5)));
  // The second refusal checks that the message is logged once, not for each strip, and that
  // refused strips never count as delivered.
  deliver_strip(p, cv::Mat(8, 512, CV_32FC3, cv::Scalar::all(0.5)));
  EXPECT_TRUE(p.flags->consumer_lost.load());
  EXPECT_EQ(p.flags->strips_delivered.load(), 0u);
  EXPECT_EQ(log.matching("could not be handed to the scan file writer; the scan stops").size(), 1u);
}

// A writer that falls behind: it stores nothing until its latch opens. The
// pipeline hands on strips only while the writer holds fewer than
// WRITER_BACKLOG_LIMIT unwritten, then holds the next one back until the
// writer has caught up, and the roll still comes out whole and in order.
TEST(StripPipeline, AWriterThatFallsBehindHoldsTheStripsBack) {
  // The mutex guards all fields, which the scanning thread, the storing thread and the test share.
  // stored never passes sent.size(), so the unsigned difference between them cannot wrap around.
  struct SlowWriter {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<cv::Mat> sent;
    uint64_t stored = 0;
    uint64_t most_unwritten = 0;
    // Works twice: true lets storing begin, and false again afterwards tells the thread to finish
    // once everything is stored.
    bool open = false;
  };
  auto writer = std::make_shared<SlowWriter>();
  StripSink sink;
  sink.colour = [writer](cv::Mat m) {
    std::lock_guard lock(writer->mutex);
    writer->sent.push_back(std::move(m));
    writer->most_unwritten = std::max<uint64_t>(writer->most_unwritten, writer->sent.size() - writer->stored);
    writer->changed.notify_all();
    return true;
  };
  sink.backlog = [writer] {
    std::lock_guard lock(writer->mutex);
    return writer->sent.size() - writer->stored;
  };
  std::thread storing([writer] {
    std::unique_lock lock(writer->mutex);
    writer->changed.wait(lock, [&] { return writer->open; });  // the latch
    for (;;) {
      // Wakes for a new strip or for the end. When closed with strips left over it goes on storing
      // them, and returns once the counts are equal.
      writer->changed.wait(lock, [&] { return writer->stored < writer->sent.size() || !writer->open; });
      if (writer->stored == writer->sent.size()) return;
      ++writer->stored;
    }
  });

  StripPipeline p = pipeline_for(0, true, std::move(sink));
  std::atomic<bool> done{false};
  std::thread scanning([&] {
    for (size_t k = 0; k < 11; ++k) process_strip(film_capture(k), p);
    flush_strip_pipeline(p);
    done = true;
  });
  // Until the pipeline holds a strip back (or, without the bound, runs
  // through the whole roll).
  while (p.flags->writer_waits.load() == 0 && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    std::lock_guard lock(writer->mutex);
    EXPECT_FALSE(done.load()) << "the pipeline went on past a writer that stored nothing";
    EXPECT_EQ(writer->sent.size(), WRITER_BACKLOG_LIMIT);
    EXPECT_EQ(writer->stored, 0u);
    // Set under the mutex, so that the storing thread cannot miss the change between testing its
    // condition and going to sleep.
    writer->open = true;
  }
  writer->changed.notify_all();
  // The scan must end before the latch closes. Closed earlier, the storing thread could leave as
  // soon as it had caught up, and the pipeline might then wait for a writer that no longer stores.
  scanning.join();
  {
    std::lock_guard lock(writer->mutex);
    writer->open = false;
  }
  writer->changed.notify_all();
  storing.join();

  // 11 captures 260 columns apart: 7 strips, none lost on the way.
  EXPECT_EQ(writer->sent.size(), 7u);
  EXPECT_EQ(p.flags->strips_delivered.load(), 7u);
  EXPECT_LE(writer->most_unwritten, WRITER_BACKLOG_LIMIT);
  EXPECT_GE(p.flags->writer_waits.load(), 1u);
}

TEST(StripDump, LimitIsAnUnsignedNumberWithAnOptionalPlus) {
  EXPECT_EQ(parse_dump_limit("0"), 0u);
  EXPECT_EQ(parse_dump_limit("+3"), 3u);
  // The largest value of 64 bits is still accepted; one more, in the list below, is refused rather
  // than wrapped to 0.
  EXPECT_EQ(parse_dump_limit("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"abc", "-1", "+", "", "3 ", "18446744073709551616", "++3"})
    EXPECT_EQ(parse_dump_limit(bad), std::nullopt) << bad;
}

TEST(StripDump, DumpsStopAtTheLimitAndAreSixteenBit) {
  const auto dir = std::filesystem::path(OSTREL_TEST_OUT) / "pipeline" / "strip_dumps";
  // Files left by an earlier run would spoil the list of names. The nested folder is not made
  // here, so the dump has to create it.
  std::filesystem::remove_all(dir);
  ostrel::testing::ScopedEnv env;
  env.set("OSTREL_DUMP_STRIPS", (dir / "nested").string());
  env.set("OSTREL_DUMP_MAX", "+3");
  auto got = std::make_shared<Collected>();
  StripPipeline p = pipeline_for(0, true, collecting_sink(got, true));
  for (size_t k = 0; k < 5; ++k) process_strip(film_capture(k), p);

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir / "nested")) names.push_back(e.path().filename());
  // A directory iterator gives its entries in no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"strip_0000.png", "strip_0001.png", "strip_0002.png"}));
  // Without this flag imread converts to 8 bits, and the type and value checks would say nothing
  // about the file.
  const cv::Mat first = cv::imread((dir / "nested" / "strip_0000.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.type(), CV_16UC3);
  EXPECT_EQ(first.cols, 512);
  EXPECT_EQ(first.rows, static_cast<int>(STRIP_ROWS));
  // Red is stored where a file reader expects blue.
  auto image = correct_capture(film_capture(0), PipelineCalibration{}, 0, true, true);
  ASSERT_TRUE(image.ok());
  const cv::Vec4f v = image->at<cv::Vec4f>(5, 7);
  const cv::Vec3w w = first.at<cv::Vec3w>(5, 7);
  // The scale takes 1.0 to 65535, and the cast rounds and clamps: 0.5 gives 32767.5 and is stored
  // as 32768, while anything above 1.0 stays at 65535.
  EXPECT_EQ(w[0], cv::saturate_cast<uint16_t>(v[0] * 65535.0f));
  EXPECT_EQ(w[2], cv::saturate_cast<uint16_t>(v[2] * 65535.0f));
}

}  // namespace
}  // namespace ostrel::pipeline
