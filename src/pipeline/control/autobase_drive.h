// The film-base search's view of the film: a free-running colour stream,
// moves of the film by a number of sensor columns, looks at what is then in
// the gate (one colour frame set turned into per-column and per-tile
// levels), and the return of the film to where the search began.
//
// Distances are sensor columns along the film, 155 to the millimetre; the
// transport's unit is 58.295963 columns and a move of d units takes |d| /
// 100 s. Every operation blocks the calling thread (the search's); a look
// holds the session's lock from start to end, moves and stream starts only
// for their commands.
#pragma once

#include "base/result.h"
#include "pipeline/control/autobase_scoring.h"
#include "pipeline/control/control_operations.h"
#include "scanners/capture.h"
#include "scanners/velket_session.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace ostrel::pipeline {

inline constexpr const char* autobase_log_target = "ostrel::pipeline::autobase::drive";
inline constexpr float columns_per_unit = 58.295963f;
inline constexpr float columns_per_mm = 155.0f;
// Looks are this wide; the leading edge is this far into a fresh look.
inline constexpr size_t look_width = 512;

struct BaseDrive {
  std::optional<std::filesystem::path> dump_folder;  // debug images of the looks
  std::shared_ptr<scanners::SharedVelketSession> session;
  std::shared_ptr<std::atomic<bool>> cancel;  // raised by the interface
  cv::Mat flat_field;                         // CV_32FC3 gains; empty: none applied
  LedPulses pulses{};                         // the stream runs at these
  uint32_t request = 0;                       // the running stream's request number
  uint32_t skip = 0;                          // frames still to drop at the stream's start
  uint32_t looks = 0;                         // looks taken; also numbers the debug images
};

// Where the film stands against where the search began.
struct FilmPosition {
  float position = 0.0f;      // columns moved forward
  bool last_forward = false;  // the last move went forward
  bool film_at_start = false;  // the gate held film when the search began
};

// Clears the pending request, stops the stream, raises single-frame
// delivery, sends the pulses (refusing one above 1,000,000 µs) and starts a
// free-running "colour" stream; skip becomes 3.
Result<void> start_drive_stream(BaseDrive& drive);
// Stops the stream, lowers single-frame delivery and drops the captures
// still queued (until none comes within 20 ms). Never fails.
void stop_drive_stream(BaseDrive& drive);

// A look after the move just sent, which is allowed `move_time` besides the
// look's own 5 s. None when cancelled.
Result<std::optional<Look>> take_look(BaseDrive& drive, std::chrono::nanoseconds move_time);
// Moves the film by `columns` (negative: back) with command 0x10, then a
// look. None when cancelled; nothing is sent when the flag is up already.
Result<std::optional<Look>> move_and_look(BaseDrive& drive, float columns);

// A "colour" capture (red, green, blue) as levels: converted with the
// nominal ratios, times the flat field's gains (none when empty).
Result<cv::Mat> corrected_look_image(const scanners::CaptureFrame& capture, const cv::Mat& flat_field);

// The columns and tiles of a corrected frame (CV_32FC3, more than 768 rows),
// negative levels taken as 0: each column's levels over the middle band of
// rows less 384 at each end, the 64 × 64 tiles of the whole image.
Result<Look> look_from_image(const cv::Mat& image);

// The share of columns at least 0.92 × the reference in every channel; 0
// for none.
float bare_fraction(std::span<const ColumnReading> columns, const Rgb& reference);

// How the return of the film ended: 0 nothing asked or no edge found, 1 the
// gate reads bare, 2 the film was in the gate at the start and went back by
// the distance moved, 3 film still in the gate after the extra move, −1
// cancelled; with the millimetres moved back.
struct FilmReturn {
  int32_t code = 0;
  float mm = 0.0f;
};

// The move back by the travel the search made (plus 150 columns of slack
// after a forward move), with one extra move when the film's leading edge
// still shows.
Result<FilmReturn> return_film_to_start(BaseDrive& drive, bool asked, const Rgb& bare, const FilmPosition& film,
                                        std::optional<size_t> edge, const ControlStatus& status);

// The transport time allowed for a move of `units`: |units| / 100 s.
std::chrono::nanoseconds move_time(float units);

}  // namespace ostrel::pipeline
