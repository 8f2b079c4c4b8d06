// Synthetic frames for the subject step: density codes whose tone codes
// (through identity tone tables) normalise to chosen thumbnail values.
#pragma once

#include "legacy/subject_step.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ostrel::legacy::testing {

// The normalised value (the subject step's rescale with the built-in
// `norm` 800, 10, 103, clamped to 0..1023) of a tone code.
inline int64_t normalised(int64_t code) { return std::clamp<int64_t>(((800 * code) >> 10) - 103, 0, 1023); }

// The smallest code that normalises to `value`.
inline int64_t code_for(int64_t value) {
  for (int64_t c = 0; c < 4096; ++c)
    if (normalised(c) == value) return c;
  return -1;
}

using Rgb = std::array<int64_t, 3>;

// Skin and a grey background as normalised values: the skin's red-green
// and blue-green differences (60, -40) fall inside the test skin map's
// zone, the grey's (0, 0) outside it.
inline constexpr Rgb skin = {600, 540, 500};
inline constexpr Rgb grey = {300, 300, 300};

// A frame of w x h pixels, each pixel's normalised colour from `colour`,
// with tone tables that leave the codes as they are (curve i + 512 and no
// cast: the tone conversion takes 512 off again).
struct SubjectFrame {
  int64_t w = 0, h = 0;
  std::vector<int64_t> codes;
  std::vector<int64_t> curve;

  SubjectFrame(int64_t w_, int64_t h_, const std::function<Rgb(int64_t, int64_t)>& colour) : w(w_), h(h_) {
    codes.reserve(static_cast<size_t>(w * h * 3));
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        for (const int64_t v : colour(x, y)) codes.push_back(code_for(v));
    curve.resize(4096);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<int64_t>(i) + 512;
  }

  SubjectStepInput input(int64_t wide = 0) const {
    SubjectStepInput in;
    in.codes = codes;
    in.w = w;
    in.h = h;
    in.gains = {1024, 1024, 1024};
    in.tone_lut = {curve, curve, curve};
    in.wide = wide;
    return in;
  }
};

// A square of `skin` cells side x side from pixel (x0, y0) on grey.
inline std::function<Rgb(int64_t, int64_t)> skin_square(int64_t x0, int64_t y0, int64_t side) {
  return [=](int64_t x, int64_t y) {
    return x >= x0 && y >= y0 && x < x0 + side && y < y0 + side ? skin : grey;
  };
}

}  // namespace ostrel::legacy::testing
