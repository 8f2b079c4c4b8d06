/*
 * Turns picture files into planar float images and grey maps into PNG bytes. load_image asks
 * OpenCV first and lays its bytes out with planes_from_bgr8; if the result is empty, the file's
 * bytes go through decode_png_picture and then planes_from_rgb_floats. Decoding and encoding with
 * libpng work on memory through the small callbacks at the top. A libpng failure jumps back to the
 * setjmp of the function that made the call, which frees the libpng structs and returns the kept
 * message as an error.
 */
#include "worker/picture_codec.h"

#include "base/file_io.h"
#include "base/image_codecs.h"
#include "worker/parallel_steps.h"
#include "worker/worker_output.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ostrel::worker {
namespace {

using Clock = std::chrono::steady_clock;

double codec_ms_since(Clock::time_point t) {
  return std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes, so
  // each one goes in as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// libpng reports through longjmp; the message is kept for the error.
struct PngErrorSink {
  std::string message;
};

// libpng requires that an error handler not return. The message is stored first, because the jump
// lands in the caller's setjmp branch, which can see only the sink.
void png_error_to_sink(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  sink->message = message;
  png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

struct MemoryReader {
  std::string_view bytes;
  size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // pos moves only after this check, so it stays within the size and the subtraction cannot wrap.
  // png_error does not return, so a short read never reaches the copy.
  if (reader->bytes.size() - reader->pos < n) png_error(png, "the file ends inside the picture");
  std::memcpy(out, reader->bytes.data() + reader->pos, n);
  reader->pos += n;
}

void write_to_string(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// Output is already in the string after each write, so there is nothing to flush.
void flush_nothing(png_structp) {}

}  // namespace

FloatArray planes_from_bgr8(const uint8_t* pixels, size_t rows, size_t columns) {
  FloatArray image = FloatArray::uninitialised({3, rows, columns});
  const float scale = 1.0f / 255.0f;
  const size_t plane = rows * columns;
  // Each row writes its own span of the three planes, so rows can run in parallel without locks.
  // With 2 columns and 2 rows a plane is 4 floats: row 1 starts at source byte 6 and writes from
  // index 2 in red, 6 in green and 10 in blue.
  parallel_each(rows, [&](size_t y) {
    const uint8_t* src = pixels + y * columns * 3;
    float* red = image.data.data() + y * columns;
    float* green = red + plane;
    float* blue = green + plane;
    for (size_t x = 0; x < columns; ++x) {
      red[x] = static_cast<float>(src[x * 3 + 2]) * scale;
      green[x] = static_cast<float>(src[x * 3 + 1]) * scale;
      blue[x] = static_cast<float>(src[x * 3]) * scale;
    }
  });
  return image;
}

FloatArray planes_from_rgb_floats(const float* pixels, size_t rows, size_t columns) {
  FloatArray image = FloatArray::uninitialised({3, rows, columns});
  const size_t plane = rows * columns;
  parallel_each(rows, [&](size_t y) {
    const float* src = pixels + y * columns * 3;
    float* red = image.data.data() + y * columns;
    for (size_t x = 0; x < columns; ++x)
      for (size_t c = 0; c < 3; ++c) red[c * plane + x] = src[x * 3 + c] * 1.0f;
  });
  return image;
}

bool has_png_extension(const std::filesystem::path& path) {
  // The extension includes its dot, and a file named just ".png" has none, so it does not count as
  // PNG.
  const std::string ext = lower(path.extension().string());
  return ext == ".png" || ext == ".apng";
}

Result<DecodedPicture> decode_png_picture(std::string_view bytes) {
  PngErrorSink sink;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, png_error_to_sink, png_warning_ignored);
  if (png == nullptr) return fail("the PNG reader could not start");
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes, 0};
  DecodedPicture picture;
  std::vector<unsigned char> raw;
  std::vector<png_bytep> row_pointers;
  // Errors raised by the libpng calls below come back here, so this must stand before them. The
  // vectors and the reader are declared above it, so the jump skips none of their destructors.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(sink.message.empty() ? std::string("the PNG file is damaged") : sink.message);
  }
  // The length test comes first so that the signature check never reads past a short input. The 8
  // bytes are only looked at, not consumed: reader.pos is still 0 and png_read_info reads them
  // again.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
    png_error(png, "not a PNG file");
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  // These transforms bring every colour type to three samples per pixel: palettes and low-bit grey
  // are expanded, transparency becomes alpha and is dropped, and grey is tripled. The loops that
  // fill picture.rgb rely on this.
  png_set_expand(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // PNG stores 16-bit samples high byte first; swapping lets a little-endian machine copy them
  // straight into a uint16_t.
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Applies the transforms to info, so the depth and row size read below describe the output rows,
  // not the file's.
  png_read_update_info(png, info);
  const size_t columns = png_get_image_width(png, info), rows = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // Dividing the limit keeps the test free of overflow in rows * row_bytes. With 30000 bytes per
  // row, 17895 rows pass and 17896 are refused, before any memory is taken.
  if (row_bytes != 0 && rows > picture_file_limit / row_bytes) png_error(png, "the picture is larger than 512 MiB");
  raw.resize(rows * row_bytes);
  row_pointers.resize(rows);
  for (size_t y = 0; y < rows; ++y) row_pointers[y] = raw.data() + y * row_bytes;
  png_read_image(png, row_pointers.data());
  png_destroy_read_struct(&png, &info, nullptr);
  picture.rows = rows;
  picture.columns = columns;
  picture.rgb.resize(rows * columns * 3);
  if (depth == 16) {
    const float scale = 1.0f / 65535.0f;
    // Rows lie in raw without padding, so one flat index covers the whole picture; sample i starts
    // at byte 2 * i.
    for (size_t i = 0; i < picture.rgb.size(); ++i) {
      uint16_t v = 0;
      std::memcpy(&v, raw.data() + 2 * i, 2);
      picture.rgb[i] = static_cast<float>(v) * scale;
    }
  } else {
    const float scale = 1.0f / 255.0f;
    for (size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<float>(raw[i]) * scale;
  }
  return picture;
}

Result<FloatArray, std::string> load_image(const std::filesystem::path& path) {
  const std::string name = path.string();
  const auto t0 = Clock::now();
  cv::Mat picture;
  try {
    picture = read_image(name, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    // An exception ends the attempt here; only an empty picture leads on to the second reader.
    return Failure<std::string>{fmt::format("Failed to open image: {}", e.msg)};
  }
  if (!picture.empty()) {
    const double decode = codec_ms_since(t0);
    const size_t rows = static_cast<size_t>(picture.rows), columns = static_cast<size_t>(picture.cols);
    const auto t1 = Clock::now();
    // planes_from_bgr8 takes no stride and steps columns * 3 bytes per row, so rows with gaps
    // between them must be packed first.
    if (!picture.isContinuous()) picture = picture.clone();
    FloatArray image = planes_from_bgr8(picture.ptr<uint8_t>(), rows, columns);
    write_worker_line(fmt::format("  [load_image] decode={:.1f}ms  convert={:.1f}ms ({}×{})", decode,
                                  codec_ms_since(t1), columns, rows));
    return image;
  }
  // The second reader: PNG only, chosen by the extension.
  auto bytes = read_regular_file(path, picture_file_limit);
  // Reading comes before the extension test, so a file that cannot be read reports that reason
  // rather than a missing decoder.
  if (!bytes.ok()) return Failure<std::string>{fmt::format("Failed to open image: {:#}", bytes.error())};
  if (!has_png_extension(path))
    return Failure<std::string>{fmt::format("Failed to open image: no decoder for {}", name)};
  auto decoded = decode_png_picture(*bytes);
  if (!decoded.ok()) return Failure<std::string>{fmt::format("Failed to open image: {}", decoded.error().message)};
  return planes_from_rgb_floats(decoded->rgb.data(), decoded->rows, decoded->columns);
}

Result<std::string> encode_grey_png(const std::vector<uint8_t>& bytes, uint32_t columns, uint32_t rows) {
  // Widening to 64 bits keeps the product exact: 70000 x 70000 would overflow 32 bits. A longer
  // buffer is accepted and its tail ignored. A zero side passes here but is refused by libpng at
  // png_set_IHDR.
  if (bytes.size() < uint64_t{columns} * rows) return fail_fmt("heatmap buffer size mismatch ({}x{})", columns, rows);
  PngErrorSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_error_to_sink, png_warning_ignored);
  if (png == nullptr) return fail("the PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  std::string out;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return fail(Error(fmt::format("the PNG encoder failed: {}", sink.message)));
  }
  png_set_write_fn(png, &out, write_to_string, flush_nothing);
  png_set_IHDR(png, info, columns, rows, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (uint32_t y = 0; y < rows; ++y) png_write_row(png, bytes.data() + uint64_t{y} * columns);
  // Writes the closing chunk, without which the string would be a truncated PNG.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace ostrel::worker
