// "ostrel __autolevels" run as a user would, on the synthetic test rolls.
#include "pipeline/scan_file/scan_writer.h"
#include "records/session.h"
#include "support/output_dir.h"
#include "support/program_run.h"
#include "test_roll.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// Runs the program's hidden autolevels mode as a separate program and checks its exit status, its
// printed lines and the files it leaves behind. Each test prepares a folder of its own or a
// generated roll, passes the paths as one argument string to the helper below, and reads back the
// captured output. Successful runs are checked on standard output and by reopening the comparison
// images, failing ones on standard error. The last test also reopens the scan file, since there
// the run changes its input.
testing::ModeRun run_autolevels(const std::string& args) {
  return testing::run_hidden_mode(OSTREL_BINARY, "__autolevels", args, OSTREL_TEST_OUT);
}

using testing::lines_of;

TEST(AutolevelsCommand, PrintsTheRollAndEveryFrameAndWritesComparisons) {
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto out = testing::fresh_output_dir("autolevels", "six-frames");
  const testing::ModeRun r = run_autolevels(fmt::format("{} {}", roll->folder.string(), out.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // Three roll lines, one line per frame and the closing "wrote" line: six frames make 3 + 6 + 1 =
  // 10. The indexing below relies on this count.
  ASSERT_EQ(lines.size(), 3 + roll->frames.size() + 1) << r.out;
  // The base as the generator laid it; the anchor (base_level − pedestal) × 255 = 216.
  EXPECT_EQ(lines[0], "roll base R 224.0 G 216.0 B 208.0 from 5 gaps (clip 0.000 0.000 0.000); anchor 216.0");
  EXPECT_EQ(lines[1], "base check: ok");
  EXPECT_EQ(lines[2].rfind("roll: black ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("| 6 frames, anchor "), std::string::npos) << lines[2];
  for (size_t i = 0; i < roll->frames.size(); ++i) {
    float black[3] = {0, 0, 0};
    // fmt fills in only the frame number and leaves the %f fields for sscanf, which must convert
    // all three.
    ASSERT_EQ(std::sscanf(lines[3 + i].c_str(), fmt::format("frame {}: black %f/%f/%f", i).c_str(), &black[0],
                          &black[1], &black[2]),
              3)
        << lines[3 + i];
    // The tolerance is one percent of the expected black plus 0.05, so a black of 100 may be off
    // by 1.05 and one near zero still has some room.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(black[c], roll->frames[i].black[c], roll->frames[i].black[c] * 0.01f + 0.05f);
    EXPECT_NE(lines[3 + i].find("| shared true conf "), std::string::npos) << lines[3 + i];
  }
  EXPECT_EQ(lines.back(), fmt::format("wrote 6 frames to {}", out.string()));
  // Three panels of the level-3 frame (256 x 480) with 8-pixel gutters.
  for (size_t i = 0; i < roll->frames.size(); ++i) {
    // Unchanged reading keeps the stored depth and channels; imread's default would convert to
    // 8-bit colour and the type check below could not fail.
    const cv::Mat png = cv::imread((out / fmt::format("frame_{:02}.png", i)).string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(png.empty()) << i;
    EXPECT_EQ(png.type(), CV_8UC3);
    // The last panel has no gutter after it, hence the final - 8: 264 * 3 - 8 = 784.
    EXPECT_EQ(png.cols, (256 + 8) * 3 - 8);
    EXPECT_EQ(png.rows, 480);
    // Row comes first: this is row 100, column 258. The first panel covers columns 0 to 255 and
    // its gutter 256 to 263.
    EXPECT_EQ(png.at<cv::Vec3b>(100, 258), (cv::Vec3b{128, 128, 128}));  // a gutter
  }
}

TEST(AutolevelsCommand, FramesWithoutAResultGetTheirLineAndNoImage) {
  // Two frames, the second past the written extent: one gap, one result, no
  // roll levels, and an image of two panels.
  auto roll = testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto folder = testing::fresh_output_dir("autolevels", "past-the-end");
  testing::link_scan_into(roll->folder / "image.tiff", folder);
  // A copy is cut down and saved in the new folder, so the generated roll keeps its own session.
  SessionJson session = roll->session;
  session.frames.resize(2);
  // The written extent ends where the second frame starts, so the first keeps its columns and the
  // second has none.
  session.scan.frontier_px = session.frames[1].x_start;
  ASSERT_TRUE(write_session_json(folder, session).ok());
  const auto out = folder / "out";
  const testing::ModeRun r = run_autolevels(fmt::format("{} {}", folder.string(), out.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // Without the "roll:" line the frames start at index 2: two base lines, two frame lines and the
  // closing line.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_NE(lines[0].find("from 1 gaps"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[2].rfind("frame 0: black ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "frame 1: too few usable cells");
  EXPECT_EQ(lines[4], fmt::format("wrote 1 frames to {}", out.string()));
  // Two panels and one gutter give 264 * 2 - 8 = 520; an unreadable image would have 0 columns and
  // fail here too.
  EXPECT_EQ(cv::imread((out / "frame_00.png").string()).cols, (256 + 8) * 2 - 8);
  EXPECT_FALSE(std::filesystem::exists(out / "frame_01.png"));
}

TEST(AutolevelsCommand, FailuresEndWithOneErrorLineAndStatusOne) {
  auto touching = testing::make_test_roll(testing::touching_roll_options());
  ASSERT_TRUE(touching.ok()) << touching.error().message;
  const auto empty = testing::fresh_output_dir("autolevels", "no-frames");
  testing::link_scan_into(touching->folder / "image.tiff", empty);
  ASSERT_TRUE(write_session_json(empty, SessionJson{}).ok());
  const auto missing = testing::fresh_output_dir("autolevels", "missing");
  const auto no_scan = testing::fresh_output_dir("autolevels", "no-scan");
  ASSERT_TRUE(write_session_json(no_scan, SessionJson{}).ok());
  struct Case {
    std::string args;
    std::string says;
  };
  // The last two cases fix the order of the checks: an unreadable session is reported though the
  // scan is absent too, and an absent scan is reported before the lack of frames.
  const Case cases[] = {
      {"", "[autolevels] usage: ostrel __autolevels <scan dir> [out dir]"},
      {touching->folder.string(), "[autolevels] no usable inter-frame gap"},
      {empty.string(), "[autolevels] the session has no frames"},
      {missing.string(), fmt::format("[autolevels] Could not read {}: ", (missing / "session.json").string())},
      {no_scan.string(), fmt::format("[autolevels] Could not open {}: No such file or directory (os error 2)",
                                     (no_scan / "image.tiff").string())},
  };
  for (const Case& c : cases) {
    const testing::ModeRun r = run_autolevels(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, "") << c.args;  // nothing read of any frame is printed
    const auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find(" ERROR " + c.says), std::string::npos) << err[0];
  }
}

// A roll whose scan was killed: the mode recovers its scan file and removes
// the unfinished dust map before it reads the roll, and says so.
TEST(AutolevelsCommand, PutsRightARollWhoseScanWasKilled) {
  const auto folder = testing::fresh_output_dir("autolevels", "killed-scan");
  const auto path = folder / "image.tiff";
  {
    // The writer lives only in this block, so it is destroyed before the program opens the file.
    auto state = pipeline::open_scan_writer_state(path, pipeline::create_scan_file(path, 1000).value(), {}).value();
    cv::Mat strip(1000, 512, CV_32FC3, cv::Scalar::all(0.25));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(pipeline::write_strip_tiles(state, strip).ok());
  }  // never finished
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the run.
  std::ofstream(folder / "heatmap_ir.raw.part") << "cells";
  // With no frames the run still ends in an error, which must come in addition to the two repair
  // messages.
  ASSERT_TRUE(write_session_json(folder, SessionJson{}).ok());
  const testing::ModeRun r = run_autolevels(folder.string());
  EXPECT_NE(r.err.find("all its 2 whole strips were kept"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("removed the unfinished dust map"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the session has no frames"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "heatmap_ir.raw.part"));
  auto scan = pipeline::open_scan_file(path);
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  // A TIFF begins with its header, so no tile can lie at offset 0; a nonzero offset shows that the
  // recovered file has an entry for the tile.
  EXPECT_NE(scan->layout->tile_offset(0, 1, 1), 0u);
  EXPECT_NE(scan->layout->tile_offset(13, 0, 0), 0u);
}

}  // namespace
}  // namespace ostrel
