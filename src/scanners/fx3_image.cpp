/*
 * Walks an FX3 image from byte 4 through sections of word count, load address and data until a
 * count of zero, whose address is the entry point, then compares the sum of all data words with
 * the stored one.
 */
#include "scanners/fx3_image.h"

#include "scanners/le_bytes.h"

#include <fmt/format.h>

namespace ostrel::scanners {

Result<Fx3Image> parse_fx3_image(std::span<const uint8_t> bytes) {
  if (bytes.size() <= 3 || bytes[0] != 'C' || bytes[1] != 'Y') {
    return fail(Error("not a valid FX3 image (missing CY signature)"));
  }
  const Error no_terminator("FX3 image truncated (no terminator)");
  // Four leading bytes plus an 8-byte terminator make 12, the least that lets the first header be
  // read.
  if (bytes.size() < 12) return fail(no_terminator);
  Fx3Image image;
  uint32_t sum = 0;
  size_t at = 4;
  while (true) {
    const uint32_t words = le_u32(bytes, at);
    const uint32_t address = le_u32(bytes, at + 4);
    if (words == 0) {
      image.entry = address;
      at += 8;
      break;
    }
    const size_t start = at + 8;
    // Computed in 64 bits: 4 x a 32-bit length cannot wrap there.
    const uint64_t data_bytes = uint64_t{words} * 4;
    if (data_bytes > bytes.size() - start) {
      return fail(Error(fmt::format("FX3 image truncated at section 0x{:08X}", address)));
    }
    const auto data = bytes.subspan(start, static_cast<size_t>(data_bytes));
    for (size_t i = 0; i < data.size(); i += 4) sum += le_u32(data, i);  // wraps at 2^32
    image.sections.push_back({address, data});
    at = start + data.size();
    // Keeps the next header readable, and start within the image for the subtraction above.
    if (bytes.size() - at < 8) return fail(no_terminator);
  }
  image.length = at;
  // With fewer than four bytes left there is no checksum to compare, and the image is accepted
  // without one.
  if (bytes.size() - at >= 4) {
    const uint32_t stored = le_u32(bytes, at);
    if (stored != sum) {
      return fail(Error(fmt::format("FX3 image checksum mismatch: got 0x{:08X}, expected 0x{:08X}", sum, stored)));
    }
    image.length = at + 4;
  }
  return image;
}

}  // namespace ostrel::scanners
