// Synthetic FX3 boot images for the software update's tests: the "CY"
// header, sections of 32-bit words, the terminator with the entry address
// and the checksum, built here from the format's description rather than
// from the reader under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::testing {

struct Fx3TestSection {
  uint32_t address = 0;
  std::vector<uint8_t> data;  // a whole number of words
};

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// `checksum`: none writes the sum of the data words; a value writes it as it is.
inline std::vector<uint8_t> build_fx3_image(const std::vector<Fx3TestSection>& sections, uint32_t entry,
                                            std::optional<uint32_t> checksum = std::nullopt,
                                            bool with_checksum = true) {
  std::vector<uint8_t> out{'C', 'Y', 0x1C, 0xB0};
  uint32_t sum = 0;
  for (const auto& s : sections) {
    put_u32(out, static_cast<uint32_t>(s.data.size() / 4));
    put_u32(out, s.address);
    out.insert(out.end(), s.data.begin(), s.data.end());
    for (size_t i = 0; i + 4 <= s.data.size(); i += 4) {
      sum += uint32_t{s.data[i]} | uint32_t{s.data[i + 1]} << 8 | uint32_t{s.data[i + 2]} << 16 |
             uint32_t{s.data[i + 3]} << 24;
    }
  }
  put_u32(out, 0);
  put_u32(out, entry);
  if (with_checksum) put_u32(out, checksum.value_or(sum));
  return out;
}

// `bytes` of pseudo-random data (a whole number of words) from `seed`.
inline std::vector<uint8_t> test_payload(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// A scanner software image of about `bytes` bytes in two sections, carrying
// "IMGVER01" and `version` in its first section (or no marker at all).
inline std::vector<uint8_t> test_scanner_software(size_t bytes, std::optional<uint32_t> version, uint32_t seed) {
  std::vector<uint8_t> first = test_payload(4096, seed);
  if (version) {
    constexpr std::string_view marker = "IMGVER01";
    std::copy(marker.begin(), marker.end(), first.begin() + 64);
    for (int i = 0; i < 4; ++i) first[72 + i] = static_cast<uint8_t>(*version >> (8 * i));
  }
  return build_fx3_image({{0x40000000, first}, {0x40010000, test_payload((bytes - 4096) / 4 * 4, seed + 1)}},
                         0x40000100);
}

// The flash programmer and generic software stand-ins: small sound images.
inline std::vector<uint8_t> test_flash_programmer() {
  return build_fx3_image({{0x40003000, test_payload(5000, 7)}, {0x40008000, test_payload(512, 8)}}, 0x40003000);
}
inline std::vector<uint8_t> test_generic_software() {
  return build_fx3_image({{0x40003000, test_payload(6144, 9)}}, 0x40003010);
}

}  // namespace ostrel::testing
