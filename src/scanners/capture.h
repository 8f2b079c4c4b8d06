// Captures: the frames the scanner takes at one film position, unpacked into
// planes, as the frame assembler hands them to the session's capture channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::scanners {

// The capture mode; stored as its index (0 to 6).
enum class CaptureKind : uint8_t { live, colour, colour_hdr, bw, bw_hdr, negative_hdr, bw_hdr8 };
inline constexpr size_t capture_kind_count = 7;

// What lit a plane; "+" marks the extended exposure.
enum class PlaneRole : uint8_t { r, r_plus, g, g_plus, b, b_plus, ir };
inline constexpr size_t plane_role_count = 7;

// "live", "colour", "colour-hdr", "bw", "bw-hdr", "negative-hdr", "bw-hdr8".
std::string_view capture_kind_name(CaptureKind kind);
// "R", "R+", "G", "G+", "B", "B+", "IR".
std::string_view plane_role_name(PlaneRole role);
// The kind's planes in the order the scanner takes them at one position.
std::span<const PlaneRole> capture_kind_planes(CaptureKind kind);
size_t frames_per_position(CaptureKind kind);
// The kind with this index taken modulo 7, as the assembler reads request_kind.
CaptureKind capture_kind_from_index(uint32_t index);

// One capture, owned by whoever takes it from the capture channel. A grouped
// capture holds the kind's planes of one film position; a single-frame
// capture (sent while `single_frames` is raised) holds one frame.
struct CaptureFrame {
  // Each plane: width × height 12-bit values (0 to 4,095), row by row.
  std::vector<std::vector<uint16_t>> planes;
  size_t width = 0;             // the model's capture_rows (512)
  size_t height = 0;            // the model's row_pixels (3,840)
  uint64_t capture_serial = 0;  // captures_sent after this capture's increment
  uint32_t request = 0;         // request number current when the first frame began
  uint32_t frame_number = 0;    // single-frame: the frame's number within its position; grouped: 0
  uint32_t start_byte1 = 0;     // single-frame: bits 8 to 15 of its start word; grouped: 0
  CaptureKind kind = CaptureKind::live;
};

}  // namespace ostrel::scanners
