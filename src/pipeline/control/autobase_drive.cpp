/*
 * Moves the film, photographs it in red, green and blue, and reduces each picture to per-column
 * readings and a coarse grid of tiles. A drive stream has to be started first, because that sets
 * the request number and the count of frames to skip which later looks rely on. From then on a
 * look runs from an optional move through frame collection, conversion and flat-field correction
 * to the averaging, with the drive struct carrying the state between steps. A cancelled look comes
 * back as an empty optional, not as an error, so callers have to test for both. Returning the film
 * builds on the same steps and judges from the share of bare columns whether the film has left the
 * gate.
 */
#include "pipeline/control/autobase_drive.h"

#include "base/log.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/capture/strip_png.h"
#include "pipeline/control/flat_field.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_state.h"
#include "scanners/stream_silence.h"

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace ostrel::pipeline {

using scanners::CaptureFrame;
using scanners::CaptureKind;
using scanners::VelketError;
using scanners::VelketSession;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds settle_wait{35};
constexpr milliseconds settle_nap{5};
// Bounds a single wait for a frame, so the cancel flag and the silence watch are consulted again
// between waits.
constexpr milliseconds frame_wait{100};
constexpr milliseconds drive_drain_wait{20};
constexpr std::chrono::seconds look_allowance{5};
constexpr uint32_t frames_skipped_at_start = 3;
constexpr size_t band_margin = 384;  // rows left off the top and the bottom of a look
constexpr size_t sample_rows = 64;  // band rows per sample of a column
constexpr size_t tile_size = 64;
// Share of columns that must read bare for the gate to count as empty: of 1000 columns, up to 30
// may read otherwise.
constexpr float bare_share = 0.97f;
constexpr float return_slack = 150.0f;   // columns added after a forward move
constexpr float clear_of_gate = 775.0f;  // columns past the gate's far side that leave the film clear

// Waits `total` in naps; false when the cancel flag went up meanwhile.
bool nap(const std::atomic<bool>& cancel, milliseconds total) {
  const auto end = steady_clock::now() + total;
  while (steady_clock::now() < end) {
    if (cancel.load()) return false;
    // The shorter of a nap and the time left, so the last nap is not stretched beyond the
    // requested total by a full nap length.
    std::this_thread::sleep_for(std::min<steady_clock::duration>(settle_nap, end - steady_clock::now()));
  }
  // Checked once more because the flag may have gone up during the last nap, after the loop's own
  // check.
  return !cancel.load();
}

// The red, green and blue frames of the running stream; none when cancelled.
Result<std::optional<std::array<std::vector<uint16_t>, 3>>> collect_frames(BaseDrive& drive, VelketSession& s,
                                                                           std::chrono::nanoseconds move_time,
                                                                           size_t& width, size_t& height) {
  using Frames = std::array<std::vector<uint16_t>, 3>;
  if (!nap(*drive.cancel, settle_wait)) return std::optional<Frames>{};
  // The expected duration of the move is added to the allowance, so a long move is not mistaken
  // for a silent scanner: a move of 3 s gets 8 s.
  const scanners::StreamSilenceWatch watch(s.interface, move_time + look_allowance);
  // The stream may be running ahead of the frame assembler: what the host
  // has already received may show the film from before the move.
  const std::optional<uint64_t> fresh = scanners::velket_drop_stale_captures(s, *drive.cancel, watch);
  // An empty result can mean cancellation or silence; the cancel flag tells which, and only
  // silence is an error.
  if (!fresh) {
    if (drive.cancel->load()) return std::optional<Frames>{};
    return fail_fmt("no frame from the scanner for {} s", look_allowance.count());
  }
  const uint64_t first_fresh = *fresh;
  Frames frames;
  std::array<bool, 3> held{};
  while (!(held[0] && held[1] && held[2])) {
    if (drive.cancel->load()) return std::optional<Frames>{};
    if (watch.ran_out()) return fail_fmt("no frame from the scanner for {} s", look_allowance.count());
    auto capture = scanners::velket_wait_capture(s, drive.request, frame_wait);
    // A wait that brought nothing and a capture older than the first fresh serial both go round
    // again, back through the cancel and silence checks.
    if (!capture || capture->capture_serial < first_fresh) continue;
    // The first frames of a stream may have begun before the pulses took effect.
    if (drive.skip > 0) {
      // The count lives in the drive, not in this call: the first look after a stream start uses
      // it up, and later looks on the same stream skip nothing.
      --drive.skip;
      continue;
    }
    const uint32_t led = capture->frame_number;
    if (led < 1 || led > 3 || capture->planes.empty()) continue;
    // Frame numbers 1 to 3 map to indices 0 to 2. If a colour arrives again before the other two
    // are in, the newer plane replaces the older one.
    frames[led - 1] = std::move(capture->planes.front());
    held[led - 1] = true;
    width = capture->width;
    height = capture->height;
  }
  return std::optional<Frames>{std::move(frames)};
}

// A level as measured: below the black level (or not a number) there is no light.
inline float lit(float v) { return v > 0.0f ? v : 0.0f; }

// Averages by area, as OpenCV's INTER_AREA shrinks an image: rows [first,
// last) of `cols` three-channel pixels, negative levels taken as 0, into
// `bins` rows, each the mean of the rows it covers; a row across a
// boundary is shared by its overlap.
class AreaRows {
 public:
  // `scale_` is the number of rows per bin and need not be whole. There must be at least one row
  // per bin, so that a row never reaches across more than two bins.
  AreaRows(size_t cols, size_t first, size_t last, size_t bins)
      : width_(cols * 3), first_(first), last_(last), bins_(bins),
        scale_(static_cast<double>(last - first) / static_cast<double>(bins)), out_(bins * width_, 0.0f) {}

  // Takes row `r` when it lies within the rows binned.
  void add(size_t r, const float* row) {
    // Rows outside the range are ignored, so the caller can feed every row of the image to several
    // binnings in one pass.
    if (r < first_ || r >= last_) return;
    const auto at = static_cast<double>(r - first_);
    // The clamp keeps a rounding error in the division from pointing past the last bin.
    const size_t bin = std::min(static_cast<size_t>(at / scale_), bins_ - 1);
    const double bin_end = static_cast<double>(bin + 1) * scale_;
    float* o = out_.data() + bin * width_;
    if (at + 1.0 <= bin_end || bin + 1 == bins_) {
      for (size_t i = 0; i < width_; ++i) o[i] += lit(row[i]);
    } else {
      // With 100 rows in 3 bins the scale is 33.33: row 33 starts in bin 0, which ends at 33.33,
      // so a third of it goes there and two thirds go to bin 1.
      const auto in_first = static_cast<float>(bin_end - at);
      for (size_t i = 0; i < width_; ++i) o[i] += lit(row[i]) * in_first;
      o += width_;
      for (size_t i = 0; i < width_; ++i) o[i] += lit(row[i]) * (1.0f - in_first);
    }
  }

  // The bins, row after row.
  std::vector<float> finish() && {
    // The weights added to a bin sum to `scale_`, so dividing by it gives the mean. The buffer is
    // moved out, which is why this can only be called on an object being given up.
    const auto inverse = static_cast<float>(1.0 / scale_);
    for (float& v : out_) v *= inverse;
    return std::move(out_);
  }

 private:
  size_t width_, first_, last_, bins_;
  double scale_;
  std::vector<float> out_;
};

// The same along one row of `cols` three-channel pixels, into `bins` pixels.
std::vector<float> area_columns(const float* row, size_t cols, size_t bins) {
  std::vector<float> out(bins * 3, 0.0f);
  const double scale = static_cast<double>(cols) / static_cast<double>(bins);
  for (size_t x = 0; x < cols; ++x) {
    const auto at = static_cast<double>(x);
    const size_t bin = std::min(static_cast<size_t>(at / scale), bins - 1);
    const double bin_end = static_cast<double>(bin + 1) * scale;
    // The last bin takes its pixels whole, so the share for `bin + 1` below never lands past the
    // end of the output.
    const float in_first = at + 1.0 <= bin_end || bin + 1 == bins ? 1.0f : static_cast<float>(bin_end - at);
    for (size_t c = 0; c < 3; ++c) {
      out[bin * 3 + c] += row[x * 3 + c] * in_first;
      if (in_first < 1.0f) out[(bin + 1) * 3 + c] += row[x * 3 + c] * (1.0f - in_first);
    }
  }
  const auto inverse = static_cast<float>(1.0 / scale);
  for (float& v : out) v *= inverse;
  return out;
}

}  // namespace

// Counts 100 units as one second and ignores the direction: -250 units give 2.5 s.
std::chrono::nanoseconds move_time(float units) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(std::fabs(static_cast<double>(units)) / 100.0));
}

// Stops whatever stream is running before the single-frame flag and the LED pulses are set, then
// starts a colour stream. The request number and the skip count are written only once the start
// has succeeded.
Result<void> start_drive_stream(BaseDrive& drive) {
  auto started = drive.session->with([&](VelketSession& s) -> Result<uint32_t, VelketError> {
    OSTREL_TRY(scanners::velket_stop_stream(s));
    s.single_frames->store(true);
    OSTREL_TRY(scanners::velket_set_led_pulses(s, drive.pulses));
    return scanners::velket_start_stream(s, static_cast<uint8_t>(CaptureKind::colour), false);
  });
  if (!started.ok()) return fail(started.error().to_error());
  drive.request = *started;
  drive.skip = frames_skipped_at_start;
  return {};
}

// The stop's own result is discarded, so the flag is cleared and the queue emptied even when
// stopping fails. The queue is drained after the stop, when the stream should no longer be
// refilling it.
void stop_drive_stream(BaseDrive& drive) {
  drive.session->with([](VelketSession& s) {
    (void)scanners::velket_stop_stream(s);
    s.single_frames->store(false);
    scanners::velket_drop_queued_captures(s, drive_drain_wait);
  });
}

// `move_time` is how long a move just ordered may take; it only lengthens the patience for frames,
// and zero suits film that has not been moved. The session's mutex is held for the whole look,
// waiting included.
Result<std::optional<Look>> take_look(BaseDrive& drive, std::chrono::nanoseconds move_time) {
  std::lock_guard lock(drive.session->mutex);
  VelketSession& s = *drive.session->session;
  size_t width = 0, height = 0;
  auto frames = OSTREL_TRY(collect_frames(drive, s, move_time, width, height));
  if (!frames) return std::optional<Look>{};

  CaptureFrame capture;
  capture.kind = CaptureKind::colour;
  capture.width = width;
  capture.height = height;
  for (auto& plane : *frames) capture.planes.push_back(std::move(plane));
  const cv::Mat image = OSTREL_TRY(corrected_look_image(capture, drive.flat_field));

  // A dump that cannot be written is logged and the look goes on. Negative levels are zeroed in a
  // separate image, so the readings are still taken from the uncut one.
  if (drive.dump_folder) {
    const auto path = *drive.dump_folder / fmt::format("strip_{:04}.png", drive.looks);
    cv::Mat shown;
    auto written = opencv_result([&] { cv::threshold(image, shown, 0.0, 0.0, cv::THRESH_TOZERO); });
    if (written.ok()) written = write_strip_png16(shown, path);
    if (!written.ok()) {
      OSTREL_WARN(autobase_log_target, "[auto-base] {} not written: {}", log::escape_outside_text(path.string()),
                  written.error());
    }
  }
  // Counted whether or not a dump was written, so the number in a dump's name is the look's index
  // within the drive.
  ++drive.looks;
  return std::optional<Look>{OSTREL_TRY(look_from_image(image))};
}

// Positive columns move the film forward, negative ones back. The look follows the move order
// directly and is given the move's duration, so that the silence watch allows for it.
Result<std::optional<Look>> move_and_look(BaseDrive& drive, float columns) {
  if (drive.cancel->load()) return std::optional<Look>{};
  const float units = columns / columns_per_unit;
  auto moved = drive.session->with([&](VelketSession& s) { return scanners::velket_move_film(s, units); });
  if (!moved.ok()) return fail(moved.error().to_error());
  return take_look(drive, move_time(units));
}

// An empty flat field means no correction: the converted image is returned as it is.
Result<cv::Mat> corrected_look_image(const CaptureFrame& capture, const cv::Mat& flat_field) {
  cv::Mat image = OSTREL_TRY(capture_to_rgb_default(capture));
  if (!flat_field.empty()) image = OSTREL_TRY(apply_flat_field(std::move(image), flat_field));
  return image;
}

// Needs more than 768 rows, since 384 are left off at each end and the band between must not be
// empty.
Result<Look> look_from_image(const cv::Mat& image) {
  if (image.type() != CV_32FC3 || static_cast<size_t>(image.rows) <= 2 * band_margin) {
    return fail_fmt("strip is not a CV_32FC3 frame ({}×{}, type {})", image.cols, image.rows, image.type());
  }
  // The rows are addressed below by plain arithmetic on one pointer, which needs them to lie
  // without gaps; an image with gaps is copied first.
  const cv::Mat whole = image.isContinuous() ? image : image.clone();
  const auto* data = reinterpret_cast<const float*>(whole.data);
  const auto rows = static_cast<size_t>(whole.rows);
  const auto cols = static_cast<size_t>(whole.cols);
  // 2048 rows leave a band of 1280 and so 20 samples of 64 rows. A band that does not divide
  // evenly is still used whole, by slightly taller samples: 1332 rows give 20 samples of 66.6.
  const size_t n = std::max<size_t>(1, (rows - 2 * band_margin) / sample_rows);
  const size_t tile_rows = std::max<size_t>(1, rows / tile_size);
  const size_t tile_cols = std::max<size_t>(1, cols / tile_size);
  // One pass over the image gives the band's samples and the tiles' rows.
  AreaRows band(cols, band_margin, rows - band_margin, n);
  AreaRows tile_bands(cols, 0, rows, tile_rows);
  for (size_t r = 0; r < rows; ++r) {
    band.add(r, data + r * cols * 3);
    tile_bands.add(r, data + r * cols * 3);
  }
  const std::vector<float> samples = std::move(band).finish();
  const std::vector<float> bands = std::move(tile_bands).finish();

  Look look;
  look.columns.resize(cols);
  std::vector<float> bright(n);
  std::vector<float> sorted(n);
  std::vector<std::pair<float, size_t>> order(n);  // distance from the median, sample
  // With 17 samples or more the two farthest from the median are left out:
  // a speck of dust or a scratch in one sample does not make a column busy.
  const size_t counted = n >= 17 ? n - 2 : n;
  auto sample = [&](size_t j, size_t x) { return samples.data() + (j * cols + x) * 3; };
  for (size_t x = 0; x < cols; ++x) {
    for (size_t j = 0; j < n; ++j) {
      const float* p = sample(j, x);
      bright[j] = (p[0] + p[1] + p[2]) / 3.0f;
    }
    // Sorted as a copy, because `bright` has to stay in row order for the sample indices kept in
    // `order`. For an even count the upper of the two middle values serves as the median.
    sorted = bright;
    std::sort(sorted.begin(), sorted.end());
    const float m = sorted[n / 2];
    for (size_t j = 0; j < n; ++j) order[j] = {std::fabs(bright[j] - m), j};
    std::sort(order.begin(), order.end());  // ties in row order
    double sums[3] = {0, 0, 0};
    for (size_t k = 0; k < counted; ++k) {
      const float* p = sample(order[k].second, x);
      for (size_t c = 0; c < 3; ++c) sums[c] += p[c];
    }
    ColumnReading& col = look.columns[x];
    col.red = static_cast<float>(sums[0] / static_cast<double>(counted));
    col.green = static_cast<float>(sums[1] / static_cast<double>(counted));
    col.blue = static_cast<float>(sums[2] / static_cast<double>(counted));
    const float level = reading_level(col);
    // Guards the division: a column without light keeps its default variation. Otherwise it is the
    // root mean square distance of the counted samples from the level, relative to it: distances
    // of 0.01 at level 0.5 give 0.02.
    if (level > 0.0f) {
      double squares = 0;
      for (size_t k = 0; k < counted; ++k) {
        const double d = static_cast<double>(bright[order[k].second]) - static_cast<double>(level);
        squares += d * d;
      }
      col.variation = static_cast<float>(std::sqrt(squares / static_cast<double>(counted)) / level);
    }
  }

  look.tiles.resize(tile_rows * tile_cols);
  for (size_t y = 0; y < tile_rows; ++y) {
    // The rows were averaged in the pass above, so averaging along them completes each tile.
    // Negative levels were already taken as 0 there.
    const std::vector<float> cells = area_columns(bands.data() + y * cols * 3, cols, tile_cols);
    for (size_t x = 0; x < tile_cols; ++x) look.tiles[y * tile_cols + x] = {cells[x * 3], cells[x * 3 + 1], cells[x * 3 + 2]};
  }
  return look;
}

// No columns give 0, so an empty look never passes for an empty gate.
float bare_fraction(std::span<const ColumnReading> columns, const Rgb& reference) {
  if (columns.empty()) return 0.0f;
  const auto bare = std::count_if(columns.begin(), columns.end(), [&](const ColumnReading& c) {
    return is_bare(c, reference);
  });
  return static_cast<float>(bare) / static_cast<float>(columns.size());
}

// Result codes: 0 nothing to do (not asked, or no edge known), 1 gate seen clear, 2 film was
// already marked as at the start, 3 gate still not clear after a second move, -1 cancelled. The
// second value is the distance back in millimetres. The stream started here is still running on
// return.
Result<FilmReturn> return_film_to_start(BaseDrive& drive, bool asked, const Rgb& bare, const FilmPosition& film,
                                        std::optional<size_t> edge, const ControlStatus& status) {
  if (!asked || !edge) return FilmReturn{0, 0.0f};
  if (status) status("Taking the film back to the start…");
  float g = film.position;
  if (!film.film_at_start) {
    // The edge must travel back over the film position, the rest of the look beyond it, and the
    // clearance. Position 5000 and edge column 300 give 5475 columns plus `look_width`; a negative
    // sum means no move.
    g = std::max(0.0f, film.position + static_cast<float>(look_width) + clear_of_gate - static_cast<float>(*edge));
  }
  if (g > 0.0f && film.last_forward) g += return_slack;
  OSTREL_INFO(autobase_log_target, "[auto-base] going back {:.1f} mm in one move", g / columns_per_mm);
  OSTREL_TRY(start_drive_stream(drive));
  std::optional<Look> look;
  if (g > 0.0f) {
    look = OSTREL_TRY(move_and_look(drive, -g));
  } else {
    look = OSTREL_TRY(take_look(drive, {}));
  }
  if (!look) return FilmReturn{-1, 0.0f};
  // Film marked as at the start is reported without testing whether the gate is bare.
  if (film.film_at_start) return FilmReturn{2, g / columns_per_mm};
  if (bare_fraction(look->columns, bare) >= bare_share) return FilmReturn{1, g / columns_per_mm};

  // When no edge is found it is taken to be at column 0, which gives the longest second move: the
  // full look width plus the clearance.
  const size_t e = find_leading_edge(look->columns, bare).value_or(0);
  const float extra = static_cast<float>(look_width) - static_cast<float>(e) + clear_of_gate;
  OSTREL_INFO(autobase_log_target, "[auto-base] the film's leading edge is still in the gate, at column {}: {:.1f} mm more",
              e, extra / columns_per_mm);
  auto again = OSTREL_TRY(move_and_look(drive, -extra));
  if (!again) return FilmReturn{-1, 0.0f};
  // There is no third move: whatever this look shows decides between 1 and 3.
  const int32_t code = bare_fraction(again->columns, bare) >= bare_share ? 1 : 3;
  return FilmReturn{code, (g + extra) / columns_per_mm};
}

}  // namespace ostrel::pipeline
