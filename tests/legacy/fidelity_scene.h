// The fidelity scene: a picture of known truth photographed on a model
// colour negative, for measuring how faithfully the Legacy chain renders.
// The scene (frame coordinates u along the roll, w across it, both 0..1):
// a 21-step grey wedge across the top, an 18 % grey patch at the left,
// 24 colour patches of known sRGB values in a 6 × 4 grid, a smooth grey
// gradient along the bottom and a gently varying grey surround. The film
// (per channel): a soft toe, a straight line with a slope of its own per
// layer and a soft shoulder, over an orange mask that the base transmits;
// mild grain. fidelity_transmission gives the linear transmission a
// scanner reads, base included.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace ostrel::testing {

inline constexpr size_t fidelity_wedge_steps = 21;
inline constexpr size_t fidelity_patch_count = 24;

// A rectangle of the scene in frame coordinates.
struct SceneRect {
  float u0 = 0, u1 = 0, w0 = 0, w1 = 0;
};

// Where the measured parts of the scene are, each with a margin inside
// its edges so that a measurement sees only the part itself.
SceneRect fidelity_wedge_step(size_t k);  // k = 0 brightest .. 20 darkest
SceneRect fidelity_grey18();
SceneRect fidelity_patch(size_t k);  // k = 0 .. 23, row by row
SceneRect fidelity_gradient();

// The scene's linear reflectance (sRGB primaries, 0..1) at (u, w).
std::array<double, 3> fidelity_scene_linear(float u, float w);

// The scene's truth: linear reflectance of wedge step k (0.9 × 10^(−0.1 k)
// in every channel) and the sRGB values (0..255) of colour patch k.
double fidelity_wedge_reflectance(size_t k);
std::array<int, 3> fidelity_patch_srgb(size_t k);

// The film's orange mask as the base transmits it (0..1, R, G, B), and the
// density over the base that an exposure of `stops` relative to the
// metered one gives a linear reflectance in channel c.
std::array<double, 3> fidelity_base_transmission();
double fidelity_film_density(double reflectance, double stops, int c);

}  // namespace ostrel::testing
