// Pictures in and out of the one-shot run: a decoded picture as the planar
// (3, H, W) image the tiling reads, and a map as an 8-bit grey PNG file.
#pragma once

#include "base/result.h"
#include "worker/float_array.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::worker {

// The most bytes a picture file may have to be read by the second reader,
// and the most its decoded samples may take.
inline constexpr uint64_t picture_file_limit = uint64_t{512} << 20;

// Interleaved B, G, R bytes (OpenCV's order), `rows` x `columns`, into
// planes R, G, B, each byte times the f32 nearest to 1/255.
FloatArray planes_from_bgr8(const uint8_t* pixels, size_t rows, size_t columns);

// Interleaved R, G, B floats into planes, each value times 1.
FloatArray planes_from_rgb_floats(const float* pixels, size_t rows, size_t columns);

// Whether the name's extension (any case) is "png" or "apng".
bool has_png_extension(const std::filesystem::path& path);

// A PNG file's bytes as interleaved R, G, B floats in [0, 1]: 8-bit samples
// times 1/255, 16-bit ones times 1/65535, grey copied to all three, alpha
// dropped. The error is the decoder's text.
struct DecodedPicture {
  size_t rows = 0;
  size_t columns = 0;
  std::vector<float> rgb;
};
Result<DecodedPicture> decode_png_picture(std::string_view bytes);

// Decodes a picture: OpenCV first, then, when it gives nothing, the PNG
// reader by the file's extension. The error text is the bare message
// ("Failed to open image: {}"), without the caller's prefix.
Result<FloatArray, std::string> load_image(const std::filesystem::path& path);

// The bytes of an 8-bit grey, non-interlaced PNG of `columns` x `rows`,
// fast compression and an adaptive filter per row.
Result<std::string> encode_grey_png(const std::vector<uint8_t>& bytes, uint32_t columns, uint32_t rows);

}  // namespace ostrel::worker
