#include "scanners/usb/emu/film_scenes.h"

#include "scanners/usb/emu/film_layout.h"

#include <algorithm>
#include <cmath>

namespace ostrel::usb::emu::film {
namespace {

namespace roll = scanners::emulated_roll;
using Rgb = std::array<float, 3>;

float srgb_to_linear(float s) {
  return s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
}
Rgb srgb(float r, float g, float b) {
  return {srgb_to_linear(r / 255.0f), srgb_to_linear(g / 255.0f), srgb_to_linear(b / 255.0f)};
}
Rgb srgb(const std::array<uint8_t, 3>& c) { return srgb(c[0], c[1], c[2]); }

Rgb mixed(const Rgb& a, const Rgb& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
Rgb scaled(const Rgb& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Smooth value noise (0 to 1) of cells `scale` wide.
float noise(float u, float v, float scale, uint32_t salt) {
  const float x = u / scale, y = v / scale;
  const float fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  auto at = [&](int32_t i, int32_t j) {
    return unit(hash4(salt, static_cast<uint32_t>(i), static_cast<uint32_t>(j), 0x5ce7e));
  };
  const float tx = smooth(x - fx), ty = smooth(y - fy);
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

// Noise over several scales, from `scale` down by halves (0 to 1).
float layered(float u, float v, float scale, int layers, uint32_t salt) {
  float sum = 0.0f, weight = 0.0f, w = 1.0f;
  for (int k = 0; k < layers; ++k, scale *= 0.5f, w *= 0.55f) {
    sum += w * noise(u, v, scale, salt + static_cast<uint32_t>(k) * 101u);
    weight += w;
  }
  return sum / weight;
}

// Layered noise pulled apart about its middle: the averaged scales bunch
// near 0.5, where a meadow or a snowfield has its light and dark patches.
float patches(float u, float v, float scale, int layers, uint32_t salt) {
  return std::clamp((layered(u, v, scale, layers, salt) - 0.5f) * 2.6f + 0.5f, 0.0f, 1.0f);
}

// Inside an ellipse centred at (cu, cv): its squared normalised radius.
float ellipse(float u, float v, float cu, float cv, float ru, float rv) {
  const float a = (u - cu) / ru, b = (v - cv) / rv;
  return a * a + b * b;
}

// The chart's card on its stand into `out`, or false where neither is.
bool chart_at(float u, float v, Rgb& out) {
  const auto in = [&](const roll::Square& s) {
    return u >= static_cast<float>(s.u0) && u < static_cast<float>(s.u0 + s.width) && v >= static_cast<float>(s.v0) &&
           v < static_cast<float>(s.v0 + s.height);
  };
  const roll::Square card{roll::chart_u0, roll::chart_v0, roll::card_width, roll::card_height};
  if (in(card)) {
    for (uint32_t k = 0; k < roll::chart_patches.size(); ++k) {
      if (in(roll::patch_square(k))) {
        out = srgb(roll::chart_patches[k].srgb);
        return true;
      }
    }
    for (uint32_t k = 0; k < roll::wedge_steps; ++k) {
      if (in(roll::wedge_square(k))) {
        const float level = roll::wedge_levels[k];
        out = srgb(level, level, level);
        return true;
      }
    }
    out = srgb(28, 28, 30);  // the card's black
    return true;
  }
  // The stand's two legs under the card.
  const float leg_top = static_cast<float>(roll::chart_v0 + roll::card_height);
  for (float leg : {roll::chart_u0 + 300.0f, roll::chart_u0 + roll::card_width - 340.0f}) {
    if (v >= leg_top && u >= leg && u < leg + 40.0f) {
      out = srgb(70, 60, 52);
      return true;
    }
  }
  return false;
}

// Sky, a line of trees, a field, the chart in front.
Rgb chart_landscape(float u, float v, uint32_t salt) {
  Rgb chart{};
  if (chart_at(u, v, chart)) return chart;
  const float horizon = 1500.0f + 140.0f * std::sin(u / 900.0f + static_cast<float>(salt)) +
                        60.0f * std::sin(u / 310.0f);
  const float tree_line = horizon - 380.0f * layered(u, 0.0f, 700.0f, 4, salt + 1) - 80.0f;
  if (v < tree_line) {
    // Deep blue overhead to pale at the horizon, with a few soft clouds.
    const float t = std::clamp(v / horizon, 0.0f, 1.0f);
    Rgb sky = mixed(srgb(78, 128, 204), srgb(182, 206, 232), t * t);
    const float cloud = smooth(std::clamp((layered(u, v * 2.2f, 900.0f, 5, salt + 2) - 0.5f) * 3.0f, 0.0f, 1.0f));
    return mixed(sky, srgb(236, 238, 242), cloud * 0.9f);
  }
  if (v < horizon + 60.0f) {
    // Trees: mottled greens, darker below the crowns.
    const float leaves = patches(u, v, 120.0f, 4, salt + 3);
    const float depth = std::clamp((v - tree_line) / (horizon + 60.0f - tree_line), 0.0f, 1.0f);
    Rgb green = mixed(srgb(46, 74, 34), srgb(112, 146, 62), leaves);
    return scaled(green, 1.0f - 0.5f * depth);
  }
  // The field: grass with patches of earth and a path, lighter far off.
  const float far = std::clamp((v - horizon) / (3720.0f - horizon), 0.0f, 1.0f);
  const float grass = patches(u, v * 1.6f, 260.0f, 5, salt + 4);
  Rgb field = mixed(srgb(62, 92, 36), srgb(156, 164, 84), grass);
  const float path = std::abs(u - 4700.0f + 900.0f * far) / (120.0f + 700.0f * far);
  if (path < 1.0f) field = mixed(srgb(150, 122, 92), field, smooth(path));
  return scaled(field, 0.8f + 0.25f * far);
}

// A head and shoulders before a soft green background, lit from the left.
Rgb portrait(float u, float v, uint32_t salt) {
  const float cu = 2880.0f, cv = 1500.0f;
  // The background: out-of-focus leaves and a few light discs.
  Rgb back = mixed(srgb(36, 60, 32), srgb(150, 170, 104), patches(u, v, 420.0f, 4, salt + 5));
  for (int k = 0; k < 7; ++k) {
    const float du = 500.0f + 700.0f * static_cast<float>(k) + 300.0f * noise(static_cast<float>(k), 0, 1, salt);
    const float dv = 500.0f + 2200.0f * noise(static_cast<float>(k), 3, 1, salt + 9);
    const float e = ellipse(u, v, du, dv, 260.0f, 260.0f);
    if (e < 1.0f) back = mixed(back, srgb(208, 214, 168), 0.6f * (1.0f - e * e));
  }
  // Shoulders in a blue shirt.
  const float shoulders = ellipse(u, v, cu, 3900.0f, 1700.0f, 1350.0f);
  // Neck, head, hair.
  const float neck = std::abs(u - cu) < 330.0f && v > cv + 500.0f && v < 3000.0f ? 0.0f : 2.0f;
  const float head = ellipse(u, v, cu, cv, 640.0f, 860.0f);
  const float hair = ellipse(u, v, cu, cv - 260.0f, 700.0f, 760.0f);
  const float light = std::clamp(0.5f + (cu - u) / 1400.0f, 0.0f, 1.0f);  // the window on the left
  const Rgb skin = mixed(srgb(150, 100, 78), srgb(230, 180, 150), light);
  if (head < 1.0f) {
    Rgb face = skin;
    // Eyes, brows, the mouth and a cheek's warmth.
    for (float side : {-1.0f, 1.0f}) {
      const float eu = cu + side * 250.0f, ev = cv - 80.0f;
      if (ellipse(u, v, eu, ev, 110.0f, 45.0f) < 1.0f) face = srgb(60, 42, 36);
      if (ellipse(u, v, eu, ev - 120.0f, 150.0f, 28.0f) < 1.0f) face = srgb(70, 48, 34);
      const float cheek = ellipse(u, v, eu, cv + 200.0f, 200.0f, 160.0f);
      if (cheek < 1.0f) face = mixed(face, mixed(face, srgb(214, 130, 120), 0.5f), 1.0f - cheek);
    }
    if (ellipse(u, v, cu, cv + 470.0f, 190.0f, 60.0f) < 1.0f) face = srgb(168, 82, 84);
    if (ellipse(u, v, cu - 20.0f, cv + 200.0f, 70.0f, 150.0f) < 1.0f) face = scaled(face, 0.9f);
    // Hair over the forehead and the sides.
    if (hair < 1.0f && (v < cv - 420.0f + 90.0f * std::sin((u - cu) / 160.0f) || std::abs(u - cu) > 560.0f))
      return mixed(srgb(52, 34, 24), srgb(96, 64, 40), layered(u * 3.0f, v, 200.0f, 3, salt + 6));
    return face;
  }
  if (hair < 1.0f) return mixed(srgb(52, 34, 24), srgb(96, 64, 40), layered(u * 3.0f, v, 200.0f, 3, salt + 6));
  if (neck < 1.0f) return scaled(skin, 0.82f);
  if (shoulders < 1.0f) {
    const float folds = layered(u, v, 180.0f, 3, salt + 7);
    return scaled(mixed(srgb(40, 66, 130), srgb(92, 122, 188), light), 0.8f + 0.35f * folds);
  }
  return back;
}

// A white house with a red door in snow, a pale sky, a few bare trees.
Rgb high_key(float u, float v, uint32_t salt) {
  const float horizon = 1700.0f + 80.0f * std::sin(u / 1300.0f);
  if (u > 2000.0f && u < 4200.0f && v > 900.0f && v < 2500.0f) {
    // The house: its wall lit, its gable end in soft shadow, a door, windows.
    const bool gable = u < 2700.0f;
    Rgb wall = gable ? srgb(196, 204, 222) : srgb(244, 242, 236);
    // Clapboards: a shadow line under each board.
    if (std::fmod(v - 900.0f, 90.0f) < 14.0f) wall = scaled(wall, gable ? 0.72f : 0.8f);
    if (u > 3300.0f && u < 3560.0f && v > 1850.0f) wall = srgb(170, 52, 48);
    for (float w : {2900.0f, 3750.0f})
      if (u > w && u < w + 260.0f && v > 1300.0f && v < 1650.0f) wall = srgb(120, 132, 146);
    return wall;
  }
  // The roof: light grey slates over the house.
  if (u > 1900.0f && u < 4300.0f && v > 900.0f - 500.0f * (1.0f - std::abs(u - 3100.0f) / 1200.0f) && v <= 900.0f)
    return mixed(srgb(140, 146, 158), srgb(214, 216, 222), patches(u, v, 80.0f, 2, salt + 8));
  if (v < horizon) {
    const float t = std::clamp(v / horizon, 0.0f, 1.0f);
    Rgb sky = mixed(srgb(190, 208, 232), srgb(238, 240, 244), t);
    sky = mixed(sky, srgb(250, 250, 252), smooth(std::clamp((layered(u, v * 2.0f, 700.0f, 4, salt + 12) - 0.45f) * 2.5f, 0.0f, 1.0f)));
    // Bare trees: thin dark branches against the sky.
    const float trunk = std::abs(std::fmod(u + 40.0f * std::sin(v / 90.0f), 900.0f) - 450.0f);
    if (u < 1700.0f && trunk < 14.0f + 10.0f * t && v > 500.0f) sky = srgb(96, 88, 82);
    return sky;
  }
  // A fence of dark posts and two rails along the field.
  const float fence = horizon + 420.0f;
  if (v > fence && v < fence + 260.0f && (u < 1950.0f || u > 4250.0f)) {
    const bool post = std::fmod(u, 240.0f) < 26.0f;
    const bool rail = std::abs(v - fence - 60.0f) < 10.0f || std::abs(v - fence - 170.0f) < 10.0f;
    if (post || rail) return srgb(104, 86, 72);
  }
  // Snow: bright, with blue-grey hollows and a trodden path to the door.
  const float drift = patches(u, v * 2.0f, 400.0f, 5, salt + 9);
  Rgb snow = mixed(srgb(170, 186, 214), srgb(250, 250, 252), smooth(drift));
  const float path = std::abs(u - 3430.0f - (v - 2500.0f) * 0.8f) / 220.0f;
  if (v > 2500.0f && path < 1.0f) snow = mixed(srgb(196, 196, 200), snow, smooth(path));
  return snow;
}

// A dim room: one lamp, its warm pool of light on a table, a dusk window.
Rgb low_key(float u, float v, uint32_t salt) {
  const float lu = 1700.0f, lv = 1300.0f;
  Rgb room = mixed(srgb(12, 11, 16), srgb(64, 54, 56), patches(u, v, 360.0f, 4, salt + 10));
  // The window: dusk blue, with its frame's bars.
  if (u > 3600.0f && u < 5100.0f && v > 500.0f && v < 2200.0f) {
    const bool bar = std::abs(u - 4350.0f) < 30.0f || std::abs(v - 1350.0f) < 30.0f;
    room = bar ? srgb(18, 16, 18) : mixed(srgb(40, 56, 104), srgb(86, 84, 118), (v - 500.0f) / 1700.0f);
  }
  // The table top and a cup on it.
  if (v > 2500.0f) room = mixed(srgb(46, 30, 20), srgb(78, 52, 34), layered(u * 0.3f, v * 4.0f, 200.0f, 3, salt + 11));
  if (ellipse(u, v, 2500.0f, 2450.0f, 200.0f, 160.0f) < 1.0f) room = srgb(150, 140, 128);
  // The lamp's glow falls off with distance; its shade is bright.
  const float d2 = ellipse(u, v, lu, lv, 1.0f, 1.0f);
  const float glow = 1.0f / (1.0f + d2 / (600.0f * 600.0f));
  room = {room[0] + 0.55f * glow * glow, room[1] + 0.38f * glow * glow, room[2] + 0.16f * glow * glow};
  if (ellipse(u, v, lu, lv, 330.0f, 260.0f) < 1.0f && v > lv - 260.0f) room = srgb(255, 222, 160);
  if (std::abs(u - lu) < 30.0f && v > lv + 260.0f && v < 2500.0f) room = srgb(60, 50, 40);
  return room;
}

}  // namespace

std::array<float, 3> scene_light(roll::Scene scene, float u, float v, uint32_t salt) {
  switch (scene) {
    case roll::Scene::chart_landscape: return chart_landscape(u, v, salt);
    case roll::Scene::portrait: return portrait(u, v, salt);
    case roll::Scene::high_key: return high_key(u, v, salt);
    case roll::Scene::low_key: return low_key(u, v, salt);
  }
  return {0.18f, 0.18f, 0.18f};
}

SceneMap build_scene_map(uint32_t frame, uint32_t seed) {
  const roll::FrameScene& f = roll::frames[frame % roll::frame_count];
  const uint32_t salt = seed * 977u + frame * 31u;
  // The detail added later has these means; taken off here, the map keeps
  // each corner's mean exposure.
  const float detail_mean = 0.5f * (detail_weight_64 + detail_weight_16);
  const float stops = static_cast<float>(f.stops) * std::log10(2.0f);
  SceneMap map;
  for (auto& p : map.plane) p.resize(size_t{scene_map_columns} * scene_map_rows);
  for (uint32_t ix = 0; ix < scene_map_columns; ++ix) {
    for (uint32_t iy = 0; iy < scene_map_rows; ++iy) {
      const float u = static_cast<float>(ix * scene_cell);
      const float v = std::clamp(static_cast<float>(iy * scene_cell) - static_cast<float>(roll::first_image_row), 0.0f,
                                 static_cast<float>(roll::image_rows - 1));
      const Rgb light = scene_light(f.scene, u, v, salt);
      const float luminance = 0.2126f * light[0] + 0.7152f * light[1] + 0.0722f * light[2];
      const size_t at = size_t{ix} * scene_map_rows + iy;
      for (size_t p = 0; p < 4; ++p) {
        const float e = p < 3 ? light[p] : luminance;
        map.plane[p][at] = std::log10(std::max(e, 1e-4f)) + stops - detail_mean;
      }
    }
  }
  return map;
}

namespace {

// ∫ of a step softened over `width` decades: 0 well below `at`, x − at well above.
double soft_ramp(double x, double at, double width) {
  const double t = (x - at) / width;
  return t > 30.0 ? x - at : width * std::log1p(std::exp(t));
}

// The toe 3⅓ stops under a mid grey (0.18), the shoulder 5⅓ over; between
// them the curve is straight.
constexpr double mid_grey = -0.7447;  // log10 0.18
constexpr double toe = mid_grey - 1.0, shoulder = mid_grey + 1.6, bend = 0.22;
constexpr double fog = 0.12;

}  // namespace

double negative_density(size_t c, double x) {
  return fog + negative_gamma[c] * (soft_ramp(x, toe, bend) - soft_ramp(x, shoulder, bend));
}

double bw_density(double x) { return fog + 0.65 * (soft_ramp(x, toe, bend) - soft_ramp(x, shoulder, bend)); }

double slide_density(double x) {
  // Over the clear film: slide_dmax where unexposed, a mid grey at about
  // 1.0, a white near the clear film (0.3); a slope of 1.7 through the
  // middle, as a reversal film's.
  constexpr double width = 0.44, middle = mid_grey - 0.305;
  return slide_dmax / (1.0 + std::exp((x - middle) / width));
}

}  // namespace ostrel::usb::emu::film
