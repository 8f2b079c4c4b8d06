// What the emulated scanner's default roll shows, known to the emulator
// that draws it and to the tests that measure what the program makes of
// it: each frame's scene and exposure, and the colour chart's patches with
// their sRGB values and their places in the frame.
//
// A frame is 5,760 roll columns along the film by the 3,720 rows of its
// image area (roll rows 60 to 3,779); a place in a frame is (u, v) with u
// the column from the frame's first and v the row from the image area's
// first. The frames lie 5,890 columns apart from column 1,500 on.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel::scanners::emulated_roll {

inline constexpr uint32_t frame_count = 6;
inline constexpr uint32_t frame_columns = 5760;
inline constexpr uint32_t image_rows = 3720;
inline constexpr uint32_t first_image_row = 60;
inline constexpr uint32_t first_frame_column = 1500;
inline constexpr uint32_t frame_pitch = 5890;

enum class Scene : uint8_t {
  chart_landscape,  // a colour chart and a grey wedge on a stand in a landscape of sky, trees and a field
  portrait,         // a head and shoulders, lit from one side, before a soft green background
  high_key,         // a white house in snow under a pale sky
  low_key,          // a dim room lit by one warm lamp, a dusk window behind it
};

struct FrameScene {
  Scene scene;
  double stops;  // the exposure against a normal one: −0.5 is half a stop under
};

inline constexpr std::array<FrameScene, frame_count> frames{{
    {Scene::portrait, 0.0},
    {Scene::chart_landscape, 0.0},
    {Scene::high_key, 0.0},
    {Scene::low_key, 0.0},
    {Scene::chart_landscape, -0.5},
    {Scene::portrait, +0.5},
}};

// The frame (0-based) whose chart is exposed normally: the one to measure.
inline constexpr uint32_t chart_frame = 1;

struct Patch {
  std::string_view name;
  std::array<uint8_t, 3> srgb;  // the patch's colour as an sRGB camera would record it
  bool neutral;
};

// Six columns by four rows of patches, the last row neutral, then a wedge
// of ten neutral steps below them; row by row, left to right.
inline constexpr uint32_t chart_columns = 6, chart_rows = 4, wedge_steps = 10;
inline constexpr std::array<Patch, chart_columns * chart_rows> chart_patches{{
    {"brown skin", {118, 82, 66}, false},
    {"light skin", {196, 150, 128}, false},
    {"sky blue", {96, 124, 158}, false},
    {"leaf green", {90, 108, 64}, false},
    {"lavender", {132, 128, 178}, false},
    {"sea green", {100, 190, 172}, false},
    {"orange", {218, 124, 44}, false},
    {"deep blue", {72, 90, 166}, false},
    {"rose red", {196, 86, 98}, false},
    {"plum", {94, 60, 106}, false},
    {"lime", {160, 188, 62}, false},
    {"amber", {226, 162, 40}, false},
    {"ultramarine", {46, 62, 146}, false},
    {"grass green", {70, 148, 72}, false},
    {"signal red", {176, 48, 56}, false},
    {"yellow", {234, 200, 30}, false},
    {"magenta", {188, 84, 150}, false},
    {"cyan", {20, 134, 160}, false},
    {"white", {242, 242, 242}, true},
    {"light grey", {200, 200, 200}, true},
    {"mid-light grey", {160, 160, 160}, true},
    {"mid grey", {122, 122, 122}, true},
    {"dark grey", {84, 84, 84}, true},
    {"black", {52, 52, 52}, true},
}};

// The wedge's steps, lightest first.
inline constexpr std::array<uint8_t, wedge_steps> wedge_levels{236, 212, 188, 166, 144, 124, 104, 86, 68, 50};

// The chart's card, its patches and the wedge, in frame places (u, v).
inline constexpr int32_t chart_u0 = 1800, chart_v0 = 1380;  // the card's first column and row
inline constexpr int32_t patch_size = 300, patch_gap = 50;
inline constexpr int32_t card_width = chart_columns * patch_size + (chart_columns + 1) * patch_gap;
inline constexpr int32_t wedge_v0 = chart_v0 + chart_rows * (patch_size + patch_gap) + patch_gap;
inline constexpr int32_t wedge_step_width = (card_width - 2 * patch_gap) / wedge_steps;
inline constexpr int32_t wedge_height = 220;
inline constexpr int32_t card_height = wedge_v0 + wedge_height + patch_gap - chart_v0;

// A square of a frame: its first column and row and its side.
struct Square {
  int32_t u0, v0, width, height;
};

inline constexpr Square patch_square(uint32_t k) {
  const auto col = static_cast<int32_t>(k % chart_columns), row = static_cast<int32_t>(k / chart_columns);
  return {chart_u0 + patch_gap + col * (patch_size + patch_gap), chart_v0 + patch_gap + row * (patch_size + patch_gap),
          patch_size, patch_size};
}

inline constexpr Square wedge_square(uint32_t k) {
  return {chart_u0 + patch_gap + static_cast<int32_t>(k) * wedge_step_width, wedge_v0, wedge_step_width,
          wedge_height};
}

}  // namespace ostrel::scanners::emulated_roll
