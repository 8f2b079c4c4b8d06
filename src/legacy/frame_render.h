// Whole frames through the Legacy render: the driver that the exporter, the
// contact sheet and the hidden __legacy and __autolevels modes share. Each
// pixel is what legacy_render_pixel (pixel_render_reference.h) gives for
// v / 65535; the work runs through PixelRenderer (pixel_render_fast.h) on
// the process's data-parallel pool.
#pragma once

#include "base/result.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/render_params.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::legacy {

// True for a black-and-white negative or reversal film under inversion: the
// frame is rendered and written in one channel.
bool renders_in_grey(const PreviewParams& params);

// A frame of interleaved 16-bit RGB to a continuous CV_16UC3 image in
// blue-green-red order (so that encoders store red, green, blue), or
// CV_16UC1 holding the first value alone when `grey`: each result channel
// × 65535, rounded to nearest and clamped.
Result<cv::Mat> render_frame_image(std::span<const uint16_t> pixels, uint32_t width, uint32_t height,
                                   const PreviewParams& params, bool grey);

// render_frame_image for a frame rendered band by band: the work that
// depends on the parameters alone is done once for all its bands, and each
// band's pixels are those of rendering the whole frame at once. Any thread.
class FrameImageRenderer {
 public:
  // `frame_pixels`: the whole frame's, which decides how its pixels are
  // looked up.
  FrameImageRenderer(const PreviewParams& params, bool grey, uint64_t frame_pixels);
  // A band of the frame: `width` × `height` pixels of interleaved 16-bit RGB.
  Result<cv::Mat> render(std::span<const uint16_t> pixels, uint32_t width, uint32_t height) const;

 private:
  PixelRenderer renderer_;
  bool grey_;
  std::vector<uint16_t> samples_;  // each channel's result per value; empty: the pixel loop
};

// A whole image of interleaved 16-bit RGB to interleaved 8-bit RGB: each
// result channel × 255, rounded half away from zero and clamped to 0..255.
// Black-and-white processes (1 and 3) render monochrome. A trailing
// partial pixel is ignored.
std::vector<uint8_t> legacy_render_rgb8(uint8_t process, std::span<const uint16_t> pixels, const PreviewParams& params);

// The same to interleaved 8-bit RGBA with alpha 255, rendering monochrome
// when asked.
std::vector<uint8_t> legacy_render_rgba8(std::span<const uint16_t> pixels, const PreviewParams& params,
                                         bool monochrome);

// One rendered channel (nominally 0..1) as a 16-bit sample: × 65535,
// rounded half away from zero, clamped to 0..65535; NaN gives 0.
uint16_t render_channel_sample(float c);

// One rendered channel (nominally 0..1) as a byte: × 255, rounded half away
// from zero, clamped to 0..255.
uint8_t render_channel_byte(float c);

// Runs of pixels rendered to bytes with one frame's parameters: what
// legacy_render_rgb8 and legacy_render_rgba8 are made of, for a caller that
// renders a frame piece by piece. Any thread, at once. Its tables come from
// the process's cache (render_table_cache.h): frames that share parameters share
// them.
class ByteRenderer {
 public:
  ByteRenderer(const PreviewParams& params, bool monochrome);
  // For only the pixels whose values `used` holds (PixelRenderer's).
  ByteRenderer(const PreviewParams& params, bool monochrome, const ChannelValues& used);
  // `count` pixels of interleaved 16-bit R, G, B to three bytes each.
  void rgb8(const uint16_t* rgb, size_t count, uint8_t* out) const;
  // The same to four bytes each, alpha 255.
  void rgba8(const uint16_t* rgb, size_t count, uint8_t* out) const;

 private:
  template <size_t channels>
  void render(const uint16_t* rgb, size_t count, uint8_t* out) const;
  PixelRenderer renderer_;
  bool monochrome_;
};

}  // namespace ostrel::legacy
