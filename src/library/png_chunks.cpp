/*
 * Rewrites or reads PNG files held in memory, chunk by chunk, without touching the image data. One
 * walker checks the signature and the chunk framing and hands the chunks to a callback; the
 * writers copy what they keep and insert their new chunks directly after IHDR, while the reader
 * stops as soon as it has its answer. Output is built in a separate string, so a damaged input
 * yields an error and no partial file.
 */
#include "library/png_chunks.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>

namespace ostrel::library {

namespace {

constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);

// The caller must have checked that four bytes follow `at`. The casts to unsigned char keep bytes
// from 0x80 up from being sign-extended into the higher ones.
uint32_t be32(std::string_view b, size_t at) {
  return (uint32_t{static_cast<unsigned char>(b[at])} << 24) | (uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) | uint32_t{static_cast<unsigned char>(b[at + 3])};
}

void put_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length field counts the data alone, while the CRC covers type and data. One data byte thus
// makes a chunk of 4 + 4 + 1 + 4 = 13 bytes.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t typed = out.size();
  out += type;
  out += data;
  // Taken only after the appends, which may move the string's buffer.
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + typed);
  put_be32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(type.size() + data.size()))));
}

// Calls `each(type, data, whole)` for every chunk from IHDR to IEND in
// order, `whole` being the chunk with its length and CRC; stops early when
// `each` returns false.
template <class Each>
Result<void> walk_chunks(std::string_view png, Each&& each) {
  if (!png.starts_with(png_signature)) return fail("not a PNG file");
  for (size_t at = png_signature.size();;) {
    // Twelve bytes are the least a chunk takes: length, type and CRC. `at` never passes the end,
    // so the subtraction cannot wrap.
    if (png.size() - at < 12) return fail("the PNG file is damaged");
    const uint32_t length = be32(png, at);
    if (length > 0x7FFFFFFF || png.size() - at - 12 < length) return fail("the PNG file is damaged");
    const std::string_view type = png.substr(at + 4, 4);
    // IHDR must be the first chunk and may not occur again; either breach makes the two sides
    // differ.
    if ((at == png_signature.size()) != (type == "IHDR")) return fail("the PNG file is damaged");
    if (!each(type, png.substr(at + 8, length), png.substr(at, size_t{length} + 12))) return {};
    if (type == "IEND") return {};
    at += size_t{length} + 12;
  }
}

// Whether a "tEXt" chunk's data is of `keyword`: the keyword, a zero, the text.
bool text_of_keyword(std::string_view data, std::string_view keyword) {
  return data.size() > keyword.size() && data.starts_with(keyword) && data[keyword.size()] == '\0';
}

}  // namespace

Result<std::string> with_png_text_chunk(std::string_view png, std::string_view keyword, std::string_view text) {
  // The keyword's 79 bytes at most and the zero after it make up the 80, so the chunk's data stays
  // within 2^31 - 1 bytes.
  if (keyword.empty() || keyword.size() > 79 || keyword.find('\0') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos || text.size() > 0x7FFFFFFF - 80)
    return fail("the text cannot be kept in a PNG chunk");
  std::string out(png_signature);
  out.reserve(png.size() + keyword.size() + text.size() + 13);
  OSTREL_TRY(walk_chunks(png, [&](std::string_view type, std::string_view data, std::string_view whole) {
    // IHDR is copied here before the next line adds the new chunk, which keeps it first.
    if (type != "tEXt" || !text_of_keyword(data, keyword)) out += whole;
    if (type == "IHDR") put_chunk(out, "tEXt", std::string(keyword) + '\0' + std::string(text));
    return true;
  }));
  return out;
}

std::optional<std::string> png_text_chunk(std::string_view png, std::string_view keyword) {
  std::optional<std::string> found;
  const auto walked = walk_chunks(png, [&](std::string_view type, std::string_view data, std::string_view) {
    // The text chunks that matter come before the image data.
    if (type == "IDAT") return false;
    if (type == "tEXt" && text_of_keyword(data, keyword)) found = std::string(data.substr(keyword.size() + 1));
    return !found;
  });
  if (!walked.ok()) return std::nullopt;
  return found;
}

Result<std::string> with_png_exif_chunks(std::string_view png, std::string_view exif, bool srgb,
                                         uint16_t dots_per_inch) {
  // A chunk's data is at most 2^31 - 1 bytes.
  if (exif.size() > 0x7FFFFFFF) return fail("the EXIF block is too large for a PNG chunk");
  std::string out(png_signature);
  // The additions need at most 13 bytes for sRGB, 21 for pHYs and 12 around the EXIF data, 46 in
  // all, so 64 suffices.
  out.reserve(png.size() + exif.size() + 64);
  OSTREL_TRY(walk_chunks(png, [&](std::string_view type, std::string_view, std::string_view whole) {
    // An old pHYs chunk goes only when a new density replaces it; old eXIf and sRGB chunks go even
    // when no new one is written.
    if (type != "eXIf" && type != "sRGB" && (dots_per_inch == 0 || type != "pHYs")) out += whole;
    if (type != "IHDR") return true;
    // The explicit length is needed, as a view made from the bare literal would end at the zero
    // and be empty.
    if (srgb) put_chunk(out, "sRGB", std::string_view("\0", 1));
    if (dots_per_inch != 0) {
      // 300 dots per inch give 300 / 0.0254 = 11811.02, stored as 11811 for both axes.
      const auto per_metre = static_cast<uint32_t>(std::lround(dots_per_inch / 0.0254));
      std::string density;
      put_be32(density, per_metre);
      put_be32(density, per_metre);
      density += '\x01';  // the unit: the metre
      put_chunk(out, "pHYs", density);
    }
    if (!exif.empty()) put_chunk(out, "eXIf", exif);
    return true;
  }));
  return out;
}

}  // namespace ostrel::library
