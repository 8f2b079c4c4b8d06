/*
 * Assembles one complete bundle in memory and derives its other two forms from it: the text is the
 * bundle written as JSON, and the value is that text parsed again. Parameters start from the
 * built-in set without curves, which are then filled from the curve list, while the colour tables
 * are computed here. Nothing is cached, so each call rebuilds everything.
 */
#include "test_bundle.h"


namespace ostrel::legacy::testing {
namespace {

void fill_curves(Params& params) {
  for (const ParamsCurve& curve : params_curves()) {
    // A null integer member pointer marks a float curve, so the other branch relies on `floats`
    // being set.
    if (curve.integers != nullptr) {
      I64List& values = params.*curve.integers;
      values.resize(curve.length);
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<I64>(i);
    } else {
      F64List& values = params.*curve.floats;
      values.resize(curve.length);
      // Dividing by the length keeps the last value below 1: length 4 gives 0, 0.25, 0.5, 0.75. An
      // empty curve never reaches the division.
      for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) / static_cast<double>(curve.length);
    }
  }
}

ColourRaw stand_in_colour() {
  ColourRaw colour;
  I64List ramp(1024);
  // Adding 511, half the divisor rounded down, rounds to nearest: i = 1 gives 1439 / 1023 = 1, so
  // 33.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 32 + static_cast<I64>((i * 928 + 511) / 1023);
  colour.std_lut = {ramp, ramp, ramp};
  colour.lut3d.resize(3);
  for (size_t c = 0; c < 3; ++c) {
    colour.lut3d[c].assign(32, std::vector<I64List>(32, I64List(32)));
    for (size_t z = 0; z < 32; ++z)
      for (size_t y = 0; y < 32; ++y)
        for (size_t x = 0; x < 32; ++x) {
          // Channel 0 follows the innermost index x, channel 1 y and channel 2 the outermost z.
          const size_t node = c == 0 ? x : c == 1 ? y : z;
          // Integer division truncates: node 1 gives 8, node 16 gives 131 and node 31 exactly 255.
          colour.lut3d[c][z][y][x] = static_cast<I64>(node * 255 / 31);
        }
  }
  colour.lut8 = builtin_lut8();
  return colour;
}

}  // namespace

Constants builtin_constants() {
  // Designated initialisers must keep the order in which Constants declares its fields.
  return Constants{
      .base_colour = builtin_k_base_colour(),
      .colour_adj = builtin_k_colour_adj(),
      .contrast = builtin_k_contrast(),
      .brightness = builtin_k_bright(),
      .final_lut = builtin_k_final_lut(),
      .grad = builtin_k_grad(),
      .grey = builtin_k_grey(),
      .hd = builtin_k_hd(),
      .hue = builtin_k_hue(),
      .image_stats = builtin_k_image_stats(),
      .keys = builtin_k_keys(),
      .key_level = builtin_k_key_level(),
      .regression = builtin_k_regression(),
      .density_lut = builtin_k_density_lut(),
      .matrix1 = builtin_k_matrix1(),
      .tone = builtin_k_tone(),
      .out = builtin_k_out(),
      .pool = builtin_k_pool(),
      .similar = builtin_k_similar(),
      .similar_colour = builtin_k_similar_colour(),
      .thin = builtin_k_thin(),
      .wedge = builtin_k_wedge(),
      .subject = builtin_k_subject(),
      .face = builtin_k_face(),
      .faces = builtin_k_faces(),
  };
}

Bundle full_test_bundle() {
  Bundle bundle;
  bundle.schema = std::string(bundle_schema);
  bundle.provider = "ostrel";
  bundle.params = builtin_params_without_curves();
  // Must follow the assignment of params, which would overwrite the filled curves.
  fill_curves(bundle.params);
  bundle.constants = builtin_constants();
  bundle.colour = stand_in_colour();
  bundle.keys = builtin_key_widths();
  bundle.scanner = builtin_scanner();
  bundle.faces = builtin_faces_raw();
  return bundle;
}

std::string full_test_bundle_text() { return records::write_json(full_test_bundle()); }

records::Value full_test_bundle_value() {
  auto value = records::parse_json(full_test_bundle_text());
  return std::move(value).value();
}

}  // namespace ostrel::legacy::testing
