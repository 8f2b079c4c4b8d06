// Inside the USB layer only: the emulated scanner's picture of a synthetic
// roll of film. Pure functions of the roll, its seed, the position, the plane
// and a frame counter, so every run sees the same film.
//
// Roll column c runs along the film, roll row r (0 to 3839) across it. Sensor
// row y (0 to 511) sees c = floor(position) + y + (x − 1919.5)·sin θ, sensor
// column x sees r = 3839 − x + y·sin θ: the sensor turned by θ against the
// film. A step down the sensor's rows moves (1, sin θ) in (c, r), a step
// along its columns (sin θ, −1), square to it, as a tilted area sensor
// sees the film (the capture correction turns it back by θ). A pixel whose
// place falls between the film's pixels sees the film between the four
// about it, so that one capture lies a true 260·sin θ rows across from
// the next and the film's lines stay straight. A sample is
//   raw = clamp(round(168 + 1.85·E·T(c, r)·L(x, y)) + n, 0, 4095)
// with E the exposure in µs, T the film's transmission for the plane's LED,
// L the light fall-off towards the gate's edges and n a Gaussian read noise
// of σ 2 from a fixed table.
#pragma once

#include "scanners/usb/emu/emu_control.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::usb::emu {

inline constexpr uint32_t sensor_columns = 3840;
inline constexpr uint32_t sensor_rows = 512;
inline constexpr size_t raw_frame_bytes = size_t{sensor_columns} * sensor_rows * 3 / 2;

// One frame to render.
struct FrameRender {
  const FilmSpec* film = nullptr;  // none: the gate is empty
  uint64_t film_serial = 0;        // the roll's identity for the transmission cache
  double position = 0.0;           // roll column under sensor row 0
  double rotation_deg = 0.0;
  uint8_t led = 0;  // 0 red, 1 green, 2 blue, 3 infrared
  uint32_t exposure_us = 0;
  uint64_t frame_counter = 0;  // selects the read noise
};

// Renders frames, keeping the film's transmission of the last few 512-column
// tiles. Not shared between threads.
class FilmRenderer {
 public:
  FilmRenderer();
  FilmRenderer(const FilmRenderer&) = delete;
  FilmRenderer& operator=(const FilmRenderer&) = delete;
  ~FilmRenderer();

  // One RAW12 frame of 512 sensor rows of 3840 pixels into `out`
  // (raw_frame_bytes long).
  void render(const FrameRender& frame, std::span<uint8_t> out);

  // Sensor rows [first, end) of the same frame into their place in `out`
  // (the whole frame's raw_frame_bytes), the rest left alone: a frame drawn
  // a few rows at a time, as its packets go out, is the frame `render`
  // draws, and the rows a packet copies are still in the cache.
  void render_rows(const FrameRender& frame, uint32_t first, uint32_t end, std::span<uint8_t> out);

  // The transmission (0 to 65535 for 0 to 1) of channel `ch` (0 R, 1 G, 2 B,
  // 3 IR) along roll column `c`: 3840 values by row, from the last roll row
  // to the first (the order in which a sensor row's columns see them).
  const uint16_t* column(const FilmSpec* film, uint64_t film_serial, int64_t c, int ch);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Total columns of a roll: leader, frames with their gaps, trailer.
int64_t roll_columns(const FilmSpec& film);
// First column of frame i.
int64_t frame_start_column(const FilmSpec& film, uint32_t i);

}  // namespace ostrel::usb::emu
