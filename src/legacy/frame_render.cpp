#include "legacy/frame_render.h"

#include "base/num.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/tables/loader.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {

namespace {

// The film processes whose positives are grey: "bw" and "bw-reversal".
constexpr uint8_t process_bw = 1;
constexpr uint8_t process_bw_reversal = 3;

}  // namespace

uint16_t render_channel_sample(float c) {
  // sat_cast(std::round(c × 65535)) without the call to roundf, which the
  // pixel loop would make for every sample: the fraction of a positive
  // value below 65535 is exact, and a half rounds up.
  const float v = c * 65535.0f;
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 65534.5f) return 65535;
  const auto whole = static_cast<uint32_t>(v);
  return static_cast<uint16_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
}

namespace {

uint16_t to_sample(float value) { return render_channel_sample(value); }

// Each channel's 16-bit result for every input value, at c × 65,536 + v,
// for a renderer that renders channel by channel: rendered as a ramp of
// grey pixels, so every entry is the bits the pixel loop would give.
std::vector<uint16_t> channel_samples(const PixelRenderer& renderer) {
  std::vector<uint16_t> samples(3 * values_per_channel);
  constexpr size_t run = 4096;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, values_per_channel / run),
                    [&](const tbb::blocked_range<size_t>& runs) {
                      std::vector<uint16_t> ramp(run * 3);
                      std::vector<float> rendered(run * 3);
                      for (size_t r = runs.begin(); r != runs.end(); ++r) {
                        for (size_t i = 0; i < run; ++i)
                          ramp[3 * i] = ramp[3 * i + 1] = ramp[3 * i + 2] = static_cast<uint16_t>(r * run + i);
                        renderer.render_row16(ramp.data(), run, rendered.data(), false);
                        for (size_t i = 0; i < run; ++i)
                          for (size_t c = 0; c < 3; ++c)
                            samples[c * values_per_channel + r * run + i] = to_sample(rendered[3 * i + c]);
                      }
                    });
  return samples;
}

// The tables a frame renders with: none for a frame without Legacy decisions.
const LegacyTables* frame_tables(const PreviewParams& params) {
  return params.legacy.hd_on == hd_no_legacy ? nullptr : shared_legacy_tables();
}

}  // namespace

bool renders_in_grey(const PreviewParams& params) {
  return params.invert && (params.process == process_bw || params.process == process_bw_reversal);
}

FrameImageRenderer::FrameImageRenderer(const PreviewParams& params, bool grey, uint64_t frame_pixels)
    : renderer_(params, frame_tables(params), shared_render_table_cache()), grey_(grey) {
  // A frame far larger than a channel's values: its pixels are read from
  // the channels' tables of samples, made once for all its bands.
  if (renderer_.channel_by_channel(grey) && frame_pixels > 4 * values_per_channel)
    samples_ = channel_samples(renderer_);
}

Result<cv::Mat> FrameImageRenderer::render(std::span<const uint16_t> pixels, uint32_t width, uint32_t height) const {
  const size_t count = size_t{width} * height;
  if (pixels.size() != count * 3) return fail_fmt("render: {} samples for {}×{} pixels", pixels.size(), width, height);
  const bool grey = grey_;
  try {
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), grey ? CV_16UC1 : CV_16UC3);
    if (!samples_.empty()) {
      const uint16_t* red = samples_.data();
      const uint16_t* green = red + values_per_channel;
      const uint16_t* blue = green + values_per_channel;
      tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height), [&](const tbb::blocked_range<uint32_t>& rows) {
        for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
          const uint16_t* in = pixels.data() + size_t{y} * width * 3;
          auto* out = image.ptr<uint16_t>(static_cast<int>(y));
          for (size_t x = 0; x < width; ++x) {
            out[x * 3 + 0] = blue[in[x * 3 + 2]];
            out[x * 3 + 1] = green[in[x * 3 + 1]];
            out[x * 3 + 2] = red[in[x * 3]];
          }
        }
      });
      return image;
    }
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, height), [&](const tbb::blocked_range<uint32_t>& rows) {
      std::vector<float> rendered(size_t{width} * 3);
      for (uint32_t y = rows.begin(); y != rows.end(); ++y) {
        renderer_.render_row16(pixels.data() + size_t{y} * width * 3, width, rendered.data(), grey);
        auto* out = image.ptr<uint16_t>(static_cast<int>(y));
        for (size_t x = 0; x < width; ++x) {
          const float* rgb = &rendered[x * 3];
          if (grey) {
            out[x] = to_sample(rgb[0]);
          } else {
            out[x * 3 + 0] = to_sample(rgb[2]);
            out[x * 3 + 1] = to_sample(rgb[1]);
            out[x * 3 + 2] = to_sample(rgb[0]);
          }
        }
      }
    });
    return image;
  } catch (const cv::Exception& e) {
    return fail_fmt("render: {}", e.what());
  }
}

Result<cv::Mat> render_frame_image(std::span<const uint16_t> pixels, uint32_t width, uint32_t height,
                                   const PreviewParams& params, bool grey) {
  if (pixels.size() != size_t{width} * height * 3)
    return fail_fmt("render: {} samples for {}×{} pixels", pixels.size(), width, height);
  return FrameImageRenderer(params, grey, uint64_t{width} * height).render(pixels, width, height);
}

uint8_t render_channel_byte(float c) {
  const float v = std::round(c * 255.0f);
  return static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
}

ByteRenderer::ByteRenderer(const PreviewParams& params, bool monochrome)
    : renderer_(params, frame_tables(params), shared_render_table_cache()), monochrome_(monochrome) {}

ByteRenderer::ByteRenderer(const PreviewParams& params, bool monochrome, const ChannelValues& used)
    : renderer_(params, frame_tables(params), shared_render_table_cache(), used), monochrome_(monochrome) {}

template <size_t channels>
void ByteRenderer::render(const uint16_t* rgb, size_t count, uint8_t* out) const {
  // The rendered floats of a run stay in the first level of cache.
  constexpr size_t run = 1024;
  float rendered[run * 3];
  for (size_t first = 0; first < count; first += run) {
    const size_t n = std::min(run, count - first);
    renderer_.render_row16(rgb + first * 3, n, rendered, monochrome_);
    uint8_t* to = out + first * channels;
    for (size_t i = 0; i < n; ++i) {
      for (size_t c = 0; c < 3; ++c) to[i * channels + c] = render_channel_byte(rendered[i * 3 + c]);
      if constexpr (channels == 4) to[i * 4 + 3] = 255;
    }
  }
}

void ByteRenderer::rgb8(const uint16_t* rgb, size_t count, uint8_t* out) const { render<3>(rgb, count, out); }

void ByteRenderer::rgba8(const uint16_t* rgb, size_t count, uint8_t* out) const { render<4>(rgb, count, out); }

namespace {

// The whole-image render to bytes, three per pixel or four with alpha 255.
template <size_t channels>
std::vector<uint8_t> render_bytes(std::span<const uint16_t> pixels, const PreviewParams& params, bool monochrome) {
  const ByteRenderer renderer(params, monochrome);
  const size_t count = pixels.size() / 3;
  std::vector<uint8_t> out(count * channels);
  // Runs of pixels spread over the process's thread pool; each result goes
  // to its own place, so the order of the runs does not matter.
  constexpr size_t run = 1024;
  const size_t runs = (count + run - 1) / run;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, runs), [&](const tbb::blocked_range<size_t>& range) {
    const size_t first = range.begin() * run;
    const size_t n = std::min(range.end() * run, count) - first;
    if constexpr (channels == 4) {
      renderer.rgba8(pixels.data() + first * 3, n, out.data() + first * 4);
    } else {
      renderer.rgb8(pixels.data() + first * 3, n, out.data() + first * 3);
    }
  });
  return out;
}

}  // namespace

std::vector<uint8_t> legacy_render_rgb8(uint8_t process, std::span<const uint16_t> pixels,
                                        const PreviewParams& params) {
  return render_bytes<3>(pixels, params, process == 1 || process == 3);
}

std::vector<uint8_t> legacy_render_rgba8(std::span<const uint16_t> pixels, const PreviewParams& params,
                                         bool monochrome) {
  return render_bytes<4>(pixels, params, monochrome);
}

}  // namespace ostrel::legacy
