// The writer of the flat-field file. It lays the file out itself, over
// zlib, so that every field has the type and place the format fixes
// (LONG sizes and strip tables, no PlanarConfiguration entry).
#include "base/num.h"
#include "pipeline/control/flat_field_tiff.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace ostrel::pipeline {
namespace {

// The scales these two texts name are the factors encode_flat_field_tiff multiplies by, 32768 here
// and 200 for infrared, so a change to either factor needs its text changed too.
constexpr std::string_view colour_description =
    "Velket flat field: the red, green and blue LEDs' light on the empty gate, one sample for every 8 x 8 "
    "sensels, 32768 = the LED's brightest";
constexpr std::string_view infrared_description =
    "Velket flat field: the infrared LED's light on the empty gate, sensel for sensel, 200 = the brightest of "
    "its smooth field";

constexpr uint16_t type_ascii = 2, type_short = 3, type_long = 4, type_rational = 5;

// Little-endian bytes with room to patch offsets later.
struct Bytes {
  // Its length doubles as the file offset of the next byte to be written, which is how strips and
  // directories learn their positions.
  std::string s;
  void u16(uint16_t v) { s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8)); }
  void u32(uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); }
  // Overwrites four bytes that are already there and does not grow the string, so at + 4 must not
  // pass its end.
  void patch_u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
  }
  // TIFF wants strips, directories and outlying values to begin at even offsets, hence the call
  // before each offset is taken.
  void pad_even() {
    if (s.size() % 2) s.push_back('\0');
  }
};

struct Entry {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;  // numbers; rationals as numerator, denominator
  std::string_view text;         // ASCII entries
};

// Bytes for one value of the type; LONG falls under the default. A rational is two 32-bit numbers,
// so 8.
size_t type_size(uint16_t type) {
  switch (type) {
    case type_ascii: return 1;
    case type_short: return 2;
    case type_rational: return 8;
    default: return 4;
  }
}

// Counts values, not bytes: text includes its closing NUL, and a rational's two numbers count
// once, so {1, 1} has a count of 1.
uint32_t entry_count(const Entry& e) {
  if (e.type == type_ascii) return static_cast<uint32_t>(e.text.size() + 1);
  if (e.type == type_rational) return static_cast<uint32_t>(e.values.size() / 2);
  return static_cast<uint32_t>(e.values.size());
}

void put_values(Bytes& b, const Entry& e) {
  if (e.type == type_ascii) {
    b.s.append(e.text);
    b.s.push_back('\0');
  } else {
    for (uint32_t v : e.values) e.type == type_short ? b.u16(uint16_t(v)) : b.u32(v);
  }
}

// One page: its strips, then its directory with the values that do not fit
// in an entry after it.
struct Page {
  uint32_t width, height;
  uint16_t samples, bits, photometric;
  std::string_view description;
  std::span<const uint8_t> raw;  // uncompressed samples, little-endian, row after row
};

struct Placed {
  size_t directory;  // offset of the page's directory
  size_t next_link;  // offset of its link to the next directory
};

// Compresses the samples strip by strip, then writes the directory that points back at them. The
// page's link to a next directory is left 0, and the returned offsets let the caller patch both
// the link that leads here and the one that leads on. Offsets are 32-bit, as in classic TIFF.
Result<Placed> append_page(Bytes& b, const Page& page) {
  const size_t row_bytes = size_t(page.width) * page.samples * (page.bits / 8);
  // Rounds up, so each strip but the last holds at least 1,000,000 raw bytes. A row of 500 pixels
  // with three 16-bit samples takes 3,000 bytes, which gives 334 rows or 1,002,000 bytes. The
  // width must not be 0, or this divides by zero.
  const uint32_t rows_per_strip = static_cast<uint32_t>((1'000'000 + row_bytes - 1) / row_bytes);
  std::vector<uint32_t> offsets, counts;
  std::vector<Bytef> packed;
  for (uint32_t row = 0; row < page.height; row += rows_per_strip) {
    const size_t rows = std::min<uint32_t>(rows_per_strip, page.height - row);
    const auto raw = page.raw.subspan(row * row_bytes, rows * row_bytes);
    // compressBound gives the worst case for the buffer; compress2 then lowers size to the bytes
    // really used, and just those are appended.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    packed.resize(size);
    if (compress2(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
      return fail("the flat field's samples could not be compressed");
    }
    // The padding comes before the offset is noted and is not part of the previous strip's byte
    // count.
    b.pad_even();
    offsets.push_back(static_cast<uint32_t>(b.s.size()));
    counts.push_back(static_cast<uint32_t>(size));
    b.s.append(reinterpret_cast<const char*>(packed.data()), size);
  }
  b.pad_even();
  const uint16_t s = page.samples;
  // TIFF requires the entries of a directory in ascending tag order, so a new one has to go in at
  // its place.
  const std::vector<Entry> entries{
      {256, type_long, {page.width}, {}},
      {257, type_long, {page.height}, {}},
      {258, type_short, std::vector<uint32_t>(s, page.bits), {}},
      {259, type_short, {8}, {}},  // Deflate
      {262, type_short, {page.photometric}, {}},
      {270, type_ascii, {}, page.description},
      {273, type_long, offsets, {}},
      {277, type_short, {s}, {}},
      {278, type_long, {rows_per_strip}, {}},
      {279, type_long, counts, {}},
      {282, type_rational, {1, 1}, {}},
      {283, type_rational, {1, 1}, {}},
      {296, type_short, {1}, {}},  // no unit
      {339, type_short, std::vector<uint32_t>(s, 1), {}},  // unsigned integers
  };
  const size_t directory = b.s.size();
  // Where the first outlying value will land: past the 2-byte entry count, 12 bytes an entry and
  // the 4-byte link. With 14 entries that is 174 bytes after the directory's start.
  size_t outside = directory + 2 + entries.size() * 12 + 4;
  b.u16(static_cast<uint16_t>(entries.size()));
  std::vector<const Entry*> spilled;
  for (const Entry& e : entries) {
    b.u16(e.tag);
    b.u16(e.type);
    b.u32(entry_count(e));
    const size_t bytes = type_size(e.type) * entry_count(e);
    // Four bytes or fewer sit in the entry itself, otherwise the entry holds an offset. One strip
    // offset stays inside; the colour page's three bit depths take 6 bytes and go outside.
    if (bytes <= 4) {
      const size_t at = b.s.size();
      put_values(b, e);
      b.s.resize(at + 4, '\0');  // left-justified in the field
    } else {
      b.u32(static_cast<uint32_t>(outside));
      // Reserves the same even length that put_values and pad_even write below; the two loops must
      // agree in order and padding or the offsets point at the wrong values.
      outside += bytes + bytes % 2;
      spilled.push_back(&e);
    }
  }
  const size_t next_link = b.s.size();
  b.u32(0);
  for (const Entry* e : spilled) {
    put_values(b, *e);
    b.pad_even();
  }
  return Placed{directory, next_link};
}

Result<void> check_plane(const cv::Mat& plane, int rows, int cols, std::string_view what) {
  // Continuity matters because the encoder walks the plane's data as one unbroken run of floats,
  // without row strides.
  if (plane.type() != CV_32FC1 || plane.rows != rows || plane.cols != cols || !plane.isContinuous()) {
    return fail_fmt("the flat field's {} plane must be a {}x{} float plane", what, cols, rows);
  }
  return {};
}

}  // namespace

Result<std::string> encode_flat_field_tiff(const FlatFieldImage& image) {
  const int w = image.red.cols, h = image.red.rows;
  // Multiplies in 64 bits so that large sides cannot wrap past the limit. Refusing empty images
  // here also keeps append_page's row size above zero.
  if (w < 1 || h < 1 || uint64_t(w) * uint64_t(h) > flat_field_max_page_pixels) {
    return fail_fmt("a flat field of {}x{} samples cannot be stored", w, h);
  }
  OSTREL_TRY(check_plane(image.red, h, w, "red"));
  OSTREL_TRY(check_plane(image.green, h, w, "green"));
  OSTREL_TRY(check_plane(image.blue, h, w, "blue"));
  // Infrared has eight times the colour planes' sides, which is what makes its n * 64 samples
  // below right.
  if (image.infrared) OSTREL_TRY(check_plane(*image.infrared, 8 * h, 8 * w, "infrared"));

  // Colour: value × 32768, interleaved red, green, blue, 16-bit little-endian.
  const size_t n = size_t(w) * size_t(h);
  std::vector<uint8_t> colour(n * 6);
  const cv::Mat* planes[] = {&image.red, &image.green, &image.blue};
  for (size_t c = 0; c < 3; ++c) {
    const float* v = reinterpret_cast<const float*>(planes[c]->data);
    for (size_t i = 0; i < n; ++i) {
      // 1.0 becomes 32768 and 0.5 becomes 16384. The clamp keeps stored samples from being 0 and
      // holds values near 2 and above at 65535.
      const auto q = std::clamp<int64_t>(sat_cast<int64_t>(std::round(double(v[i]) * 32768.0)), 1, 65535);
      colour[6 * i + 2 * c] = uint8_t(q & 0xFF);
      colour[6 * i + 2 * c + 1] = uint8_t(q >> 8);
    }
  }
  Bytes b;
  // The header is 8 bytes: the little-endian mark, TIFF's number 42 and the first directory's
  // offset, which therefore sits at byte 4.
  b.s = "II";
  b.u16(42);
  b.u32(0);  // first directory, patched below
  const Placed first = OSTREL_TRY(append_page(b, {uint32_t(w), uint32_t(h), 3, 16, 2, colour_description, colour}));
  b.patch_u32(4, static_cast<uint32_t>(first.directory));

  if (image.infrared) {
    // Infrared: value × 200, one byte per sensel.
    const float* v = reinterpret_cast<const float*>(image.infrared->data);
    std::vector<uint8_t> grey(n * 64);
    for (size_t i = 0; i < grey.size(); ++i) {
      // 1.0 becomes 200, which leaves headroom up to 255, or 1.275, before brighter sensels are
      // cut off.
      grey[i] = uint8_t(std::clamp<int64_t>(sat_cast<int64_t>(std::round(double(v[i]) * 200.0)), 0, 255));
    }
    const Placed second =
        OSTREL_TRY(append_page(b, {uint32_t(8 * w), uint32_t(8 * h), 1, 8, 1, infrared_description, grey}));
    // Chains the infrared page behind the colour page. Without infrared the link stays 0, which
    // marks the last directory.
    b.patch_u32(first.next_link, static_cast<uint32_t>(second.directory));
  }
  return std::move(b.s);
}

}  // namespace ostrel::pipeline
