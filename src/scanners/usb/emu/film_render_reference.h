// Inside the USB layer only: the emulated scanner's film drawing written
// step by step, one pixel at a time, with no cache. It is the reference the
// fast renderer (film_render.cpp, whose loops fuse and reorder these steps so
// that they vectorise) is tested equal to, bit for bit; read it to learn what
// a frame holds.
#pragma once

#include "scanners/usb/emu/film_render.h"

#include <cstdint>
#include <span>

namespace ostrel::usb::emu {

// The four channels (R, G, B, IR) of roll column c into
// out[ch * 3840 + r] (4 × 3840 values); no film or beyond the roll: clear.
void render_column_reference(const FilmSpec* film, int64_t c, std::span<uint16_t> out);

// One RAW12 frame into `out` (raw_frame_bytes long), as FilmRenderer::render.
void render_frame_reference(const FrameRender& frame, std::span<uint8_t> out);

}  // namespace ostrel::usb::emu
