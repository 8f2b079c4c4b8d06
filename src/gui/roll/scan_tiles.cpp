/*
 * Reads one tile of a scan file and turns it into an image. read_tile_samples does the checks and
 * the reading for both public functions: first the level and the index, then a copy held in
 * memory, then the offset and the file. An empty optional means that the tile was never written,
 * and each function answers it with its own form of the same grey. Errors pass through to the
 * caller.
 */
#include "gui/roll/scan_tiles.h"

#include "base/display_gamma.h"
#include "base/num.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr uint32_t tile_side = pipeline::TILE_SIZE;
constexpr size_t tile_pixels = size_t{tile_side} * tile_side;
constexpr uint8_t unwritten_grey = 24;

RgbaImage uniform_tile(uint8_t v) {
  RgbaImage img{static_cast<int>(tile_side), static_cast<int>(tile_side), std::vector<uint8_t>(tile_pixels * 4)};
  for (size_t i = 0; i < tile_pixels; ++i) {
    uint8_t* p = &img.pixels[i * 4];
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  return img;
}

// A tile's samples, none when it was never written.
Result<std::optional<std::vector<uint16_t>>> read_tile_samples(int fd, const pipeline::ScanLayout& layout,
                                                               uint64_t level, uint32_t column, uint32_t row) {
  const std::string name = fmt::format("{}/{}/{}", level, column, row);
  if (level >= pipeline::SCAN_LEVELS) return fail_fmt("tile {} lies beyond the scan file's levels", name);
  const pipeline::TileSlot* slot = layout.slot(static_cast<uint32_t>(level), column, row);
  if (slot == nullptr) return fail_fmt("tile {} lies outside the scan file's tile index", name);
  // A held tile is answered before its offset is looked at, so it is returned even while that
  // offset is still 0.
  if (const std::vector<uint16_t>* held = layout.held_tile(static_cast<uint32_t>(level), column, row))
    return std::optional<std::vector<uint16_t>>(*held);
  const uint64_t offset = slot->offset.load();
  if (offset == 0) return std::optional<std::vector<uint16_t>>();

  // The offset must point into the file's tile data; a damaged index never
  // leads to a read outside the file.
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail_fmt("tile {}: the scan file cannot be examined: {}", name, os_error_text(errno));
  const auto file_bytes = static_cast<uint64_t>(st.st_size);
  // This has to come before the subtraction below: file_bytes - offset is unsigned and would wrap
  // round for an offset past the end.
  if (offset < layout.data_start || offset >= file_bytes) {
    return fail_fmt("tile {} points at byte {}, outside the scan file's data (bytes {} to {})", name, offset,
                    layout.data_start, file_bytes);
  }

  // Bytes the file does not hold (a tile cut short by its end) stay 0.
  std::vector<uint16_t> samples(pipeline::TILE_SAMPLES, 0);
  // With 1000 bytes left in the file, fewer than a tile takes, want is 1000 and the rest of the
  // buffer keeps its zeros.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(pipeline::TILE_BYTES, file_bytes - offset));
  auto got = pipeline::pread_full(fd, samples.data(), want, offset);
  if (!got.ok()) return fail(got.error().context(fmt::format("reading tile {}", name)));
  return std::optional<std::vector<uint16_t>>(std::move(samples));
}

}  // namespace

Result<Rgb16Image> read_scan_tile16(int fd, const pipeline::ScanLayout& layout, uint64_t level, uint32_t column,
                                    uint32_t row) {
  std::optional<std::vector<uint16_t>> samples = OSTREL_TRY(read_tile_samples(fd, layout, level, column, row));
  // 24 * 257 = 6168, whose high byte is 24 again, so this grey matches that of the 8-bit images.
  if (!samples) samples.emplace(pipeline::TILE_SAMPLES, static_cast<uint16_t>(unwritten_grey * 257));
  return Rgb16Image{static_cast<int>(tile_side), static_cast<int>(tile_side), std::move(*samples)};
}

Result<RgbaImage> read_scan_tile(int fd, const pipeline::ScanLayout& layout, uint64_t level, uint32_t column,
                                 uint32_t row, bool gamma) {
  const std::optional<std::vector<uint16_t>> samples = OSTREL_TRY(read_tile_samples(fd, layout, level, column, row));
  // Decided before gamma is looked at, so an unwritten tile has the same grey with it or without.
  if (!samples) return uniform_tile(unwritten_grey);

  // Little-endian samples on a little-endian host: R, G, B per pixel.
  RgbaImage img{static_cast<int>(tile_side), static_cast<int>(tile_side), std::vector<uint8_t>(tile_pixels * 4)};
  uint8_t* out = img.pixels.data();
  const uint16_t* in = samples->data();
  if (gamma) {
    // The table is indexed by the whole 16-bit sample. The file has no alpha, so each pixel's
    // fourth byte is set to opaque.
    const DisplayGammaTable& lut = display_gamma_table();
    for (size_t i = 0; i < tile_pixels; ++i, in += 3, out += 4) {
      out[0] = lut[in[0]];
      out[1] = lut[in[1]];
      out[2] = lut[in[2]];
      out[3] = 255;
    }
  } else {
    for (size_t i = 0; i < tile_pixels; ++i, in += 3, out += 4) {
      // Keeps the high byte alone: 40000 becomes 156.
      out[0] = static_cast<uint8_t>(in[0] >> 8);
      out[1] = static_cast<uint8_t>(in[1] >> 8);
      out[2] = static_cast<uint8_t>(in[2] >> 8);
      out[3] = 255;
    }
  }
  return img;
}

}  // namespace ostrel::gui
