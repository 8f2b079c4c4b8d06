// The default roll's film against the scenes it was exposed to: the chart's
// greys step alike in the three layers once the Legacy tables' scanner
// gains have scaled them (so the engine's grey balance finds them grey),
// its colours sit where and as the scene's truth says, and every frame
// keeps enough texture for the gate to read it as image. A small positive
// of each frame goes to build/test-out/emulated-roll/ for a look.
#include "scanners/emulated_roll_scenes.h"
#include "scanners/usb/emu/film_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::usb::emu {
namespace {

namespace scene_roll = scanners::emulated_roll;

// The built-in Legacy tables' scanner gains (Q10), R, G, B: the engine
// scales each channel's density codes by them before it balances the greys.
constexpr std::array<double, 3> legacy_gains{738, 1024, 717};
// The C-41 base (the orange mask) in R, G, B.
constexpr std::array<double, 3> mask{0.55, 0.30, 0.16};

double srgb_to_linear(double s) {
  s /= 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// The mean density over the mask of channel ch across the middle half of a
// square of a frame.
double density(FilmRenderer& film, const FilmSpec& spec, uint32_t frame, const scene_roll::Square& s, int ch) {
  const int64_t c0 = frame_start_column(spec, frame) + s.u0 + s.width / 4;
  double sum = 0.0;
  int n = 0;
  for (int64_t c = c0; c < c0 + s.width / 2; c += 7) {
    const uint16_t* col = film.column(&spec, 1, c, ch);  // from the last roll row to the first
    for (int32_t v = s.v0 + s.height / 4; v < s.v0 + 3 * s.height / 4; v += 5) {
      const int32_t r = v + static_cast<int32_t>(scene_roll::first_image_row);
      sum += -std::log10(std::max<double>(col[3839 - r], 1.0) / 65535.0 / mask[static_cast<size_t>(ch)]);
      ++n;
    }
  }
  return sum / n;
}

struct Neutral {
  std::string name;
  scene_roll::Square square;
  double level;  // sRGB
};

std::vector<Neutral> neutrals() {
  std::vector<Neutral> out;
  for (uint32_t k = 0; k < scene_roll::chart_patches.size(); ++k) {
    if (scene_roll::chart_patches[k].neutral)
      out.push_back({std::string(scene_roll::chart_patches[k].name), scene_roll::patch_square(k), scene_roll::chart_patches[k].srgb[0] * 1.0});
  }
  for (uint32_t k = 0; k < scene_roll::wedge_steps; ++k)
    out.push_back({"wedge step " + std::to_string(k + 1), scene_roll::wedge_square(k), scene_roll::wedge_levels[k] * 1.0});
  return out;
}

TEST(EmulatedRollScenes, TheChartsGreysStepAlikeInEveryLayerThroughTheLegacyGains) {
  const FilmSpec spec;
  FilmRenderer film;
  const std::vector<Neutral> greys = neutrals();
  // Against the chart's mid grey: each channel's density step scaled by its
  // gain, which the grey balance must find equal in the three channels.
  const auto mid = std::find_if(greys.begin(), greys.end(), [](const Neutral& n) { return n.name == "mid grey"; });
  ASSERT_NE(mid, greys.end());
  std::array<double, 3> at_mid{};
  for (int ch = 0; ch < 3; ++ch) at_mid[ch] = density(film, spec, scene_roll::chart_frame, mid->square, ch);
  double widest = 0.0;
  for (const Neutral& g : greys) {
    std::array<double, 3> step{};
    for (int ch = 0; ch < 3; ++ch)
      step[ch] = (density(film, spec, scene_roll::chart_frame, g.square, ch) - at_mid[ch]) * legacy_gains[ch] / 1024.0;
    widest = std::max(widest, std::abs(step[1]));
    // 0.01 of density is 5 of the engine's codes.
    EXPECT_NEAR(step[0], step[1], 0.01) << g.name << ": red steps " << step[0] << ", green " << step[1];
    EXPECT_NEAR(step[2], step[1], 0.01) << g.name << ": blue steps " << step[2] << ", green " << step[1];
  }
  // The greys span the straight part: green steps by about 0.6 of the
  // exposure's log between the wedge's ends.
  const double span = std::log10(srgb_to_linear(scene_roll::wedge_levels.front()) / srgb_to_linear(scene_roll::wedge_levels.back()));
  const double green_span = density(film, spec, scene_roll::chart_frame, scene_roll::wedge_square(0), 1) -
                            density(film, spec, scene_roll::chart_frame, scene_roll::wedge_square(scene_roll::wedge_steps - 1), 1);
  EXPECT_GT(green_span, 0.5 * span);
  EXPECT_LT(green_span, 0.65 * span);
  EXPECT_GT(widest, 0.3);
}

TEST(EmulatedRollScenes, TheChartsColoursLieWhereTheTruthPutsThem) {
  const FilmSpec spec;
  FilmRenderer film;
  const scene_roll::Square grey = scene_roll::patch_square(21);  // mid grey
  ASSERT_EQ(scene_roll::chart_patches[21].name, "mid grey");
  std::array<double, 3> at_grey{};
  for (int ch = 0; ch < 3; ++ch) at_grey[ch] = density(film, spec, scene_roll::chart_frame, grey, ch);
  for (uint32_t k = 0; k < scene_roll::chart_patches.size(); ++k) {
    const scene_roll::Patch& p = scene_roll::chart_patches[k];
    // Each layer's density step from the mid grey, brought to green's
    // slope by the gains, is its exposure's step times the straight part's
    // 0.6 (less in the toe, which the darkest channels reach).
    for (int ch = 0; ch < 3; ++ch) {
      const double want = 0.6 * std::log10(srgb_to_linear(p.srgb[static_cast<size_t>(ch)]) / srgb_to_linear(122));
      const double got =
          (density(film, spec, scene_roll::chart_frame, scene_roll::patch_square(k), ch) - at_grey[ch]) * legacy_gains[ch] / 1024.0;
      if (want > -0.3) {
        EXPECT_NEAR(got, want, 0.03) << p.name << " channel " << ch;
      } else {
        EXPECT_GT(got, want - 0.03) << p.name << " channel " << ch;
        EXPECT_LT(got, 0.6 * want) << p.name << " channel " << ch;
      }
    }
  }
}

// A positive of the frame, one pixel for 16 × 16 of the film, inverted with
// the film's own slopes about its mid grey, as a binary PPM.
void write_positive(FilmRenderer& film, const FilmSpec& spec, uint32_t frame, const std::filesystem::path& path) {
  constexpr int step = 16;
  const int w = scene_roll::frame_columns / step, h = scene_roll::image_rows / step;
  std::vector<unsigned char> pixels(size_t(w) * h * 3);
  const std::array<double, 3> gamma{0.60 * 1024 / 738, 0.60, 0.60 * 1024 / 717};
  for (int x = 0; x < w; ++x) {
    for (int ch = 0; ch < 3; ++ch) {
      const uint16_t* col = film.column(&spec, 1, frame_start_column(spec, frame) + x * step, ch);
      for (int y = 0; y < h; ++y) {
        const int r = y * step + static_cast<int>(scene_roll::first_image_row);
        const double d = -std::log10(std::max<double>(col[3839 - r], 1.0) / 65535.0 / mask[size_t(ch)]);
        const double mid_grey = 0.12 + gamma[size_t(ch)];  // the fog, and a straight decade over the toe
        const double light = 0.18 * std::pow(10.0, (d - mid_grey) / gamma[size_t(ch)]);
        const double s = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
        pixels[(size_t(y) * w + x) * 3 + ch] = static_cast<unsigned char>(std::clamp(s * 255.0 + 0.5, 0.0, 255.0));
      }
    }
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  std::fprintf(out, "P6\n%d %d\n255\n", w, h);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  std::fclose(out);
}

TEST(EmulatedRollScenes, EveryPartOfEveryFrameHasTexture) {
  const FilmSpec spec;
  FilmRenderer film;
  const std::filesystem::path folder = std::filesystem::path(OSTREL_TEST_OUT) / "emulated-roll";
  std::filesystem::create_directories(folder);
  double lowest = 1e9;
  for (uint32_t frame = 0; frame < spec.frames; ++frame) {
    write_positive(film, spec, frame, folder / ("frame-" + std::to_string(frame + 1) + ".ppm"));
    // As the gate reads it, but within the image alone (the rebate beside
    // it would lend any frame its contrast): the green transmission of
    // every 512-column window, in blocks of 64 × 64, varies by at least a
    // tenth of its mean.
    for (int64_t c0 = 0; c0 + 512 <= scene_roll::frame_columns; c0 += 260) {
      std::vector<double> blocks;
      for (int64_t bc = 0; bc < 512; bc += 64) {
        for (uint32_t br = scene_roll::first_image_row; br + 64 <= scene_roll::first_image_row + scene_roll::image_rows; br += 64) {
          double sum = 0.0;
          for (int64_t c = bc; c < bc + 64; c += 4) {
            const uint16_t* col = film.column(&spec, 1, frame_start_column(spec, frame) + c0 + c, 1);
            for (uint32_t r = br; r < br + 64; r += 4) sum += col[3839 - r];
          }
          blocks.push_back(sum / 256.0);
        }
      }
      double mean = 0.0, square = 0.0;
      for (double b : blocks) mean += b;
      mean /= static_cast<double>(blocks.size());
      for (double b : blocks) square += (b - mean) * (b - mean);
      const double texture = std::sqrt(square / static_cast<double>(blocks.size())) / mean;
      EXPECT_GE(texture, 0.1) << "frame " << frame + 1 << " columns " << c0 << " on: " << texture;
      lowest = std::min(lowest, texture);
    }
  }
  RecordProperty("lowest_texture", std::to_string(lowest));
}

}  // namespace
}  // namespace ostrel::usb::emu
