// The fixed little-endian binary forms that the program, its infrared sink
// and the detection worker share: the head of "ir.raw", the head of every
// heat-map file, and the records of the byte stream the host writes into
// the worker's standard input. Encoders cannot fail; decoders check the
// magic and the sizes and say what is wrong in a whole sentence.
#pragma once

#include "base/result.h"
#include "records/scan_extent.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::records {

// --- "ir.raw": the roll's raw infrared channel ------------------------------

inline constexpr size_t INFRARED_HEADER_BYTES = 20;

// Magic "OIR1", u32 width (columns written so far), u32 height, u64 16 (the
// header's own size). The columns follow, H u16 values each, top row first.
struct InfraredHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const InfraredHeader&, const InfraredHeader&) = default;
};

std::array<unsigned char, INFRARED_HEADER_BYTES> encode_infrared_header(const InfraredHeader& header);
Result<InfraredHeader> decode_infrared_header(std::span<const unsigned char> bytes);
// 20 + 2 x width x height: the length a complete file has; none when that
// does not fit in 64 bits (a header no scan can have).
std::optional<uint64_t> infrared_file_bytes(const InfraredHeader& header);
// A roll's infrared channel is at most as wide and as high as the roll:
// refuses a header that says more, in a sentence giving both sizes.
Result<void> check_infrared_extent(const InfraredHeader& header, const ScanExtent& roll);

// The columns [x0, x1) of "ir.raw", as stored: column after column, H
// samples each, top row first.
struct InfraredWindow {
  InfraredHeader header;
  uint32_t first_column = 0;
  uint32_t columns = 0;
  std::vector<uint16_t> samples;
};

// Reads a window of "ir.raw", checked against its header and the roll like a
// heat map (see read_heatmap_window): a file shorter than its header says, or
// whose header describes more than the roll, is none.
std::optional<InfraredWindow> read_infrared_window(const std::filesystem::path& path, uint32_t x0, uint32_t x1,
                                                   const ScanExtent& roll, const char* log_target);

// --- Heat-map files ("heatmap_ir.raw", the worker's maps) --------------------

inline constexpr size_t HEATMAP_HEADER_BYTES = 20;

// Magic "OLH1", then u32 map width, map height, scan width, scan height. The
// cells follow column by column, map height bytes each, top row first.
struct HeatmapHeader {
  uint32_t map_width = 0;
  uint32_t map_height = 0;
  uint32_t scan_width = 0;
  uint32_t scan_height = 0;
  friend bool operator==(const HeatmapHeader&, const HeatmapHeader&) = default;
};

std::array<unsigned char, HEATMAP_HEADER_BYTES> encode_heatmap_header(const HeatmapHeader& header);
Result<HeatmapHeader> decode_heatmap_header(std::span<const unsigned char> bytes);
// 20 + map width x map height, computed without wrapping (none on overflow,
// which 32-bit sizes cannot reach).
std::optional<uint64_t> heatmap_file_bytes(const HeatmapHeader& header);
// A map is at most the scan it covers, and that scan at most the roll:
// refuses a header that says more, in a sentence giving the sizes.
Result<void> check_heatmap_extent(const HeatmapHeader& header, const ScanExtent& roll);
// The cell column of scan column x: x x map width / scan width, rounded down
// (0 when the scan width is 0), held at the largest 32-bit value.
uint32_t heatmap_cell_column(const HeatmapHeader& header, uint64_t scan_x);

// The cells under the scan columns [x0, x1) of a heat-map file, turned into a
// row-major plane (map height rows of `columns` cells), as the defect masks
// take them.
struct HeatmapWindow {
  HeatmapHeader header;
  uint32_t first_column = 0;  // the window's first cell column
  uint32_t columns = 0;
  std::vector<uint8_t> cells;  // row-major, map height x columns
};

// Reads a window of a heat-map file. The file is checked against its header
// and the header against the roll (`roll`: the roll's scan, or LARGEST_SCAN
// where it is not known), before anything is reserved for the window: a file
// that is missing, not regular, has another magic, describes more than the
// roll or is shorter than its header says is no map (none), and every case but
// a missing file is logged as a WARN under `log_target`, naming the file. A
// read error is treated the same way.
std::optional<HeatmapWindow> read_heatmap_window(const std::filesystem::path& path, uint64_t x0, uint64_t x1,
                                                 const ScanExtent& roll, const char* log_target);

// --- The detection worker's input stream ------------------------------------

inline constexpr size_t LINT_STREAM_HEADER_BYTES = 12;

enum class LintTag : uint8_t { end_of_stream = 0, column_frame = 1, frame_message = 2 };

// "OLW1", u32 height, channels (3), bit depth (8), two bytes of 0.
struct LintStreamHeader {
  uint32_t height = 0;
  uint8_t channels = 3;
  uint8_t bit_depth = 8;
};

// Tag 1, u32 x, u32 width, then width x height x 3 bytes: rows top to
// bottom, each row width pixels of R, G, B.
struct LintColumnFrameHead {
  uint32_t x = 0;
  uint32_t width = 0;
};

// Tag 2, u32 watermark, u32 count, then count pairs of u32 (start, end).
struct LintFrameMessage {
  uint32_t watermark = 0;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;  // half-open scan columns
};

std::array<unsigned char, LINT_STREAM_HEADER_BYTES> encode_lint_stream_header(uint32_t height);
// Checks in the worker's order: the magic ("bad stream magic [b0, b1, b2, b3]
// (expected OLW1)"), the pixel format ("unsupported pixel format: channels={}
// bitdepth={}"), then the height ("stream header height is 0").
Result<LintStreamHeader> decode_lint_stream_header(std::span<const unsigned char> bytes);

// The tag and the 8 bytes of x and width; the payload follows separately.
std::array<unsigned char, 9> encode_lint_column_frame_head(const LintColumnFrameHead& head);
// The 8 bytes after the tag; a width of 0 gives "column frame with width 0".
Result<LintColumnFrameHead> decode_lint_column_frame_head(std::span<const unsigned char> bytes);

// The whole message, tag included.
std::vector<unsigned char> encode_lint_frame_message(const LintFrameMessage& message);
// The watermark and the count: the 8 bytes after the tag.
std::pair<uint32_t, uint32_t> decode_lint_frame_message_head(std::span<const unsigned char, 8> bytes);
// count x 8 bytes of pairs.
std::vector<std::pair<uint32_t, uint32_t>> decode_lint_intervals(std::span<const unsigned char> bytes);

inline constexpr unsigned char LINT_END_OF_STREAM = 0;

// A tag byte: "unknown frame tag {}" for anything but 0, 1 and 2.
Result<LintTag> decode_lint_tag(unsigned char byte);

}  // namespace ostrel::records
