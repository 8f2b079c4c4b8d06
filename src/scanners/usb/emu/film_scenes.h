// Inside the USB layer only: the scenes the emulated roll's frames were
// exposed to, and the film's response to them.
//
// A scene is painted as linear light (sRGB primaries, 1 the white a camera
// would just record) at the corners of 16-pixel cells; the film renderer
// blends the corners and adds finer detail of its own. What the film holds
// is the logarithm of that light, so the map keeps log10 of each channel's
// exposure (and of the luminance, for black-and-white film).
#pragma once

#include "scanners/emulated_roll_scenes.h"
#include "scanners/usb/emu/emu_control.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ostrel::usb::emu::film {

inline constexpr uint32_t scene_cell_log2 = 4;  // 16 pixels a cell
inline constexpr uint32_t scene_cell = 1u << scene_cell_log2;
// The map's corners: a frame's columns and every roll row, one past the last cell.
inline constexpr uint32_t scene_map_columns = film_frame_columns / scene_cell + 1;
inline constexpr uint32_t scene_map_rows = 3840 / scene_cell + 2;

// The finer detail on top of the painted cells, shared by the colours (a
// texture, not coloured speckle): two lattices of 64 and 16 pixels with
// these weights, in log10 of exposure.
inline constexpr float detail_weight_64 = 0.10f;
inline constexpr float detail_weight_16 = 0.06f;

// log10 of the exposure of one frame, per plane (R, G, B, luminance), at
// its corners [plane][column][row].
struct SceneMap {
  std::array<std::vector<float>, 4> plane;
  [[nodiscard]] float at(size_t p, uint32_t ix, uint32_t iy) const {
    return plane[p][size_t{ix} * scene_map_rows + iy];
  }
};

// Linear light of `scene` at frame place (u, v); `salt` varies the clouds,
// leaves and such between frames of the same scene.
std::array<float, 3> scene_light(scanners::emulated_roll::Scene scene, float u, float v, uint32_t salt);

// Frame i's map (the scene and exposure of the default roll's frame i mod 6).
SceneMap build_scene_map(uint32_t frame, uint32_t seed);

// The film's characteristic curves, from log10 exposure to transmission:
// curve_size steps from log_exposure_low to log_exposure_high.
inline constexpr size_t curve_size = 4096;
inline constexpr float log_exposure_low = -4.0f, log_exposure_high = 1.0f;
inline constexpr float curve_steps_per_decade = static_cast<float>(curve_size - 1) / (log_exposure_high - log_exposure_low);

// Density over the base of a colour negative's layer c (0 the red-sensitive,
// cyan-forming layer, 1 green, 2 blue) at log10 exposure x.
double negative_density(size_t c, double x);
// The layer slopes of the straight part.
inline constexpr std::array<double, 3> negative_gamma{0.60 * 1024.0 / 738.0, 0.60, 0.60 * 1024.0 / 717.0};
// A slide's density over its clear film (the fogged leader's 0.72), and a
// black-and-white negative's. Unexposed slide film, the rebate and the gaps
// between frames, is slide_dmax over the clear film: nearly black.
inline constexpr double slide_clear = 0.72, slide_dmax = 3.0;
// The clear film's own density per colour channel: its green and blue
// layers hold back 1.2 dB more than its red, as the slide exposure (red
// +2.8 dB, green and blue +4 dB over the flat field's) expects of a slide.
inline constexpr std::array<double, 3> slide_dmin{0.0, 0.06, 0.06};
// The density curves.
double slide_density(double x);
double bw_density(double x);

}  // namespace ostrel::usb::emu::film
