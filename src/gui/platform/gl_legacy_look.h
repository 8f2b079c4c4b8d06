// The Legacy look on the GPU: the second program of the film preview. It
// runs the Legacy engine's density pipeline per fragment, reading the
// engine's tables from four textures, so that a colour negative with Legacy
// decisions looks on screen as it will when exported.
//
// The textures hold the tables the CPU renderer reads (the hd table and the
// gradation curve sets derived from the bundle), not the bundle's raw
// curves, so preview and export agree whatever the bundle's hd and grad
// constants are.
#pragma once

#include "base/result.h"
#include "legacy/render_params.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace ostrel::legacy {
struct LegacyTables;
}

namespace ostrel::gui {

// Uniform locations of the Legacy-look program, in this order.
inline constexpr std::array<const char*, 21> legacy_look_uniform_names = {
    "u_sampler", "u_hd",     "u_std",   "u_lut3d", "u_lut8",  "u_ref",       "u_off",
    "u_gains",   "u_slope",  "u_goff",  "u_v",     "u_a0",    "u_gk",        "u_aim",
    "u_keys",    "u_grad",   "u_hd_on", "u_hd_shift", "u_pedestal", "u_lut5_max", "u_floor"};

struct GlLegacyLook {
  uint32_t program = 0;  // 0: none, every texture takes the levels program
  // The table textures: hd curve, gradation curves, colour cube, output curves.
  uint32_t hd_texture = 0;
  uint32_t std_texture = 0;
  uint32_t lut3d_texture = 0;
  uint32_t lut8_texture = 0;
  std::array<int32_t, legacy_look_uniform_names.size()> uniforms{};
  // Constants of the tables the draw passes as uniforms.
  float pedestal = 0;
  float lut5_max = 0;
  int32_t grad_sets = 1;  // gradation curve sets in the std texture
};

std::string_view legacy_look_fragment_source();

// Links the program from the given shaders (a test gives a broken one) and
// uploads the tables; fails with the driver's info log, leaving no object
// behind. Interface thread, GL context current.
Result<GlLegacyLook> build_legacy_look(const legacy::LegacyTables& tables, std::string_view vertex,
                                       std::string_view fragment);

// Whether a texture takes the Legacy-look program: a frame with Legacy
// decisions, a texture of linear values, and a program to draw with.
bool uses_legacy_look(const GlLegacyLook& look, bool texture_gamma_encoded, const legacy::PreviewParams& params);

// Binds the tables to units 1 to 4, sets the uniforms, draws the quad and
// clears the bindings of units 4 to 1, leaving unit 0 selected. The program,
// vertex array, buffer and the frame's texture on unit 0 are the caller's.
void draw_legacy_look(const GlLegacyLook& look, const legacy::PreviewParams& params);

void release_legacy_look(GlLegacyLook& look);

}  // namespace ostrel::gui
