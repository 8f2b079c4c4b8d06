// Turns the screenshots of a passed first-roll journey into the README's
// pictures: each step's screenshot is scaled down to the README's width and
// written as a PNG of its own in docs/first-roll/, and the chart frame as
// the journey exported it, in the Legacy look and in Levels, as a JPEG.
//
//   first_roll_pictures <screenshots folder> <pictures folder>
//
// Refuses a run that failed (a "-FAILED" screenshot) or lacks a step, so
// that the README never shows a picture of a journey that did not pass.
#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Picture {
  const char* step;  // the screenshot "NN-<step>.png", or a file's whole name
  const char* name;  // in the pictures folder
  int width;         // scaled down to this many pixels across
};

// In the order of the README's "First roll".
constexpr Picture pictures[] = {
    {"calibrate", "1-calibrated.png", 800},
    {"new-film-window", "2-film-window.png", 300},
    {"scanning", "3-scanning.png", 800},
    {"grade", "4-grade.png", 800},
    {"export", "5-export.png", 800},
    {"history-both-rolls", "6-second-roll.png", 800},
    {"chart-legacy.jpg", "7-chart-legacy.jpg", 480},
    {"chart-levels.jpg", "8-chart-levels.jpg", 480},
};

std::optional<std::filesystem::path> screenshot_of(const std::filesystem::path& folder, const std::string& step) {
  if (step.find('.') != std::string::npos) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder / step, ec)) return folder / step;
    return std::nullopt;
  }
  const std::regex name("[0-9][0-9]-" + step + "\\.png");
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file() && std::regex_match(e.path().filename().string(), name)) return e.path();
  return std::nullopt;
}

int fail(const std::string& sentence) {
  std::fputs((sentence + "\n").c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("Usage: first_roll_pictures <screenshots folder> <pictures folder>");
  const std::filesystem::path shots = argv[1], out = argv[2];
  std::error_code ec;
  if (!std::filesystem::is_directory(shots, ec))
    return fail(fmt::format("{} is not a folder of screenshots: run the first-roll test first.", shots.string()));
  for (const auto& e : std::filesystem::directory_iterator(shots))
    if (e.path().filename().string().find("-FAILED") != std::string::npos)
      return fail(fmt::format("The journey in {} did not pass ({}): no picture was changed.", shots.string(),
                              e.path().filename().string()));
  std::vector<std::pair<cv::Mat, std::filesystem::path>> scaled;
  for (const Picture& p : pictures) {
    const auto from = screenshot_of(shots, p.step);
    if (!from) return fail(fmt::format("{} holds no screenshot of the step \"{}\": no picture was changed.",
                                       shots.string(), p.step));
    const cv::Mat shot = cv::imread(from->string(), cv::IMREAD_COLOR);
    if (shot.empty()) return fail(fmt::format("{} could not be read as a picture.", from->string()));
    const double k = std::min(1.0, static_cast<double>(p.width) / shot.cols);
    cv::Mat small;
    cv::resize(shot, small, cv::Size(), k, k, cv::INTER_AREA);
    scaled.emplace_back(std::move(small), out / p.name);
  }
  std::filesystem::create_directories(out);
  for (const auto& [picture, to] : scaled) {
    const bool jpeg = to.extension() == ".jpg";
    if (!cv::imwrite(to.string(), picture,
                     jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 90} : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 9}))
      return fail(fmt::format("{} could not be written.", to.string()));
    std::printf("%s (%d×%d)\n", to.string().c_str(), picture.cols, picture.rows);
  }
  return 0;
}
