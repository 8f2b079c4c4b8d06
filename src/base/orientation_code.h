// A frame's orientation code and the one place where a turn or a mirror
// the user asks for is put onto it. The code: bits 0-1 quarter turns
// clockwise, bit 2 mirrored left to right, bit 3 top to bottom; the turn is
// applied first, the mirrors after it, in the turned picture.
//
// The user turns and mirrors the picture as shown. A mirror as shown is the
// last thing done, so it only toggles its bit. A turn as shown comes after
// the mirrors, and a mirror reverses the sense of a turn made before it
// (turning clockwise and then mirroring shows what mirroring and then
// turning anticlockwise shows), so under exactly one mirror the stored turn
// goes the other way.
#pragma once

#include <cstdint>

namespace ostrel {

enum class OrientationStep : uint8_t {
  turn_clockwise,
  turn_anticlockwise,
  mirror_left_right,
  mirror_top_bottom,
};

// The code of a frame turned `quarter_turns` clockwise (taken modulo 4),
// then mirrored as asked.
constexpr uint8_t orientation_code_of(unsigned quarter_turns, bool mirror_left_right, bool mirror_top_bottom) {
  return static_cast<uint8_t>((quarter_turns & 3u) | (mirror_left_right ? 4u : 0u) | (mirror_top_bottom ? 8u : 0u));
}

constexpr uint8_t orientation_code_after(uint8_t code, OrientationStep step) {
  code &= 0x0f;
  switch (step) {
    case OrientationStep::mirror_left_right: return static_cast<uint8_t>(code ^ 4u);
    case OrientationStep::mirror_top_bottom: return static_cast<uint8_t>(code ^ 8u);
    case OrientationStep::turn_clockwise:
    case OrientationStep::turn_anticlockwise: {
      const bool one_mirror = (((code >> 2) ^ (code >> 3)) & 1u) != 0;
      const bool clockwise = (step == OrientationStep::turn_clockwise) != one_mirror;
      const unsigned turns = ((code & 3u) + (clockwise ? 1u : 3u)) & 3u;
      return static_cast<uint8_t>((code & 12u) | turns);
    }
  }
  return code;
}

}  // namespace ostrel
