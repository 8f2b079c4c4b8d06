#include "legacy/pixel_renderer.h"

#include <cstddef>

namespace ostrel::legacy {
namespace {

constexpr size_t values_per_channel = 65536;

float unit_value(size_t v) { return static_cast<float>(v) / 65535.0f; }

}  // namespace

PixelRenderer::PixelRenderer(const PreviewParams& params, const LegacyTables* tables)
    : params_(params), tables_(params.legacy.hd_on == hd_no_legacy ? nullptr : tables) {
  if (tables_ != nullptr) path_ = Path::legacy;
  else if (params.invert && (params.process == 0 || params.process == 1)) path_ = Path::negative;
  else path_ = Path::other_levels;
  if (path_ == Path::other_levels) return;
  per_channel_.resize(3 * values_per_channel);
  for (int c = 0; c < 3; ++c) {
    float* out = per_channel_.data() + static_cast<size_t>(c) * values_per_channel;
    for (size_t v = 0; v < values_per_channel; ++v)
      out[v] = path_ == Path::legacy ? legacy_channel_step(*tables_, params_.legacy, c, unit_value(v))
                                     : negative_n0(params_, c, unit_value(v));
  }
}

Rgb PixelRenderer::render16(uint16_t r, uint16_t g, uint16_t b, bool monochrome) const {
  if (path_ == Path::other_levels) return levels_render(params_, {unit_value(r), unit_value(g), unit_value(b)}, monochrome);
  const float* t = per_channel_.data();
  const Rgb looked = {t[r], t[values_per_channel + g], t[2 * values_per_channel + b]};
  if (path_ == Path::legacy) return legacy_cube_output(*tables_, looked);
  return negative_levels_from(params_, looked, monochrome);
}

}  // namespace ostrel::legacy
