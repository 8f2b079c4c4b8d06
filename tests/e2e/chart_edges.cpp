#include "chart_edges.h"

#include "scanners/emulated_roll_scenes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ostrel::e2e {
namespace {

namespace roll = scanners::emulated_roll;

// The pixels one edge of a patch is found on: at each step along the edge,
// a run of `reach` pixels either side, from the card's black (at -reach)
// to the patch (at +reach).
struct EdgeRun {
  cv::Point start;  // the first step's black end
  cv::Point along;  // from one step to the next
  cv::Point into;   // from the black towards the patch
  int steps = 0;
};

double green(const cv::Mat& picture, cv::Point p) { return picture.at<cv::Vec3b>(p)[1]; }

// The place (from the black end, in pixels) where each step crosses
// half-way between black and patch, and the step's place along the edge;
// empty when the edge has too little contrast to be found.
std::vector<std::pair<double, double>> crossings(const cv::Mat& picture, const EdgeRun& e, int reach) {
  std::vector<std::pair<double, double>> out;
  const cv::Rect inside(0, 0, picture.cols, picture.rows);
  for (int k = 0; k < e.steps; ++k) {
    const cv::Point black = e.start + e.along * k;
    std::vector<double> run;
    for (int i = 0; i <= 2 * reach; ++i) {
      const cv::Point p = black + e.into * i;
      if (!inside.contains(p)) return {};
      run.push_back(green(picture, p));
    }
    // The card's black in the gap's middle, the patch past its edge.
    const double low = *std::min_element(run.begin(), run.begin() + reach / 2);
    const double high = *std::max_element(run.end() - reach / 2, run.end());
    if (high - low < 24) return {};
    const double half = (low + high) / 2;
    size_t i = 0;
    while (i < run.size() && run[i] < half) ++i;
    if (i == 0 || i == run.size()) continue;
    const double t = (half - run[i - 1]) / (run[i] - run[i - 1]);
    out.emplace_back(static_cast<double>(k), static_cast<double>(i - 1) + t);
  }
  return out;
}

// One slope shared by edges that keep their own places: the pooled
// least-squares slope of each edge's crossings about its own means.
double shared_slope(const std::vector<std::vector<std::pair<double, double>>>& edges) {
  double sxy = 0, sxx = 0;
  for (const auto& e : edges) {
    if (e.size() < 2) continue;
    double mx = 0, my = 0;
    for (const auto& [x, y] : e) mx += x, my += y;
    mx /= static_cast<double>(e.size());
    my /= static_cast<double>(e.size());
    for (const auto& [x, y] : e) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
  }
  return sxx > 0 ? sxy / sxx : 0.0;
}

}  // namespace

std::optional<ChartLean> measure_chart_lean(const cv::Mat& picture) {
  if (picture.type() != CV_8UC3 || picture.cols < roll::chart_u0 + roll::card_width ||
      picture.rows < static_cast<int>(roll::first_image_row) + roll::chart_v0 + roll::card_height)
    return std::nullopt;
  // Half the gap between patches on the black side; as far into the patch.
  const int reach = roll::patch_gap / 2;
  const int row0 = static_cast<int>(roll::first_image_row);
  std::vector<std::vector<std::pair<double, double>>> across, along;
  for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) {
    const roll::Square s = roll::patch_square(k);
    // The middle two thirds of each side, clear of the corners.
    const int u0 = s.u0 + s.width / 6, v0 = row0 + s.v0 + s.height / 6;
    const int uspan = 2 * s.width / 3, vspan = 2 * s.height / 3;
    const EdgeRun runs_across[] = {
        {{s.u0 - reach, v0}, {0, 1}, {1, 0}, vspan},             // left edge
        {{s.u0 + s.width + reach, v0}, {0, 1}, {-1, 0}, vspan},  // right edge
    };
    const EdgeRun runs_along[] = {
        {{u0, row0 + s.v0 - reach}, {1, 0}, {0, 1}, uspan},              // top edge
        {{u0, row0 + s.v0 + s.height + reach}, {1, 0}, {0, -1}, uspan},  // bottom edge
    };
    for (const EdgeRun& e : runs_across) {
      auto c = crossings(picture, e, reach);
      // A right edge's crossings run the other way across the picture.
      if (e.into.x < 0)
        for (auto& [a, x] : c) x = -x;
      if (!c.empty()) across.push_back(std::move(c));
    }
    for (const EdgeRun& e : runs_along) {
      auto c = crossings(picture, e, reach);
      if (e.into.y < 0)
        for (auto& [a, y] : c) y = -y;
      if (!c.empty()) along.push_back(std::move(c));
    }
  }
  constexpr double degrees = 180.0 / std::numbers::pi;
  ChartLean lean;
  lean.across = std::atan(shared_slope(across)) * degrees;
  lean.along = std::atan(shared_slope(along)) * degrees;
  lean.edges_across = static_cast<int>(across.size());
  lean.edges_along = static_cast<int>(along.size());
  return lean;
}

}  // namespace ostrel::e2e
