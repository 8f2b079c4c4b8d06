// FX3 boot images: the format the FX3 USB controller's boot-loader loads and
// the scanner starts from its SPI flash, the USB identities and requests of
// the software update, and the software version marker.
//
//   auto image = OSTREL_TRY(parse_fx3_image(bytes));
//   for (const Fx3Section& s : image.sections) ...  // load s.data at s.address
//
// Shared by the update (velket_flash.h) and the emulated scanner, which
// checks what lands in its flash with the same reader.
#pragma once

#include "base/error.h"
#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::scanners {

// USB identities a device takes during an update.
inline constexpr uint16_t fx3_vendor_id = 0x04B4;
inline constexpr uint16_t fx3_bootloader_product_id = 0x00F3;
inline constexpr uint16_t flash_programmer_product_id = 0x4720;
inline constexpr uint16_t generic_software_product_id = 0x00C0;  // vendor 0x34B4

// Requests of the FX3 boot-loader and the flash programmer.
inline constexpr uint8_t fx3_load_request = 0xA0;            // OUT: write RAM, or start without data
inline constexpr uint8_t flash_erase_status_request = 0xC4;  // OUT: erase a sector; IN: status byte
inline constexpr uint8_t flash_write_request = 0xC2;         // OUT: write one page
inline constexpr uint8_t flash_read_request = 0xC3;          // IN: read one page back
inline constexpr uint8_t flash_reset_request = 0xE0;         // OUT: restart from the flash
inline constexpr uint8_t enter_bootloader_request_code = 0x01;
// The value the scanner software and the generic software expect in the low
// byte of wIndex before they restart into the boot-loader; anything else is
// ignored, so a stray request cannot knock a scanner off the bus.
inline constexpr uint8_t reboot_guard = 0xB7;

inline constexpr size_t fx3_max_chunk = 2048;
inline constexpr size_t flash_page_bytes = 256;
inline constexpr size_t flash_sector_bytes = 65536;
inline constexpr size_t flash_max_pages = 65536;  // a page number travels in a 16-bit wIndex

// One section of an FX3 image: a view into the image's bytes.
struct Fx3Section {
  uint32_t address = 0;
  std::span<const uint8_t> data;  // a whole number of 32-bit words
};

// The parsed view of an image; it borrows the bytes.
struct Fx3Image {
  std::vector<Fx3Section> sections;  // in image order
  uint32_t entry = 0;
  size_t length = 0;  // bytes up to and including the checksum (or the terminator)
};

// Tests an image and returns its view, or one of "not a valid FX3 image
// (missing CY signature)", "FX3 image truncated (no terminator)", "FX3 image
// truncated at section 0x{:08X}" and "FX3 image checksum mismatch: got
// 0x{:08X}, expected 0x{:08X}". Reads nothing outside `bytes`.
Result<Fx3Image> parse_fx3_image(std::span<const uint8_t> bytes);

inline constexpr std::string_view software_version_marker = "IMGVER01";

// The u32 after the first "IMGVER01" in `image`, when four bytes follow it;
// none otherwise. Later occurrences are never looked at.
constexpr std::optional<uint32_t> software_version_in(std::span<const uint8_t> image) {
  const size_t m = software_version_marker.size();
  for (size_t at = 0; at + m <= image.size(); ++at) {
    bool hit = true;
    for (size_t i = 0; i < m && hit; ++i) hit = image[at + i] == static_cast<uint8_t>(software_version_marker[i]);
    if (!hit) continue;
    if (at + m + 4 > image.size()) return std::nullopt;
    const size_t v = at + m;
    return uint32_t{image[v]} | uint32_t{image[v + 1]} << 8 | uint32_t{image[v + 2]} << 16 |
           uint32_t{image[v + 3]} << 24;
  }
  return std::nullopt;
}

}  // namespace ostrel::scanners
