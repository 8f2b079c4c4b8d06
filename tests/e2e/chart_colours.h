// How near an exported picture of the emulated roll's chart frame comes to
// the chart the frame was exposed to: the CIEDE2000 difference of each
// patch once the picture's exposure is matched to the chart's, and the
// chroma left in its neutral patches and wedge steps.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::e2e {

// CIE L*a*b* under D65.
using Lab = std::array<double, 3>;

// An 8-bit sRGB colour in L*a*b*; `exposure` scales its linear light first.
Lab srgb_to_lab(const std::array<double, 3>& srgb, double exposure = 1.0);
// The CIEDE2000 colour difference (kL = kC = kH = 1).
double ciede2000(const Lab& a, const Lab& b);

struct PatchReading {
  std::string name;
  Lab truth, seen;
  double delta_e;  // CIEDE2000, after the exposure match
};

struct ChartColours {
  double exposure = 1.0;  // the linear scale that matched the picture's greys to the chart's
  std::vector<PatchReading> patches;   // the 24 patches of the chart
  std::vector<PatchReading> neutrals;  // its neutral patches and the wedge's steps
  double mean_delta_e = 0.0, max_delta_e = 0.0;
  double mean_neutral_chroma = 0.0, max_neutral_chroma = 0.0;  // C*ab
};

// What an exported chart frame shows: its colours, and the share of its
// pixels burnt out (all three channels at 99 % of full scale or more).
struct ChartFigures {
  ChartColours colours;
  double burnt_share = 0.0;  // 0..1
};

// The share of the pixels of an 8-bit BGR picture whose three channels are
// all at 99 % of 255 or more.
double burnt_out_share(const cv::Mat& picture);
// The largest share of one row's pixels burnt out so.
double worst_burnt_out_row(const cv::Mat& picture);

// Reads the chart in `picture` (8-bit BGR, as the exported frame: its
// first column the frame's first, its rows the roll's). None when the
// picture is too small to hold the chart.
std::optional<ChartColours> measure_chart(const cv::Mat& picture);

// The figures as lines of text, for the test's output and the README.
std::string describe(const ChartColours& c, const std::string& look);

}  // namespace ostrel::e2e
