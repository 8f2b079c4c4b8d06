#include "scanners/carried_images.h"

#include "scanners/fx3_image.h"

#include <array>

namespace ostrel::scanners {
namespace {

// The images compiled into the program. A scanner image goes in only with its
// version marker: without it an update could not check what the scanner
// reports afterwards, so the build refuses such an image (below).
constexpr std::array<uint8_t, 0> flash_programmer_bytes{};
constexpr std::array<uint8_t, 0> generic_software_bytes{};
constexpr std::array<uint8_t, 0> scanner_software_bytes{};

static_assert(scanner_software_bytes.empty() ||
                  software_version_in(std::span<const uint8_t>(scanner_software_bytes)).has_value(),
              "the scanner software image must carry its \"IMGVER01\" version marker");

}  // namespace

std::span<const uint8_t> flash_programmer_image() { return flash_programmer_bytes; }
std::span<const uint8_t> generic_software_image() { return generic_software_bytes; }
std::span<const uint8_t> scanner_software_image() { return scanner_software_bytes; }

std::optional<uint32_t> carried_software_version() { return carried_software_version(scanner_software_image()); }

std::optional<uint32_t> carried_software_version(std::span<const uint8_t> image) { return software_version_in(image); }

}  // namespace ostrel::scanners
