/*
 * Works out, from constants alone, how much light each point of a picture reflects and what
 * density the film makes of a reflectance. The layout constants serve both sides:
 * fidelity_scene_linear paints with them, and the functions that return rectangles start from the
 * same cells, so a measurement falls on what was painted. The density function knows nothing of
 * position, so a caller has to join the two.
 */
#include "fidelity_scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::testing {
namespace {

// Two dozen colours of our own choosing: skin and earth tones, the
// primaries and secondaries at two strengths, pastels and dark colours.
constexpr std::array<std::array<int, 3>, fidelity_patch_count> patch_srgb = {{
    {200, 150, 120}, {120, 80, 60},   {230, 190, 160}, {90, 60, 45},   {180, 50, 50},   {60, 150, 60},
    {50, 70, 170},   {60, 160, 180},  {170, 70, 150},  {220, 200, 60}, {230, 120, 30},  {100, 50, 140},
    {150, 190, 50},  {100, 140, 200}, {80, 110, 50},   {30, 120, 110}, {230, 180, 180}, {180, 220, 180},
    {180, 190, 230}, {230, 230, 170}, {90, 30, 30},    {30, 70, 30},   {30, 40, 90},    {110, 90, 60},
}};

constexpr float wedge_u0 = 0.03f, wedge_u1 = 0.97f, wedge_w0 = 0.05f, wedge_w1 = 0.21f;
constexpr float grid_u0 = 0.30f, grid_u1 = 0.96f, grid_w0 = 0.28f, grid_w1 = 0.78f;
constexpr size_t grid_columns = 6, grid_rows = 4;
// Must stay below measure: a patch is painted from 8 % of its cell inwards and read from 25 %,
// which keeps the surround out of the reading.
constexpr float gutter = 0.08f;   // of a cell, on each side: surround between the patches
constexpr float measure = 0.25f;  // of a cell or step, on each side: left out of a measurement
constexpr SceneRect grey18_rect{0.03f, 0.25f, 0.28f, 0.66f};
constexpr SceneRect gradient_rect{0.03f, 0.97f, 0.84f, 0.95f};

// The film: per-layer slopes of the straight line, where the toe begins
// (in log exposure, 1.4 below the metered 18 % grey), how soft the toe and
// shoulder are, and where the shoulder bends.
constexpr std::array<double, 3> film_gamma{0.58, 0.64, 0.70};
constexpr double toe_width = 0.18, shoulder_density = 2.0, shoulder_width = 0.2;
constexpr std::array<double, 3> base_transmission{0.80, 0.46, 0.27};

double srgb_to_linear(double v) {
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

bool inside(const SceneRect& r, float u, float w) { return u >= r.u0 && u < r.u1 && w >= r.w0 && w < r.w1; }

// The share is taken off at each end, so 0.25 leaves the middle half and 0.5 would leave nothing.
SceneRect shrink(const SceneRect& r, float by) {
  const float du = (r.u1 - r.u0) * by, dw = (r.w1 - r.w0) * by;
  return {r.u0 + du, r.u1 - du, r.w0 + dw, r.w1 - dw};
}

SceneRect step_cell(size_t k) {
  const float width = (wedge_u1 - wedge_u0) / static_cast<float>(fidelity_wedge_steps);
  const float u0 = wedge_u0 + width * static_cast<float>(k);
  return {u0, u0 + width, wedge_w0, wedge_w1};
}

// Cells count row by row, as fidelity_scene_linear numbers them. Each is 0.11 by 0.125, so k = 8
// is column 2 of row 1 and starts at u = 0.52, w = 0.405.
SceneRect patch_cell(size_t k) {
  const float cw = (grid_u1 - grid_u0) / grid_columns, ch = (grid_w1 - grid_w0) / grid_rows;
  const float u0 = grid_u0 + cw * static_cast<float>(k % grid_columns);
  const float w0 = grid_w0 + ch * static_cast<float>(k / grid_columns);
  return {u0, u0 + cw, w0, w0 + ch};
}

// ln(1 + e^x) is close to 0 far below zero and close to x far above it. Past 30 the difference is
// under 1e-12, and returning x keeps exp from overflowing.
double softplus(double x) { return x > 30 ? x : std::log1p(std::exp(x)); }

}  // namespace

SceneRect fidelity_wedge_step(size_t k) { return shrink(step_cell(k), measure); }
SceneRect fidelity_grey18() { return shrink(grey18_rect, measure); }
SceneRect fidelity_patch(size_t k) { return shrink(patch_cell(k), measure); }
SceneRect fidelity_gradient() { return gradient_rect; }

double fidelity_wedge_reflectance(size_t k) { return 0.9 * std::pow(10.0, -0.1 * static_cast<double>(k)); }
std::array<int, 3> fidelity_patch_srgb(size_t k) { return patch_srgb[k]; }
std::array<double, 3> fidelity_base_transmission() { return base_transmission; }

std::array<double, 3> fidelity_scene_linear(float u, float w) {
  auto grey = [](double v) { return std::array<double, 3>{v, v, v}; };
  if (u >= wedge_u0 && u < wedge_u1 && w >= wedge_w0 && w < wedge_w1) {
    // Rounding close to the right edge could give 21, hence the min on the next line.
    const auto k = static_cast<size_t>((u - wedge_u0) / (wedge_u1 - wedge_u0) * fidelity_wedge_steps);
    return grey(fidelity_wedge_reflectance(std::min(k, fidelity_wedge_steps - 1)));
  }
  if (inside(grey18_rect, u, w)) return grey(0.18);
  if (inside(gradient_rect, u, w)) {
    const double t = (u - gradient_rect.u0) / (gradient_rect.u1 - gradient_rect.u0);
    return grey(0.9 * std::pow(10.0, -2.0 * t));
  }
  if (u >= grid_u0 && u < grid_u1 && w >= grid_w0 && w < grid_w1) {
    const auto col =
        std::min<size_t>(static_cast<size_t>((u - grid_u0) / (grid_u1 - grid_u0) * grid_columns), grid_columns - 1);
    const auto row =
        std::min<size_t>(static_cast<size_t>((w - grid_w0) / (grid_w1 - grid_w0) * grid_rows), grid_rows - 1);
    const size_t k = row * grid_columns + col;
    // A point in the gutter fails this test and falls through to the surround.
    if (inside(shrink(patch_cell(k), gutter), u, w)) {
      const auto& s = patch_srgb[k];
      return {srgb_to_linear(s[0]), srgb_to_linear(s[1]), srgb_to_linear(s[2])};
    }
  }
  // A surround of greys from about 10 % to 32 %.
  const double wave = std::sin(2.0 * std::numbers::pi * (1.5 * u + 1.0 * w));
  return grey(0.18 * std::pow(10.0, 0.25 * wave));
}

double fidelity_film_density(double reflectance, double stops, int c) {
  // The floor keeps the logarithm finite for a black of 0.
  const double x = std::log10(std::max(reflectance, 1e-6)) + stops * std::log10(2.0);
  const double toe_start = std::log10(0.18) - 1.4;
  // Multiplying by toe_width undoes the division inside, so the slope well above the toe is
  // film_gamma itself. Metered 18 % grey lies 1.4 above the toe: red gets about 0.58 × 1.4 = 0.81.
  const double straight = film_gamma[static_cast<size_t>(c)] * toe_width * softplus((x - toe_start) / toe_width);
  // Takes off what rises above shoulder_density, so the density levels out towards 2.0 however
  // strong the exposure.
  return straight - shoulder_width * softplus((straight - shoulder_density) / shoulder_width);
}

}  // namespace ostrel::testing
