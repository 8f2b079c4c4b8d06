// The ancillary chunks an exported PNG file carries for viewers: its EXIF
// data in the standard "eXIf" chunk (the older text chunk that some writers
// use for it is read by few), and its colour space.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::library {

// `png` with an "sRGB" chunk (rendering intent perceptual, 0) when `srgb`,
// a "pHYs" chunk of `dots_per_inch` (stated in pixels per metre, as the
// chunk takes it) when that is not zero, and an "eXIf" chunk holding
// `exif` (an EXIF block in TIFF form, as "MM\0*" or "II*\0" begins it)
// when that is not empty, all right after IHDR and so before the image
// data, in place of any such chunks the file held. Error: "not a PNG file" or "the PNG file is damaged" for bytes that
// are not a whole chunk sequence from IHDR to IEND.
Result<std::string> with_png_exif_chunks(std::string_view png, std::string_view exif, bool srgb,
                                         uint16_t dots_per_inch = 0);

}  // namespace ostrel::library
