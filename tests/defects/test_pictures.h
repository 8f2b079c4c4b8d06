// Small pictures for the defect tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ostrel::defects::testing {

// A plane of bytes from rows of text: '.' is 0, '#' 255, 'a' 153 (0.6 as a
// probability), 'b' 230 (0.9).
inline std::vector<uint8_t> plane_from_rows(const std::vector<std::string>& rows) {
  std::vector<uint8_t> out;
  for (const std::string& row : rows) {
    for (char ch : row) {
      switch (ch) {
        case '#': out.push_back(255); break;
        case 'a': out.push_back(153); break;
        case 'b': out.push_back(230); break;
        default: out.push_back(0); break;
      }
    }
  }
  return out;
}

// Film-like RGB: smooth gradients, a soft ripple and fixed-seed grain (its
// deviation a fraction of `top`), as samples up to `top` (255 or 65535).
template <class T>
std::vector<T> film_picture(size_t width, size_t height, size_t channels, float top, unsigned seed = 7,
                            float grain_sigma = 0.02f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> grain(0.0f, grain_sigma);
  std::vector<T> out(width * height * channels);
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      for (size_t c = 0; c < channels; ++c) {
        const float base = 0.25f + 0.35f * static_cast<float>(x) / static_cast<float>(width) +
                           0.15f * static_cast<float>(y) / static_cast<float>(height) + 0.05f * static_cast<float>(c);
        const float ripple = 0.08f * std::sin(0.21f * static_cast<float>(x) + 0.13f * static_cast<float>(y));
        const float v = std::fmin(std::fmax(base + ripple + grain(rng), 0.0f), 1.0f);
        out[(y * width + x) * channels + c] = static_cast<T>(std::lround(v * top));
      }
    }
  }
  return out;
}

// Sets a disc of radius r around (cx, cy) in a width × height mask.
inline void mark_disc(std::vector<uint8_t>& mask, size_t width, size_t height, float cx, float cy, float r) {
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      if (dx * dx + dy * dy <= r * r) mask[y * width + x] = 255;
    }
  }
}

// Discs at fixed-seed random places at least 20 pixels inside the mask,
// radii drawn from [r_lo, r_hi], until `count` discs are placed; each disc
// visits only its own box, so thousands of them are quick to mark.
inline std::vector<uint8_t> random_disc_mask(size_t w, size_t h, int count, float r_lo, float r_hi, unsigned seed) {
  std::vector<uint8_t> mask(w * h, 0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> px(20.0f, static_cast<float>(w) - 20.0f),
      py(20.0f, static_cast<float>(h) - 20.0f), pr(r_lo, r_hi);
  for (int k = 0; k < count; ++k) {
    const float cx = px(rng), cy = py(rng), r = pr(rng);
    const auto x0 = static_cast<size_t>(cx - r - 1), y0 = static_cast<size_t>(cy - r - 1);
    for (size_t y = y0; y <= static_cast<size_t>(cy + r + 1); ++y) {
      for (size_t x = x0; x <= static_cast<size_t>(cx + r + 1); ++x) {
        const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
        if (dx * dx + dy * dy <= r * r) mask[y * w + x] = 255;
      }
    }
  }
  return mask;
}

// Marks a long scratch as a scanned frame has them: a band `thickness`
// pixels high that runs from column x_from to x_to along the film, drifting
// by `slope` rows a column and wandering by `wander` rows over a period of
// about 900 columns.
inline void mark_scratch(std::vector<uint8_t>& mask, size_t width, size_t height, size_t x_from, size_t x_to,
                         float y_from, float slope, float wander, float thickness) {
  for (size_t x = x_from; x < x_to && x < width; ++x) {
    const float along = static_cast<float>(x - x_from);
    const float centre = y_from + slope * along + wander * std::sin(along / 143.0f);
    const auto top = static_cast<long>(std::lround(centre - thickness / 2.0f));
    for (long y = top; y < top + static_cast<long>(std::lround(thickness)); ++y) {
      if (y >= 0 && static_cast<size_t>(y) < height) mask[static_cast<size_t>(y) * width + x] = 255;
    }
  }
}

}  // namespace ostrel::defects::testing
