// The density anchors the Legacy roll analysis starts from, made from what
// the roll's record holds: the film base measured between the frames and
// the scanner's pedestal. The window's analysis job and "ostrel __legacy"
// both take them from here, so that the two analyse a roll alike.
#pragma once

#include <array>

namespace ostrel::legacy {

// The film's Zero anchor the analysis falls back on, on the 0..65535
// scale: clamp((230 / 255 - pedestal) x 255, 2, 254) x 65535 / 255.
double legacy_zero_anchor(float pedestal);

// A film base on the 0-255 scale to the 0-65535 scale, each value widened
// through its shortest decimal text so that 0.1f becomes the double 0.1.
std::array<double, 3> roll_base_to_16bit(float r, float g, float b);

}  // namespace ostrel::legacy
