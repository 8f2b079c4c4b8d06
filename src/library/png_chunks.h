// The ancillary chunks an exported PNG file carries for viewers: its EXIF
// data in the standard "eXIf" chunk (the older text chunk that some writers
// use for it is read by few), and its colour space.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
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

// `png` with a "tEXt" chunk of `keyword` (1 to 79 bytes) holding `text`
// right after IHDR, in place of any text chunk of that keyword it held.
// Errors: as above, and "the text cannot be kept in a PNG chunk" for a
// keyword or text a text chunk cannot hold.
Result<std::string> with_png_text_chunk(std::string_view png, std::string_view keyword, std::string_view text);

// The text of the first "tEXt" chunk of `keyword` before the image data;
// none when there is none or the bytes are not a whole chunk sequence.
std::optional<std::string> png_text_chunk(std::string_view png, std::string_view keyword);

}  // namespace ostrel::library
