// The sRGB colour profile the exported files embed, so that colour-managed
// programs show the frames as they were rendered instead of guessing. It is
// built here from the published sRGB definition (primaries, D65 white and
// the piecewise tone curve) as a small ICC version 2 display profile, so
// the program depends on no profile file being installed.
#pragma once

#include <array>
#include <string>

namespace ostrel::library {

// The name the profile gives itself ("desc" tag).
inline constexpr const char* srgb_profile_name = "sRGB IEC61966-2.1";

// The red, green and blue colorants of sRGB as CIE XYZ, adapted from D65 to
// the profile connection space's D50 white by the Bradford transform.
std::array<std::array<double, 3>, 3> srgb_colorants_d50();

// The sRGB tone curve: the linear light of an encoded value in [0, 1].
double srgb_to_linear(double encoded);

// The whole profile, its size in its first four bytes; built once.
const std::string& srgb_icc_profile();

}  // namespace ostrel::library
