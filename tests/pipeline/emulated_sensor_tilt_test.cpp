// The emulated sensor's tilt against the film, as a scan sees it: the
// rotation calibration measures the angle the emulator is set to, and the
// scan that takes it off every capture keeps a grid drawn on the film
// straight in both directions, the lines along the film and across it.
#include "emulated_roll_scan.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/control/rotation_measure.h"
#include "pipeline/scan_file/scan_readers.h"
#include "scanners/emulated_fixture.h"
#include "support/film_edge.h"
#include "support/output_dir.h"
#include "support/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <vector>

namespace ostrel::pipeline {
namespace {

namespace emu = usb::emu;

constexpr int picture_first_row = 60, picture_rows = 3720;
constexpr int pitch = static_cast<int>(emu::film_grid_pitch), line = static_cast<int>(emu::film_grid_line);

// The calibration's rotation measurement on the film, as the Scan pane
// runs it, on a clock that moves on only as it is read; the degrees it
// saved on the scanner.
std::optional<double> measure_rotation() {
  struct Clock {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point operator()() { return at += std::chrono::milliseconds(1); }
  };
  RotationLimits limits;
  limits.clock = [clock = std::make_shared<Clock>()] { return (*clock)(); };
  auto [tx, rx] = chan::unbounded<ScannerTaskEvent>();
  rotation_measure_thread(
      {}, std::make_shared<std::atomic<bool>>(false), [](std::string_view) {}, tx, limits);
  auto event = rx.try_recv();
  if (event.index() != 0 || std::get<0>(event).failure) return std::nullopt;
  auto bytes = emu::fs_get("calibration.json");
  if (!bytes) return std::nullopt;
  auto record = parse_calibration_record(std::string(bytes->begin(), bytes->end()), {});
  if (!record.ok() || !record->rotation) return std::nullopt;
  return record->rotation->degrees;
}

// Where one line of the grid lies along a profile across it: the centre
// of its darkness within `reach` of `near`, counting only what passes less
// than 40 % of the profile's median there (the picture around the line):
// the line passes a tenth, the picture's own shadows far more.
std::optional<double> line_centre(const std::vector<double>& profile, double near, int reach) {
  const int first = std::max(0, static_cast<int>(std::lround(near)) - reach);
  const int last = std::min(static_cast<int>(profile.size()) - 1, static_cast<int>(std::lround(near)) + reach);
  if (last - first < 2 * line) return std::nullopt;
  std::vector<double> window(profile.begin() + first, profile.begin() + last + 1);
  std::nth_element(window.begin(), window.begin() + static_cast<long>(window.size() / 2), window.end());
  const double around = window[window.size() / 2];
  double sum = 0, weight = 0;
  for (int i = first; i <= last; ++i) {
    const double dark = std::max(0.0, 0.4 * around - profile[static_cast<size_t>(i)]);
    sum += dark * i;
    weight += dark;
  }
  if (weight <= 0) return std::nullopt;
  return sum / weight;
}

// A line followed from one end of the picture to the other: its place
// across it at each step along it, and the straight line fitted to them.
struct Traced {
  std::vector<std::pair<double, double>> places;  // (along, across)
  double drift = 0;                               // of the fitted line over the length traced
  double worst = 0;                               // largest distance of a place from the fitted line
  bool lost = false;
};

// `profile_at(k)` is the profile across the line at step k of `steps`,
// `start` where the film has the line: the first step looks for it within
// a quarter of the grid's pitch of there, each later one near where the
// step before found it.
template <typename Profile>
Traced trace_line(int steps, double step_length, double start, Profile profile_at) {
  Traced t;
  double near = start;
  for (int k = 0; k < steps; ++k) {
    const std::optional<double> centre = line_centre(profile_at(k), near, k == 0 ? pitch / 4 : 2 * line);
    if (!centre) {
      t.lost = true;
      return t;
    }
    near = *centre;
    t.places.emplace_back((k + 0.5) * step_length, *centre);
  }
  double sa = 0, sc = 0, saa = 0, sac = 0;
  for (const auto& [a, c] : t.places) sa += a, sc += c, saa += a * a, sac += a * c;
  const double n = static_cast<double>(t.places.size());
  const double slope = (n * sac - sa * sc) / (n * saa - sa * sa), offset = (sc - slope * sa) / n;
  t.drift = std::abs(slope) * steps * step_length;
  for (const auto& [a, c] : t.places) t.worst = std::max(t.worst, std::abs(c - (offset + slope * a)));
  return t;
}

// Green of a rectangle of the scan's full level, row by row.
struct Green {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<uint16_t> rgb;
  [[nodiscard]] double at(int x, int y) const {
    return rgb[(static_cast<size_t>(y - y0) * static_cast<size_t>(width) + static_cast<size_t>(x - x0)) * 3 + 1];
  }
};

Green read_green(const ScanFile& scan, int x0, int y0, int width, int height) {
  Green g{x0, y0, width, height, {}};
  auto pixels = read_scan_rect_rgb16(scan, 0, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
                                     static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (pixels.ok()) g.rgb = std::move(pixels).value();
  return g;
}

class EmulatedSensorTilt : public ostrel::testing::EmulatedScannerTest, public ::testing::WithParamInterface<double> {
 protected:
  void SetUp() override {
    EmulatedScannerTest::SetUp();
    forget_cached_calibration({});
  }
  // Where the calibration keeps its copy of the scanner's record.
  ostrel::testing::TestLibrary library_{ostrel::testing::current_test_name()};
};

TEST_P(EmulatedSensorTilt, CalibratedScansKeepTheFilmsGridStraight) {
  const double degrees = GetParam();
  emu::set_rotation_deg(degrees);
  // The calibration on film fed in, at a quarter of the real time: never
  // far ahead of the measurement.
  emu::set_pace(emu::Pace::Scaled(4));
  emu::load_film(emu::FilmSpec{.start_pos = 1400});
  const std::optional<double> measured = measure_rotation();
  ASSERT_TRUE(measured) << "the rotation was not measured and saved";
  EXPECT_NEAR(*measured, degrees, 0.01) << "the calibration measured " << *measured << "°";

  // One frame of grid scanned with that calibration.
  emu::set_pace(emu::Pace::Fast);
  const emu::FilmSpec film{.frames = 1, .dust_per_frame = 0, .scratch = false, .grid = true};
  emu::load_film(film);
  const auto folder = ostrel::testing::fresh_output_dir("pipeline", fmt::format("sensor_tilt_{}", degrees));
  const testing::RollScan roll = testing::scan_emulated_roll(
      folder, static_cast<double>(emu::roll_columns(film)) + 2 * testing::ROLL_HEIGHT / 3.0);
  ASSERT_EQ(roll.failure, "");
  ostrel::testing::remove_after_passing(folder / "image.tiff");
  auto opened = open_scan_file(folder / "image.tiff");
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  const ScanFile scan = std::move(opened).value();
  const double edge = ostrel::testing::film_edge_in_scan(scan);
  ASSERT_GT(edge, 0.0) << "no film edge in the scan";
  const int x0 = static_cast<int>(std::lround(edge)) + static_cast<int>(film.leader);

  std::ofstream table(folder / "lines.txt");
  table << fmt::format("sensor at {}°, calibrated {:.4f}°\n", degrees, *measured);
  // Lines across the film (constant roll column), followed down the
  // picture's rows in steps of 40 rows; the first and last lines of the
  // frame lie on its edges and are left out.
  const Green down = read_green(scan, x0, picture_first_row, static_cast<int>(emu::film_frame_columns), picture_rows);
  ASSERT_FALSE(down.rgb.empty());
  constexpr int step = 40;
  for (int u = pitch; u + pitch < static_cast<int>(emu::film_frame_columns); u += 3 * pitch) {
    const Traced t = trace_line(picture_rows / step, step, u + (line - 1) / 2.0, [&](int k) {
      std::vector<double> p(static_cast<size_t>(down.width), 0.0);
      for (int y = picture_first_row + k * step; y < picture_first_row + (k + 1) * step; ++y)
        for (int x = 0; x < down.width; ++x) p[static_cast<size_t>(x)] += down.at(x0 + x, y);
      return p;
    });
    ASSERT_FALSE(t.lost) << "the line across the film at frame column " << u << " was lost";
    table << fmt::format("across the film, column {}: moves {:.2f} px over the picture, {:.2f} px off straight\n", u,
                         t.drift, t.worst);
    EXPECT_LT(t.drift, 1.0) << "the line across the film at frame column " << u << " leans";
    EXPECT_LT(t.worst, 1.0) << "the line across the film at frame column " << u << " bends";
  }
  // Lines along the film (constant roll row), followed along the frame in
  // steps of 40 columns.
  for (int v = pitch; v + pitch < picture_rows; v += 3 * pitch) {
    const int columns = static_cast<int>(emu::film_frame_columns);
    const Traced t = trace_line(columns / step, step, v + (line - 1) / 2.0, [&](int k) {
      std::vector<double> p(static_cast<size_t>(picture_rows), 0.0);
      for (int y = 0; y < picture_rows; ++y)
        for (int x = k * step; x < (k + 1) * step; ++x)
          p[static_cast<size_t>(y)] += down.at(x0 + x, picture_first_row + y);
      return p;
    });
    ASSERT_FALSE(t.lost) << "the line along the film at picture row " << v << " was lost";
    table << fmt::format("along the film, row {}: moves {:.2f} px over the frame, {:.2f} px off straight\n", v, t.drift,
                         t.worst);
    EXPECT_LT(t.drift, 1.0) << "the line along the film at picture row " << v << " leans";
    EXPECT_LT(t.worst, 1.0) << "the line along the film at picture row " << v << " bends";
  }
}

// The emulator's own angle, a steeper one and one the other way.
INSTANTIATE_TEST_SUITE_P(, EmulatedSensorTilt, ::testing::Values(0.15, 0.4, -0.3),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return fmt::format("{}{}Hundredths", info.param < 0 ? "Minus" : "",
                                              std::lround(std::abs(info.param) * 100));
                         });

}  // namespace
}  // namespace ostrel::pipeline
