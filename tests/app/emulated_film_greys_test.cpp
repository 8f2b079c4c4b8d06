// The emulated colour negative against the scanner gains of the Legacy
// tables: its layers are drawn so that a grey leaves the same density in
// each once the gains have scaled it, the toe included. Read from the scan
// of the default roll, the chart's grey patches of the normal frame and of
// the one half a stop under must then differ between channels only by a
// constant (the base and the fog), whatever their level; a layer drawn to
// another slope or toe would tilt one channel against green.
#include "../pipeline/emulated_roll_scan.h"
#include "legacy/tables/loader.h"
#include "pipeline/scan_file/scan_readers.h"
#include "scanners/emulated_roll_scenes.h"
#include "support/film_edge.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace roll = scanners::emulated_roll;

// The mean log10 of each channel over the middle of a square of the frame.
// The sensor sits slightly turned against the film, so that far along the
// roll the chart lies up to some 80 rows off its place: the middle third
// of a 300-pixel patch stays inside it.
std::array<double, 3> mean_log(const pipeline::Rgb16Image& image, const roll::Square& q) {
  const int32_t margin = q.width / 3;
  std::array<double, 3> sum{};
  size_t n = 0;
  for (int32_t v = q.v0 + margin; v < q.v0 + q.height - margin; ++v) {
    const size_t row = size_t(v + roll::first_image_row) * image.width;
    for (int32_t u = q.u0 + margin; u < q.u0 + q.width - margin; ++u, ++n)
      for (size_t c = 0; c < 3; ++c)
        sum[c] += std::log10(std::max<double>(image.pixels[(row + size_t(u)) * 3 + c], 1.0) / 65535.0);
  }
  for (double& s : sum) s /= static_cast<double>(n);
  return sum;
}

TEST(EmulatedFilm, GreysDifferBetweenChannelsOnlyByAConstantAfterTheScannerGains) {
  const pipeline::testing::RollScan scanned = pipeline::testing::shared_default_roll_scan();
  ASSERT_EQ(scanned.failure, "") << "the roll was not scanned";
  auto opened = pipeline::open_scan_file(scanned.folder / "image.tiff");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const pipeline::ScanFile scan = std::move(opened).value();
  const double edge = testing::film_edge_in_scan(scan);
  ASSERT_GT(edge, 0.0) << "no film edge in the scan";
  const auto& gains = legacy::shared_legacy_tables()->velket_gains;
  const auto frontier = static_cast<uint32_t>(scanned.strips * pipeline::TILE_SIZE);

  // Per grey patch, the red and blue density codes (512 a decade, scaled
  // by the gains) less the green one.
  struct Reading {
    std::string what;
    double green, red_less_green, blue_less_green;
  };
  std::vector<Reading> readings;
  for (uint32_t frame = 0; frame < roll::frame_count; ++frame) {
    if (roll::frames[frame].scene != roll::Scene::chart_landscape) continue;
    const double centre = testing::emulated_frame_centre(edge, frame);
    auto image = pipeline::read_frame_columns_rgb16(scan, frontier, 0, static_cast<float>(centre),
                                                    static_cast<float>(roll::frame_columns));
    ASSERT_TRUE(image.ok()) << image.error().message;
    ASSERT_GE(image->width, roll::frame_columns - 1);
    for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) {
      if (!roll::chart_patches[k].neutral) continue;
      const std::array<double, 3> lg = mean_log(*image, roll::patch_square(k));
      std::array<double, 3> code{};
      for (size_t c = 0; c < 3; ++c) code[c] = -512.0 * lg[c] * gains[c] / 1024.0;
      readings.push_back({fmt::format("frame {} {}", frame + 1, roll::chart_patches[k].name), code[1],
                          code[0] - code[1], code[2] - code[1]});
    }
  }
  ASSERT_EQ(readings.size(), 12u) << "two chart frames of six grey patches each";

  std::string table;
  for (const Reading& r : readings)
    table += fmt::format("  {:<24} G {:6.1f}  R-G {:7.1f}  B-G {:7.1f}\n", r.what, r.green, r.red_less_green,
                         r.blue_less_green);
  const auto [green_lo, green_hi] = std::minmax_element(
      readings.begin(), readings.end(), [](const Reading& a, const Reading& b) { return a.green < b.green; });
  ASSERT_GT(green_hi->green - green_lo->green, 250.0) << "the greys span too little to tell a slope:\n" << table;
  // Within 4 codes (0.008 density): what the grain, the read noise and
  // the lamp's fall-off across the gate leave.
  for (const auto member : {&Reading::red_less_green, &Reading::blue_less_green}) {
    const auto [lo, hi] = std::minmax_element(readings.begin(), readings.end(),
                                              [&](const Reading& a, const Reading& b) { return a.*member < b.*member; });
    EXPECT_LT((*hi).*member - (*lo).*member, 4.0) << table;
  }
}

}  // namespace
}  // namespace ostrel
