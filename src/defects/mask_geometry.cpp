#include "defects/mask_geometry.h"

#include "base/panic.h"

#include <algorithm>
#include <cstring>

namespace ostrel::defects {

namespace {

void check_length(size_t length, size_t width, size_t height, size_t bytes_per_pixel, const char* what) {
  if (height != 0 && width > SIZE_MAX / height / bytes_per_pixel) panic("{} of {} × {} pixels is too large", what, width, height);
  if (length != width * height * bytes_per_pixel) {
    panic("{} holds {} bytes, not {} × {} × {}", what, length, width, height, bytes_per_pixel);
  }
}

size_t ceil_div(size_t a, size_t b) { return a / b + (a % b != 0 ? 1 : 0); }

OrientedBuffer orient(std::span<const uint8_t> in, size_t width, size_t height, size_t bpp, uint8_t code) {
  check_length(in.size(), width, height, bpp, "an oriented buffer");
  OrientedBuffer out;
  const unsigned turns = code & 3u;
  const bool swap = turns == 1 || turns == 3;
  out.width = swap ? height : width;
  out.height = swap ? width : height;
  out.data.resize(in.size());
  const size_t n = width * height;
  for (size_t r = 0; r < out.height; ++r) {
    for (size_t c = 0; c < out.width; ++c) {
      size_t src = 0;
      switch (turns) {
        case 0: src = r * width + c; break;
        case 1: src = (height - 1 - c) * width + r; break;          // row H-1-c, column r
        case 2: src = n - 1 - (r * width + c); break;
        default: src = c * width + (width - 1 - r); break;        // row c, column W-1-r
      }
      std::memcpy(&out.data[(r * out.width + c) * bpp], &in[src * bpp], bpp);
    }
  }
  mirror_image_in_place(out.data, out.width, out.height, bpp, (code & 4u) != 0, (code & 8u) != 0);
  return out;
}

}  // namespace

std::vector<uint8_t> crop_resample_mask_max(std::span<const uint8_t> source, size_t source_width,
                                            size_t source_height, size_t target_width, size_t target_height,
                                            const CropRect& crop) {
  check_length(crop.width * crop.height, crop.width, crop.height, 1, "a crop");
  std::vector<uint8_t> out(crop.width * crop.height, 0);
  if (source_width == 0 || source_height == 0 || target_width == 0 || target_height == 0) return out;
  if (source.size() / source_width < source_height) {
    panic("a mask of {} bytes is shorter than {} × {}", source.size(), source_width, source_height);
  }
  const size_t y_end = std::min(crop.y + crop.height, target_height);
  const size_t x_end = std::min(crop.x + crop.width, target_width);
  for (size_t ty = crop.y; ty < y_end; ++ty) {
    const size_t sy0 = source_height * ty / target_height;
    const size_t sy1 = std::max(sy0 + 1, std::min(ceil_div(source_height * (ty + 1), target_height), source_height));
    for (size_t tx = crop.x; tx < x_end; ++tx) {
      const size_t sx0 = source_width * tx / target_width;
      const size_t sx1 = std::max(sx0 + 1, std::min(ceil_div(source_width * (tx + 1), target_width), source_width));
      uint8_t best = 0;
      for (size_t sy = sy0; sy < sy1; ++sy) {
        const uint8_t* row = source.data() + sy * source_width;
        for (size_t sx = sx0; sx < sx1; ++sx) best = std::max(best, row[sx]);
      }
      out[(ty - crop.y) * crop.width + (tx - crop.x)] = best;
    }
  }
  return out;
}

OrientedBuffer orient_mask8(std::span<const uint8_t> mask, size_t width, size_t height, uint8_t code) {
  return orient(mask, width, height, 1, code);
}

OrientedBuffer orient_rgba8_image(std::span<const uint8_t> image, size_t width, size_t height, uint8_t code) {
  return orient(image, width, height, 4, code);
}

void mirror_image_in_place(std::span<uint8_t> buffer, size_t width, size_t height, size_t bytes_per_pixel,
                           bool left_right, bool top_bottom) {
  if (bytes_per_pixel < 1 || bytes_per_pixel > 4) panic("pixels of {} bytes cannot be mirrored", bytes_per_pixel);
  check_length(buffer.size(), width, height, bytes_per_pixel, "a mirrored buffer");
  const size_t row_bytes = width * bytes_per_pixel;
  if (left_right && width >= 2 && height != 0) {
    for (size_t r = 0; r < height; ++r) {
      uint8_t* row = buffer.data() + r * row_bytes;
      for (size_t k = 0; k < width / 2; ++k) {
        std::swap_ranges(row + k * bytes_per_pixel, row + (k + 1) * bytes_per_pixel,
                         row + (width - 1 - k) * bytes_per_pixel);
      }
    }
  }
  if (top_bottom && row_bytes >= 1) {
    for (size_t r = 0; r < height / 2; ++r) {
      std::swap_ranges(buffer.data() + r * row_bytes, buffer.data() + (r + 1) * row_bytes,
                       buffer.data() + (height - 1 - r) * row_bytes);
    }
  }
}

}  // namespace ostrel::defects
