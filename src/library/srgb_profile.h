// The colour profiles the exported files embed, so that colour-managed
// programs show the frames as they were rendered instead of guessing: sRGB
// for a colour file, and for a grey one (one sample a pixel), which a
// colour profile does not describe, a grey profile of the same tone curve.
// Both are built here from the published sRGB definition (primaries, D65
// white and the piecewise tone curve) as small ICC version 2 display
// profiles, so the program depends on no profile file being installed.
#pragma once

#include <array>
#include <string>

namespace ostrel::library {

// The names the profiles give themselves ("desc" tag).
inline constexpr const char* srgb_profile_name = "sRGB IEC61966-2.1";
inline constexpr const char* grey_srgb_profile_name = "Grey, sRGB IEC61966-2.1 tone curve";

// The red, green and blue colorants of sRGB as CIE XYZ, adapted from D65 to
// the profile connection space's D50 white by the Bradford transform.
std::array<std::array<double, 3>, 3> srgb_colorants_d50();

// The sRGB tone curve: the linear light of an encoded value in [0, 1].
double srgb_to_linear(double encoded);

// The whole profile, its size in its first four bytes; built once.
const std::string& srgb_icc_profile();
// The grey profile: its one channel's tone curve is sRGB's, its white the
// connection space's.
const std::string& grey_srgb_icc_profile();

}  // namespace ostrel::library
