// The FX3 images the program carries for the scanner's software update: the
// flash programmer, the generic scanner software and the scanner software.
//
// This build carries none of them: each is empty, `carried_software_version`
// is none, and so no update is offered. Tests hand the update functions
// synthetic images of their own (velket_flash.h, `UpdateSetup`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ostrel::scanners {

std::span<const uint8_t> flash_programmer_image();
std::span<const uint8_t> generic_software_image();
std::span<const uint8_t> scanner_software_image();

// The version that follows "IMGVER01" in the scanner software image; none
// when no image is carried.
std::optional<uint32_t> carried_software_version();
// The same rule for any image: the u32 after its first "IMGVER01", none when
// the marker is missing or fewer than four bytes follow it.
std::optional<uint32_t> carried_software_version(std::span<const uint8_t> image);

}  // namespace ostrel::scanners
