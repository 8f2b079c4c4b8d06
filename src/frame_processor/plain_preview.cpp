#include "frame_processor/plain_preview.h"

#include "frame_processor/tile_rows.h"

#include "base/display_gamma.h"
#include "base/num.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tmmintrin.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ostrel::frame_processor {
namespace {

// Rows read and turned at once: a band of a tile's rows stays in the cache
// between its read and its conversion, and a tile's height holds whole bands.
constexpr uint32_t band_rows = 32;
static_assert(pipeline::TILE_SIZE % band_rows == 0);

// The high bytes of eight pixels at a time: shifted down and packed to
// bytes (R G B R G B ...), then spread to R G B 0 by a byte shuffle and
// made opaque. Integer work only, so it equals the plain loop bit for bit.
__attribute__((target("ssse3"))) size_t high_bytes_ssse3(const uint16_t* in, uint8_t* out, size_t n) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x)), 8);
    const __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 8)), 8);
    const __m128i c = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 16)), 8);
    const __m128i first = _mm_packus_epi16(a, b);              // pixels 0 to 4 and the red of 5
    const __m128i second = _mm_packus_epi16(c, c);             // the rest of 5, then 6 and 7
    const __m128i upper = _mm_alignr_epi8(second, first, 12);  // pixels 4 to 7
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_or_si128(_mm_shuffle_epi8(first, spread), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16),
                     _mm_or_si128(_mm_shuffle_epi8(upper, spread), opaque));
  }
  return x;
}

// One row of pixels of the plain preview: each channel through the display
// gamma table when there is one, else its high byte; alpha 255.
void plain_row(const DisplayGammaTable* table, const uint16_t* in, uint8_t* out, size_t n) {
  size_t x = 0;
  if (table == nullptr && __builtin_cpu_supports("ssse3")) x = high_bytes_ssse3(in, out, n);
  for (; x < n; ++x) {
    for (size_t c = 0; c < 3; ++c) {
      const uint16_t v = in[3 * x + c];
      out[4 * x + c] = table != nullptr ? (*table)[v] : static_cast<uint8_t>(v >> 8);
    }
    out[4 * x + 3] = 255;
  }
}

}  // namespace

Result<RgbaFrame> read_plain_preview(const pipeline::ScanFile& scan, uint32_t roll_width, uint32_t level, float centre,
                                     float width, bool gamma) {
  using pipeline::TILE_SIZE;
  const FrameSpan span = frame_span(scan, roll_width, level, centre, width);
  RgbaFrame frame;
  frame.width = span.width();
  frame.height = span.height;
  const std::optional<uint64_t> pixels = checked_mul<uint64_t>(frame.width, frame.height);
  if (!pixels || !checked_mul<uint64_t>(*pixels, 4)) {
    return fail_fmt("the frame of {}x{} pixels is too large to show", frame.width, frame.height);
  }
  frame.pixels.resize(*pixels * 4);
  if (*pixels == 0) return frame;

  const DisplayGammaTable* table = gamma ? &display_gamma_table() : nullptr;
  const uint64_t bands = (uint64_t{frame.height} + band_rows - 1) / band_rows;
  const uint64_t first_column = span.x0 / TILE_SIZE;
  const uint64_t columns = (uint64_t{span.x1} + TILE_SIZE - 1) / TILE_SIZE - first_column;
  FirstFailure failure;
  tbb::enumerable_thread_specific<std::vector<uint16_t>> buffers(
      [] { return std::vector<uint16_t>(size_t{band_rows} * TILE_SIZE * 3); });
  tbb::parallel_for(uint64_t{0}, columns * bands, [&](uint64_t k) {
    const uint64_t column = first_column + k / bands;
    const uint64_t y0 = k % bands * band_rows;
    const uint64_t y1 = std::min<uint64_t>(y0 + band_rows, frame.height);
    const uint64_t px0 = std::max<uint64_t>(column * TILE_SIZE, span.x0);
    const uint64_t px1 = std::min<uint64_t>(column * TILE_SIZE + TILE_SIZE, span.x1);
    std::vector<uint16_t>& band = buffers.local();
    if (auto read = read_tile_rows(scan, level, column, y0, y1, band.data()); !read.ok()) {
      failure.keep(std::move(read.error()));
      return;
    }
    for (uint64_t y = y0; y < y1; ++y) {
      const uint16_t* in = band.data() + ((y - y0) * TILE_SIZE + (px0 - column * TILE_SIZE)) * 3;
      uint8_t* out = frame.pixels.data() + (y * frame.width + (px0 - span.x0)) * 4;
      plain_row(table, in, out, px1 - px0);
    }
  });
  if (auto error = failure.take()) return fail(std::move(*error));
  return frame;
}

}  // namespace ostrel::frame_processor
