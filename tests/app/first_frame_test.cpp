// The program's start as the photographer waits for it: what it loads
// before its window, and the hidden mode that draws the first frame and
// says when.
#include "support/output_dir.h"
#include "support/program_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using ostrel::testing::run_program;

TEST(FirstFrame, TheProgramStartsWithoutTheImageCodecLibraries) {
  // The loader's own list of what it maps at the start, without running it.
  const auto r = run_program(fmt::format("LD_TRACE_LOADED_OBJECTS=1 {} 2>&1", OSTREL_BINARY));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("libopencv_core"), std::string::npos) << r.output;
  for (const char* late : {"libopencv_imgcodecs", "libgdal", "libOpenEXR"})
    EXPECT_EQ(r.output.find(late), std::string::npos) << late << " is loaded at the start:\n" << r.output;
}

TEST(FirstFrame, HiddenModeDrawsTheWindowAndSaysWhenItWasFinished) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const auto dir = ostrel::testing::fresh_output_dir("app", "FirstFrame.HiddenMode");
  const std::string picture = (dir / "first-frame.png").string();
  const auto before = std::chrono::steady_clock::now();
  const auto r = run_program(fmt::format("OSTREL_LOG_UPLOAD_URL= {} __first-frame {} 2>/dev/null", OSTREL_BINARY, picture));
  const auto after = std::chrono::steady_clock::now();
  ASSERT_EQ(r.status, 0) << r.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.output, m, std::regex("first frame finished at ([0-9]+) ns\n"))) << r.output;
  // The steady clock every process shares: the instant lies within the run.
  const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(std::stoll(m[1].str())));
  EXPECT_GT(at, before);
  EXPECT_LT(at, after);

  const cv::Mat frame = cv::imread(picture, cv::IMREAD_COLOR);
  ASSERT_FALSE(frame.empty()) << picture;
  EXPECT_EQ(frame.cols, 1500);
  EXPECT_EQ(frame.rows, 1000);
  // Text is drawn on the window's dark ground.
  cv::Mat grey, bright;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  cv::threshold(grey, bright, 150, 255, cv::THRESH_BINARY);
  EXPECT_GT(cv::countNonZero(bright), 500);
}

TEST(FirstFrame, HiddenModeRefusesMoreThanOnePath) {
  const auto r = run_program(fmt::format("{} __first-frame a.png b.png 2>&1 >/dev/null", OSTREL_BINARY));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Error: __first-frame takes at most one argument, the PNG file to keep the first frame in.\n");
}

}  // namespace
