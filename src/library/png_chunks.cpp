#include "library/png_chunks.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>

namespace ostrel::library {

namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);

uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) | (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(b[at + 3])};
}

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t typed = out.size();
  out += type;
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + typed);
  put_be32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(type.size() + data.size()))));
}

}  // namespace

Result<std::string> with_png_exif_chunks(std::string_view png, std::string_view exif, bool srgb,
                                         uint16_t dots_per_inch) {
  if (!png.starts_with(png_signature)) return fail("not a PNG file");
  // A chunk's data is at most 2^31 - 1 bytes.
  if (exif.size() > 0x7FFFFFFF) return fail("the EXIF block is too large for a PNG chunk");
  std::string out(png_signature);
  out.reserve(png.size() + exif.size() + 64);
  bool ended = false;
  for (size_t at = png_signature.size(); !ended;) {
    if (png.size() - at < 12) return fail("the PNG file is damaged");
    const uint32_t length = be32(png, at);
    if (length > 0x7FFFFFFF || png.size() - at - 12 < length) return fail("the PNG file is damaged");
    const std::string_view type = png.substr(at + 4, 4);
    const bool first = at == png_signature.size();
    if (first != (type == "IHDR")) return fail("the PNG file is damaged");
    ended = type == "IEND";
    if (type != "eXIf" && type != "sRGB" && (dots_per_inch == 0 || type != "pHYs"))
      out += png.substr(at, size_t{length} + 12);
    if (first) {
      if (srgb) put_chunk(out, "sRGB", std::string_view("\0", 1));
      if (dots_per_inch != 0) {
        const auto per_metre = static_cast<uint32_t>(std::lround(dots_per_inch / 0.0254));
        std::string density;
        put_be32(density, per_metre);
        put_be32(density, per_metre);
        density += '\x01';  // the unit: the metre
        put_chunk(out, "pHYs", density);
      }
      if (!exif.empty()) put_chunk(out, "eXIf", exif);
    }
    at += size_t{length} + 12;
  }
  return out;
}

}  // namespace ostrel::library
