/*
 * Finds the LED pulses that bring clear film base to a set level, by measuring a frame, adjusting
 * the pulses and measuring again. level_leds levels the three colours together, then infrared if
 * asked; both loops take their readings from measure_zero_frame, which restarts the stream with
 * the new pulses and discards captures lit by the old ones. Separate step functions choose the
 * next pulse from a reading and touch no hardware. The wizard thread runs this on the shared
 * session, refuses the result if the gate looks empty, then restarts the live view and publishes
 * the pulses.
 */
#include "pipeline/control/led_levelling.h"

#include "base/log.h"
#include "base/num.h"
#include "pipeline/capture/capture_conversion.h"
#include "pipeline/control/calibration_copy.h"
#include "scanners/capture_requests.h"
#include "scanners/stream_silence.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace ostrel::pipeline {

using scanners::CaptureKind;
using scanners::PlaneRole;
using scanners::VelketSession;

namespace {

// Pulse limits in µs. The failure sentences give the longest as a literal 62 ms, so they need
// changing along with it.
constexpr uint32_t longest_pulse = 62'500;
constexpr uint32_t shortest_colour = 10;
constexpr uint32_t shortest_infrared = 2;
constexpr double little_clipping = 0.02;  // up to this share a frame counts as unclipped
constexpr double much_clipping = 0.5;     // above it the pulse is quartered
constexpr float uneven_limit = 0.08f;
constexpr std::array<const char*, 3> led_names{"red", "green", "blue"};
// Side in samples of the square blocks that field_statistics averages.
constexpr size_t levelling_block = 64;

Error levelling_scanner_error(const scanners::VelketError& e) { return e.to_error(); }

// The next capture the session's channel holds, of whatever request, waiting
// up to `wait` for one.
std::optional<scanners::CaptureFrame> next_capture(VelketSession& s, std::chrono::milliseconds wait) {
  auto outcome = s.captures.recv_for(wait);
  auto* capture = std::get_if<scanners::CaptureFrame>(&outcome);
  if (capture == nullptr) return std::nullopt;
  // The session counts the captures waiting in its channel, so each one taken has to be subtracted
  // here.
  s.stream->queued_captures.fetch_sub(1);
  return std::move(*capture);
}

// Budget of one capture in µs: every frame's pulse + 300 + the frame time.
uint64_t capture_budget_us(uint8_t mode, const LedPulses& p, uint64_t frame_time) {
  // A pulse above the maximum counts as no light, but the frame still costs its 300 µs and the
  // frame time.
  auto frame = [&](uint64_t pulse) { return (pulse > scanners::max_pulse_us ? 0 : pulse) + 300 + frame_time; };
  // The long exposure of an HDR pair: 16 times the pulse, cut at the maximum. A pulse of 100 µs
  // counts as 1,600 µs if the maximum allows it.
  auto extended = [&](uint32_t pulse) {
    return frame(pulse > scanners::max_pulse_us ? 0 : std::min<uint64_t>(uint64_t{pulse} * 16, scanners::max_pulse_us));
  };
  // An HDR capture is seven frames: a normal and a long one for each colour, and one infrared.
  // Other modes are budgeted as three colour frames, without the infrared pulse.
  if (mode == static_cast<uint8_t>(CaptureKind::colour_hdr)) {
    return frame(p[0]) + extended(p[0]) + frame(p[1]) + extended(p[1]) + frame(p[2]) + extended(p[2]) + frame(p[3]);
  }
  return frame(p[0]) + frame(p[1]) + frame(p[2]);
}

// The pulse that brings `level` to `setpoint`, from pulse `p` that read it
// with `clipped` of its samples at the top.
uint32_t propose_pulse(uint32_t p, double clipped, float level, float setpoint) {
  // With over half the samples at the top the level says little about the true light, so the pulse
  // is cut by a fixed factor: 1,000 µs becomes 250.
  if (clipped > much_clipping) return p / 4;
  const double room = static_cast<double>(setpoint) - zero_black_level;
  const double lit = static_cast<double>(level) - zero_black_level;
  // Light above black grows in proportion to the pulse, so the black level is taken off both sides
  // first. A lit part of 0.3 with 0.9 wanted gives a ratio of 3 and turns 1,000 µs into 3,000. A
  // reading at or below black, or one that is not a number, takes a tiny divisor instead and ends
  // at the clamp.
  double ratio = (lit <= 0.0001 || std::isnan(lit)) ? room / 0.0001 : room / lit;
  // Bounds one step to between a quarter and eight times the pulse, so that a poor reading cannot
  // throw the search far off.
  ratio = std::clamp(ratio, 0.25, 8.0);
  // Clipped samples read lower than their true light, so the plain ratio could even ask for a
  // longer pulse. The cap forces a drop of at least a fifth, 1,000 µs to 800 or less.
  if (clipped > little_clipping) ratio = std::min(ratio, 0.8);
  return sat_cast<uint32_t>(std::round(static_cast<double>(p) * ratio));
}

}  // namespace

// Judges one LED's reading and sets its next pulse. True means the frame must be measured again,
// false that this LED can stay as it is. The LED carries a bracket between calls: lo is the
// longest pulse found that does not clip, hi the shortest that clips a little, and the search
// closes in between them.
Result<bool> colour_zero_step(ColourLed& led, std::string_view name, const ZeroReading& r, const ZeroSettings& z) {
  const uint32_t p = led.pulse;
  const double c = r.clipped;
  const float level = r.level;
  // Moves lo up only, and only while it stays below hi, so the bracket never turns inside out.
  if (c <= little_clipping && (!led.lo_valid || led.lo_pulse < p) && (!led.hi_valid || p < led.hi_pulse)) {
    led.lo_valid = true;
    led.lo_pulse = p;
    led.lo_level = level;
  } else if (c > little_clipping && c <= much_clipping && (!led.hi_valid || p < led.hi_pulse)) {
    // A new hi at or below lo contradicts the earlier reading, and lo is then dropped. Readings
    // with over half the samples clipped are left out of the bracket.
    led.hi_valid = true;
    led.hi_pulse = p;
    led.lo_valid = led.lo_valid && led.lo_pulse < p;
  }
  if (c <= little_clipping && std::fabs(level - z.setpoint) <= z.tolerance) return false;
  // Parts of the middle are at the top while its mean is still too low: no pulse can serve both.
  // With that much unevenness the cause lies in what is in the gate, so the search stops here.
  if (c > little_clipping && level < z.setpoint - z.tolerance && r.uneven > uneven_limit) {
    return fail_fmt(
        "the {} LED's frame is at the top of the range over {:.0f}% of its middle while the middle as a whole reads "
        "{:.0f}% of the range, and the light differs by {:.0f}% from one part of the middle to another: too uneven "
        "to be clear film base alone (a picture, fogged film or the film's edge). Position an even stretch of clear "
        "base in the gate",
        name, c * 100, level * 100, r.uneven * 100);
  }
  uint32_t next = propose_pulse(p, c, level, z.setpoint);
  const bool clipped_a_little = c > little_clipping && c <= much_clipping;
  // Bisects once the proposal would reach a pulse known to clip, or this reading clipped a little,
  // provided an unclipped pulse is known.
  if (led.hi_valid && (next >= led.hi_pulse || clipped_a_little) && led.lo_valid && led.lo_pulse != 0) {
    const uint32_t step = std::max<uint32_t>(led.hi_pulse / 50, 1);
    // The bracket counts as closed at 2 % of hi, or 1 µs. With lo 1,000 and hi 1,400 the step is
    // 28 and the gap 400, so 1,200 is tried next; with hi at 1,020 the gap of 20 equals the step
    // and the search ends.
    if (led.hi_pulse - led.lo_pulse > step) {
      next = led.lo_pulse + (led.hi_pulse - led.lo_pulse) / 2;
    } else if (led.lo_level >= 0.5f) {
      OSTREL_INFO(control_log_target, "[zero] {} left at {} us, {:.1f}% of the range: {} us clips in places", name,
                  led.lo_pulse, led.lo_level * 100, led.hi_pulse);
      // Settled takes this LED out of further steps. If the last measurement was not made at lo,
      // true asks for one more, so that the reported levels belong to the final pulses.
      led.settled = true;
      if (led.pulse == led.lo_pulse) return false;
      led.pulse = led.lo_pulse;
      return true;
    } else {
      return fail_fmt(
          "the {} LED's frame starts to clip in places with its middle at {:.0f}% of the range: the light is too "
          "uneven to be clear film base alone. Position a clear base section in the gate",
          name, led.lo_level * 100);
    }
  } else if (led.hi_valid && next >= led.hi_pulse) {
    // With no unclipped pulse to bisect from, the proposal is just kept below the one known to
    // clip.
    next = led.hi_pulse - 1;
  }
  // Both the pulse used and the one proposed are at the limit, so there is nothing left to raise.
  // A first arrival at the limit is still measured.
  if (p >= longest_pulse && next >= longest_pulse) {
    return fail_fmt(
        "the {} LED does not bring the film base to the setpoint at its longest pulse ({} ms reads {:.0f}% of the "
        "range): the film base is too dense for the backlight, or the backlight gives no light",
        name, 62, level * 100);
  }
  // The clamp lets a proposal of 3 µs from a pulse of 12 be tried as 10. The failure comes only
  // when 10 µs has been measured and no longer pulse is proposed.
  if (p > shortest_colour || next > shortest_colour) {
    led.pulse = std::clamp(next, shortest_colour, longest_pulse);
    return true;
  }
  return fail_fmt("the {} LED is too bright for this film even at its shortest pulse ({} µs): is there film in the gate?",
                  name, shortest_colour);
}

namespace {

// Colour levelling; none when cancelled.
// `levels` follows what the last measurement read: once no LED needs another
// one, that is the reading at the final pulses.
Result<std::optional<bool>> level_colour(scanners::SharedVelketSession& shared, std::array<ColourLed, 3>& leds,
                                         std::array<float, 3>& levels, uint32_t ir, const ZeroSettings& z,
                                         std::optional<ColumnRange> columns, const std::atomic<bool>& cancel,
                                         const ControlStatus& status) {
  // Same order as led_names and the first three pulses, so one index serves the LED, its name and
  // its reading.
  static constexpr std::array<PlaneRole, 3> roles{PlaneRole::r, PlaneRole::g, PlaneRole::b};
  for (uint32_t n = 0; n < z.measurement_limit; ++n) {
    if (cancel.load()) return std::optional<bool>{};
    if (status) status(fmt::format("Zeroing… R {} G {} B {} µs", leds[0].pulse, leds[1].pulse, leds[2].pulse));
    const LedPulses pulses{leds[0].pulse, leds[1].pulse, leds[2].pulse, ir};
    auto measured = OSTREL_TRY(measure_zero_frame(shared, static_cast<uint8_t>(CaptureKind::colour), pulses, roles,
                                                  false, columns, cancel));
    if (!measured) return std::optional<bool>{};
    const auto& r = *measured;
    OSTREL_INFO(control_log_target,
                "[zero] {}: pulses R {} G {} B {} us read {:.4f} {:.4f} {:.4f} (clipped {:.1f}% {:.1f}% {:.1f}%; field "
                "differs by {:.1f}% {:.1f}% {:.1f}%, uneven by {:.1f}% {:.1f}% {:.1f}%)",
                n, pulses[0], pulses[1], pulses[2], r[0].level, r[1].level, r[2].level, r[0].clipped * 100,
                r[1].clipped * 100, r[2].clipped * 100, r[0].field_differs * 100, r[1].field_differs * 100,
                r[2].field_differs * 100, r[0].uneven * 100, r[1].uneven * 100, r[2].uneven * 100);
    // Copied before the steps change any pulse, so the levels belong to the pulses just measured.
    for (size_t i = 0; i < 3; ++i) levels[i] = r[i].level;
    bool again = false;
    for (size_t i = 0; i < 3; ++i) {
      // Only settled LEDs are passed over. One that was merely within tolerance is judged again
      // whenever another LED forces a new measurement.
      if (leds[i].settled) continue;
      // The step stands before the || on purpose: with the operands swapped, an earlier true would
      // skip the call and leave this LED's pulse unadjusted.
      again = OSTREL_TRY(colour_zero_step(leds[i], led_names[i], r[i], z)) || again;
    }
    if (!again) return std::optional<bool>{true};
  }
  return fail_fmt("the Zero did not settle in {} measurements (pulses R {} G {} B {} µs)", z.measurement_limit,
                  leds[0].pulse, leds[1].pulse, leds[2].pulse);
}

// Infrared levelling: the pulse, or the failure sentence as a ZeroFailed;
// none when cancelled.
Result<std::optional<InfraredStep>> level_infrared(scanners::SharedVelketSession& shared, uint32_t start,
                                                   const ZeroSettings& z, std::optional<ColumnRange> columns,
                                                   const std::atomic<bool>& cancel, const ControlStatus& status) {
  static constexpr std::array<PlaneRole, 1> roles{PlaneRole::ir};
  // Keeps each pulse tried with its reading, so that infrared_zero_step can notice when it is
  // about to repeat one.
  std::vector<std::pair<uint32_t, ZeroReading>> history;
  uint32_t pulse = start;
  for (uint32_t n = 0; n < z.measurement_limit; ++n) {
    if (cancel.load()) return std::optional<InfraredStep>{};
    if (status) status(fmt::format("Zeroing… IR {} µs", pulse));
    // The colour pulses are 0, so the infrared LED is the only one given light. Clipping is
    // counted over the whole plane here, not over the middle.
    auto measured = OSTREL_TRY(measure_zero_frame(shared, static_cast<uint8_t>(CaptureKind::colour_hdr),
                                                  LedPulses{0, 0, 0, pulse}, roles, true, columns, cancel));
    if (!measured) return std::optional<InfraredStep>{};
    const ZeroReading& r = (*measured)[0];
    OSTREL_INFO(control_log_target, "[zero] IR {}: pulse {} us read {:.4f} (clipped {:.1f}%)", n, pulse, r.level,
                r.clipped * 100);
    history.emplace_back(pulse, r);
    InfraredStep step = infrared_zero_step(history, z.infrared_setpoint, z.tolerance);
    // ZeroGoOn is used up by this loop, so callers receive only ZeroDone or ZeroFailed.
    if (auto* go = std::get_if<ZeroGoOn>(&step)) {
      pulse = go->pulse;
      continue;
    }
    return std::optional<InfraredStep>{std::move(step)};
  }
  // Given back as a value and not as an error, so that level_leds can keep the colour result
  // without infrared.
  return std::optional<InfraredStep>{
      ZeroFailed{fmt::format("the infrared level did not settle in {} measurements", z.measurement_limit)}};
}

}  // namespace

// Reduces a plane to mean level, clipped share and unevenness over the middle 512 rows of the
// given columns. The columns are half-open and must hold at least one inside the width, because
// the region's size is a divisor.
ZeroReading read_zero_region(const std::vector<uint16_t>& plane, size_t width, size_t height, ColumnRange columns,
                             bool whole_plane_clipping) {
  const size_t rows = std::min<size_t>(height, 512);
  // Centres the rows: a plane 2,000 high is read from row 744. One of 512 rows or fewer is read
  // whole.
  const size_t top = (height - rows) / 2;
  const size_t start = columns.first;
  const size_t w = columns.second - columns.first;
  std::vector<uint16_t> region(w * rows);
  uint64_t sum = 0;
  uint64_t clipped = 0;
  for (size_t y = 0; y < rows; ++y) {
    const uint16_t* src = plane.data() + (top + y) * width + start;
    // Packs the region without gaps, since field_statistics takes its rows to be exactly w samples
    // apart.
    std::copy(src, src + w, region.begin() + static_cast<ptrdiff_t>(y * w));
    for (size_t x = 0; x < w; ++x) {
      sum += src[x];
      // 4095 is the largest 12-bit value; the comparison adds 1 for each sample there.
      clipped += src[x] >= 4095;
    }
  }
  ZeroReading r;
  // Scales by 4096, so a region wholly at the top reads 0.9998 and not quite 1.
  r.level = static_cast<float>(static_cast<double>(sum) / static_cast<double>(region.size())) * (1.0f / 4096.0f);
  if (whole_plane_clipping) {
    clipped = static_cast<uint64_t>(std::count_if(plane.begin(), plane.end(), [](uint16_t v) { return v >= 4095; }));
    r.clipped = static_cast<double>(clipped) / static_cast<double>(plane.size());
  } else {
    r.clipped = static_cast<double>(clipped) / static_cast<double>(region.size());
  }
  const auto [differs, uneven] = field_statistics(region, w);
  r.field_differs = differs;
  // Infinity lies above any unevenness limit, so with whole-plane clipping the step's verdict
  // rests on clipped share and level alone.
  r.uneven = whole_plane_clipping ? std::numeric_limits<float>::infinity() : uneven;
  return r;
}

// Sets the pulses, starts a new stream and returns one reading for each role, in the order of
// roles. The result is empty on cancel and a failure on silence, a missing plane or a replaced
// request. The stream is left running; level_leds stops it at the end.
Result<std::optional<std::vector<ZeroReading>>> measure_zero_frame(
    scanners::SharedVelketSession& shared, uint8_t mode, const LedPulses& pulses, std::span<const PlaneRole> roles,
    bool whole_plane_clipping, std::optional<ColumnRange> columns, const std::atomic<bool>& cancel) {
  using namespace std::chrono;
  uint64_t frame_time = 0;
  // Pulses and stream start share one hold of the session, so no other user of it can come between
  // them.
  auto started = shared.with([&](VelketSession& s) -> Result<uint32_t, scanners::VelketError> {
    frame_time = s.model.frame_overhead_us;
    OSTREL_TRY(scanners::velket_set_led_pulses(s, pulses));
    return scanners::velket_start_stream(s, mode, false);
  });
  if (!started.ok()) return fail(levelling_scanner_error(started.error()));
  const uint32_t request = *started;
  // Twice the time one capture should take, plus 5 s, so long pulses widen the allowance by
  // themselves.
  const uint64_t allowed_us = 2 * capture_budget_us(mode, pulses, frame_time) + 5'000'000;
  // The interface is fixed for the session's life; its clock needs no lock.
  const scanners::StreamSilenceWatch watch(shared.session->interface, microseconds(allowed_us));
  if (cancel.load()) return std::optional<std::vector<ZeroReading>>{};
  // What the host has not yet taken in of the stream before these pulses,
  // however far behind a busy host is, was lit by the pulses before them.
  const std::optional<uint64_t> fresh =
      shared.with([&](VelketSession& s) { return scanners::velket_drop_stale_captures(s, cancel, watch); });
  // Tested before the serial, so a cancel during the drop is not reported as a silent scanner.
  if (cancel.load()) return std::optional<std::vector<ZeroReading>>{};
  if (!fresh) return fail_fmt("no frames from the scanner for {} s", allowed_us / 1'000'000);

  std::optional<scanners::CaptureFrame> capture;
  while (!capture) {
    if (watch.ran_out()) return fail_fmt("no frames from the scanner for {} s", allowed_us / 1'000'000);
    // The session is held for one short wait at a time, which leaves room for other users and for
    // the cancel test.
    auto got = shared.with([&](VelketSession& s) { return next_capture(s, 100ms); });
    if (cancel.load()) return std::optional<std::vector<ZeroReading>>{};
    if (!got) {
      // Another start (the live view) may be waiting for the session: it
      // must get it, or this wait outlasts its allowance on a busy host.
      shared.give_way();
      continue;
    }
    // Request numbers only grow and each capture carries the number current
    // when it began, so one of a later request means this one was replaced:
    // none of its own will come, however long the scanner goes on sending.
    if (got->request > request) return fail(std::string(zero_request_replaced));
    if (got->request != request) continue;  // begun before this request: stale
    // Of its own request, yet begun before the pulses took effect: a late
    // capture that a host behind the stream takes in, lit by the pulses before.
    if (!scanners::began_after_stale_captures(*got, *fresh)) continue;
    capture = std::move(got);
  }

  std::vector<ZeroReading> readings;
  for (PlaneRole role : roles) {
    const std::vector<uint16_t>* plane = plane_for_role(*capture, role);
    if (!plane) return fail_fmt("the scanner sent no {} frame", scanners::plane_role_name(role));
    // Without given columns the full width is read; given ones are cut at the capture's width.
    const size_t start = columns ? columns->first : 0;
    const size_t end = columns ? std::min(columns->second, capture->width) : capture->width;
    // An empty range would make read_zero_region divide by zero.
    if (start >= end) {
      return fail_fmt("the Zero was given no columns to read ({}..{})", start, columns ? columns->second : end);
    }
    readings.push_back(read_zero_region(*plane, capture->width, capture->height, {start, end}, whole_plane_clipping));
  }
  return std::optional<std::vector<ZeroReading>>{std::move(readings)};
}

// Distance between the 10 % and 90 % points as a share of reference, which ignores the extremes.
// The values must be sorted in ascending order and the reference must not be 0. Of 11 values it
// takes those at index 9 and 1.
float percentile_spread(std::span<const double> v, double reference) {
  if (v.empty()) return 0.0f;
  const double last = static_cast<double>(v.size() - 1);
  const double high = v[static_cast<size_t>(std::round(0.9 * last))];
  const double low = v[static_cast<size_t>(std::round(0.1 * last))];
  return static_cast<float>((high - low) / reference);
}

// Measures how uneven the light is, first as it stands and then after a smooth surface has been
// fitted and taken away. The second figure leaves out the gentle falloff of a lamp and keeps what
// film content adds. Where there is too little area to judge, both are 0, which callers read as
// even.
std::pair<float, float> field_statistics(std::span<const uint16_t> samples, size_t width) {
  if (width < levelling_block) return {0.0f, 0.0f};
  const size_t height = samples.size() / width;
  // The surface has a squared term down the height, which needs three blocks, or 192 rows.
  if (height < 3 * levelling_block) return {0.0f, 0.0f};
  // Whole blocks only; samples left over at the right and bottom edges do not count.
  const size_t across = width / levelling_block;
  const size_t down = height / levelling_block;
  const bool linear_u = across >= 2;
  const bool square_u = across >= 3;
  // Three terms run down the height; two blocks across add a slope and its cross term, three add a
  // square. So the fit has 3, 5 or 6 terms.
  const size_t terms = 3 + (linear_u ? 2 : 0) + (square_u ? 1 : 0);
  const size_t count = across * down;
  // Requires three blocks more than terms, or the surface would follow the blocks too closely and
  // hide real unevenness. A region of 128 x 192 has 6 blocks and 5 terms, and 6 is below 8.
  if (count < terms + 3) return {0.0f, 0.0f};

  std::vector<double> values(count);
  for (size_t by = 0; by < down; ++by) {
    for (size_t bx = 0; bx < across; ++bx) {
      uint64_t sum = 0;
      for (size_t y = by * levelling_block; y < (by + 1) * levelling_block; ++y) {
        const uint16_t* row = samples.data() + y * width + bx * levelling_block;
        for (size_t x = 0; x < levelling_block; ++x) sum += row[x];
      }
      // The mean of 4,096 samples evens out noise and puts the block on the same 0 to 1 scale as
      // the level.
      values[by * across + bx] = static_cast<double>(sum) / (levelling_block * levelling_block) / 4096.0;
    }
  }
  // Terms of the smooth surface at block (bx, by), u and v spanning −1 … 1.
  auto basis = [&](size_t bx, size_t by, double* t) {
    // Five blocks across give -1, -0.5, 0, 0.5 and 1. A single block gets 0, since the division
    // would be by zero.
    const double u = across == 1 ? 0.0 : -1.0 + 2.0 * static_cast<double>(bx) / static_cast<double>(across - 1);
    const double v = down == 1 ? 0.0 : -1.0 + 2.0 * static_cast<double>(by) / static_cast<double>(down - 1);
    size_t k = 0;
    t[k++] = 1.0;
    t[k++] = v;
    t[k++] = v * v;
    // The terms written here must match the number counted in terms above, because the loops below
    // read exactly that many.
    if (linear_u) {
      t[k++] = u;
      t[k++] = u * v;
    }
    if (square_u) t[k++] = u * u;
  };
  // Normal equations, augmented with the right-hand side.
  double a[6][7] = {};
  double t[6];
  for (size_t by = 0; by < down; ++by) {
    for (size_t bx = 0; bx < across; ++bx) {
      basis(bx, by, t);
      for (size_t i = 0; i < terms; ++i) {
        // Sums the products of the terms over all blocks, the least-squares system whose solution
        // is the surface nearest to the block means.
        for (size_t j = 0; j < terms; ++j) a[i][j] += t[i] * t[j];
        a[i][terms] += t[i] * values[by * across + bx];
      }
    }
  }
  // Gauss-Jordan elimination: each column is cleared in all the other rows, so no back
  // substitution is needed and each coefficient is one division at the end.
  for (size_t col = 0; col < terms; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < terms; ++r) {
      // The largest entry left in the column becomes the pivot, which keeps rounding errors small.
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    }
    // Without a usable pivot the terms cannot be told apart; the field then counts as even instead
    // of dividing by almost nothing.
    if (std::fabs(a[pivot][col]) < 1e-12) return {0.0f, 0.0f};
    std::swap(a[pivot], a[col]);
    for (size_t r = 0; r < terms; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      // Starts at col because the entries to its left are already zero in the pivot row; the last
      // column is the right-hand side.
      for (size_t c = col; c <= terms; ++c) a[r][c] -= f * a[col][c];
    }
  }
  double coef[6];
  for (size_t i = 0; i < terms; ++i) coef[i] = a[i][terms] / a[i][i];

  std::vector<double> residuals(count);
  for (size_t by = 0; by < down; ++by) {
    for (size_t bx = 0; bx < across; ++bx) {
      basis(bx, by, t);
      double fitted = 0.0;
      for (size_t i = 0; i < terms; ++i) fitted += coef[i] * t[i];
      residuals[by * across + bx] = values[by * across + bx] - fitted;
    }
  }
  // Sorting loses the blocks' positions, so it must wait until the residuals have been taken.
  std::sort(values.begin(), values.end());
  std::sort(residuals.begin(), residuals.end());
  const double median = values[count / 2];
  // Both spreads are divided by the median, so a black region has to leave here.
  if (median <= 0.0) return {0.0f, 0.0f};
  // Sharing one median makes both figures fractions of the brightness: points at 0.76 and 0.84
  // around 0.8 give 0.1.
  return {percentile_spread(values, median), percentile_spread(residuals, median)};
}

// Decides from all infrared readings so far whether to stop, fail or try another pulse. The
// history must not be empty, and its last entry is the reading to judge.
InfraredStep infrared_zero_step(std::span<const std::pair<uint32_t, ZeroReading>> history, float s, float t) {
  const auto& [p, r] = history.back();
  const double c = r.clipped;
  const float level = r.level;
  if (c <= little_clipping && std::fabs(level - s) <= t) return ZeroDone{p};
  if (c > little_clipping && level < s - t && r.uneven > uneven_limit) {
    return ZeroFailed{fmt::format(
        "the infrared frame is at the top of the range over {:.0f}% of it while its middle reads {:.0f}%: its light is "
        "too uneven for a level of {:.0f}%",
        c * 100, level * 100, s * 100)};
  }
  const uint32_t proposed = propose_pulse(p, c, level, s);
  // The longest pulse was measured and a still longer one would be needed, so infrared cannot
  // reach its level here.
  if (p >= longest_pulse && proposed >= longest_pulse) {
    return ZeroFailed{fmt::format(
        "the infrared LED reads {:.0f}% of the range at its longest pulse ({} ms), short of the {:.0f}% asked for: it "
        "gives too little light through this film",
        level * 100, 62, s * 100)};
  }
  const uint32_t next = std::clamp(proposed, shortest_infrared, longest_pulse);
  // In whole µs a short pulse can round back to one already measured: 3 µs with a ratio of 0.9
  // gives 2.7, which is 3 again. Going on would repeat itself, so the search ends here.
  auto seen = std::find_if(history.begin(), history.end(), [&](const auto& e) { return e.first == next; });
  if (seen == history.end()) return ZeroGoOn{next};
  // Of the repeated pulse and the latest one, the reading nearer to the setpoint wins; on a tie
  // the latest stays.
  const auto& nearer = std::fabs(seen->second.level - s) < std::fabs(level - s) ? *seen : history.back();
  // The nearer pulse is accepted outside the tolerance, but not when it clips.
  if (nearer.second.clipped <= little_clipping) return ZeroDone{nearer.first};
  return ZeroFailed{fmt::format("the infrared LED fills the sensor at a pulse of {} µs", nearer.first)};
}

LedPulses zero_start_pulses(const LedPulses& g) {
  LedPulses out{};
  // A pulse of 0 holds no starting point, so a default takes its place; others are brought into
  // the permitted range, for example 5 µs up to 10.
  for (size_t i = 0; i < 3; ++i) out[i] = g[i] == 0 ? 1000 : std::clamp(g[i], shortest_colour, longest_pulse);
  out[3] = g[3] == 0 ? 16 : std::clamp(g[3], shortest_infrared, longest_pulse);
  return out;
}

// Levels colour first and infrared after it, then leaves the stream stopped and the pulses set.
// Infrared that cannot be levelled does not fail the whole: its pulse becomes 0 and the reason
// goes into the note.
Result<std::optional<ZeroOutcome>> level_leds(scanners::SharedVelketSession& shared, const LedPulses& given,
                                              const ZeroSettings& z, std::optional<ColumnRange> columns,
                                              const std::atomic<bool>& cancel, const ControlStatus& status) {
  const LedPulses start = zero_start_pulses(given);
  std::array<ColourLed, 3> leds;
  for (size_t i = 0; i < 3; ++i) leds[i].pulse = start[i];
  ZeroOutcome outcome;
  // Without infrared levelling the given pulse is kept exactly as it came, not clamped.
  outcome.pulses[3] = z.infrared ? start[3] : given[3];

  // The lambda catches early returns, so the stop and the pulse setting below also run after a
  // failure or a cancel.
  auto run = [&]() -> Result<std::optional<ZeroOutcome>> {
    auto colour =
        OSTREL_TRY(level_colour(shared, leds, outcome.colour_levels, outcome.pulses[3], z, columns, cancel, status));
    for (size_t i = 0; i < 3; ++i) outcome.pulses[i] = leds[i].pulse;
    if (!colour) return std::optional<ZeroOutcome>{};
    if (z.infrared) {
      auto infrared = OSTREL_TRY(level_infrared(shared, start[3], z, columns, cancel, status));
      if (!infrared) return std::optional<ZeroOutcome>{};
      if (auto* failed = std::get_if<ZeroFailed>(&*infrared)) {
        OSTREL_WARN(control_log_target, "[zero] no infrared width: {}", failed->sentence);
        outcome.pulses[3] = 0;
        outcome.infrared_note = failed->sentence;
      } else {
        // level_infrared hands out no ZeroGoOn, so what is not a failure here is a ZeroDone.
        outcome.pulses[3] = std::get<ZeroDone>(*infrared).pulse;
      }
    }
    return std::optional<ZeroOutcome>{outcome};
  };
  auto result = run();
  // A failure leaves the lambda before its own copy of the pulses, so they are copied again. The
  // scanner then ends on the pulses last chosen.
  for (size_t i = 0; i < 3; ++i) outcome.pulses[i] = leds[i].pulse;
  auto ended = shared.with([&](VelketSession& s) {
    (void)scanners::velket_stop_stream(s);
    return scanners::velket_set_led_pulses(s, outcome.pulses);
  });
  // An error from ending is reported only after a completed levelling, so that it does not hide an
  // earlier failure or a cancel.
  if (result.ok() && *result && !ended.ok()) return fail(levelling_scanner_error(ended.error()));
  // zero_wizard_led_thread recognises this text by its "Zeroed: " start, so the two must change
  // together.
  if (result.ok() && *result && status) status("Zeroed: " + format_exposure(**result));
  return result;
}

// Compares light per µs of pulse, so runs with different pulses can be set side by side. Light of
// 0.6 above black at 1,500 µs is 0.0004 per µs; against 0.8 at 1,000 µs with the gate empty, the
// share is 0.5. For the empty gate the setpoint stands in for a measured level.
std::array<float, 3> gate_light_share(const ZeroOutcome& zeroed, const LedPulses& flat_field_pulses) {
  std::array<float, 3> share{};
  for (size_t i = 0; i < 3; ++i) {
    // The share stays 0, which reads as film present, so a missing pulse cannot cause a refusal.
    if (zeroed.pulses[i] == 0 || flat_field_pulses[i] == 0) continue;  // nothing to compare
    const double now = (static_cast<double>(zeroed.colour_levels[i]) - zero_black_level) / zeroed.pulses[i];
    const double empty = (static_cast<double>(flat_field_setpoint) - zero_black_level) / flat_field_pulses[i];
    share[i] = static_cast<float>(now / empty);
  }
  return share;
}

// Why 95 %: an empty gate reads 98.7 % to 101.3 % of the flat field's light.
// The flat field's levelling ended within 0.01 of its setpoint (1.3 % of the
// light above black), while this levelling's own level is the one it read,
// whose read noise (2 counts a sample, over at least 512 x 512 samples) and
// whole-µs pulses add less than 0.1 %. Film holds more back: each face of a
// perfectly clear base reflects about 4 %, so no base passes more than about
// 92 %, and the emulated scanner's clearest film (black-and-white base) passes
// 80 %, a slide's clear leader 72 %. 95 % lies between the two with room on
// both sides.
std::optional<std::string> bare_gate_refusal(const ZeroOutcome& zeroed, const LedPulses& flat_field_pulses) {
  const std::array<float, 3> share = gate_light_share(zeroed, flat_field_pulses);
  // One colour below the limit is enough to show film, since coloured base may pass nearly all of
  // another colour.
  if (!std::all_of(share.begin(), share.end(), [](float s) { return s >= bare_gate_share; })) return std::nullopt;
  // One figure says it: the least of the three shares, all of them at the
  // empty gate's own.
  const float least = *std::min_element(share.begin(), share.end());
  return fmt::format(
      "the gate lets through as much light as it did empty at the calibration ({:.0f} % of it): there is no film in "
      "the gate. Move the film's clear leader, or a clear stretch of its base, into the gate and Zero again.",
      least * 100);
}

namespace {

// The pulses of the scanner's flat field, when it has one.
std::optional<LedPulses> flat_field_pulses_of(scanners::SharedVelketSession& shared) {
  const scanners::ScannerUuid uuid = shared.with([](VelketSession& s) { return s.uuid; });
  const auto calibration = load_cached_calibration(uuid);
  // Without a calibration or its flat field there is nothing to compare with, and the caller
  // leaves the gate check out.
  if (!calibration || !calibration->uniformity) return std::nullopt;
  return calibration->uniformity->pulse_us;
}

}  // namespace

// Runs one Zero from start to finish and reports through the status callback. Each ordinary ending
// restarts the live view: with the new pulses after success, with the starting ones after a
// failure, cancel or refusal. An exception instead stops the scanner and turns the LEDs off.
void zero_wizard_led_thread(ZeroWizardRun run) {
  auto restore_live_view = [&](const LedPulses& pulses) {
    if (auto live = start_live_view(*run.session, pulses); !live.ok()) {
      OSTREL_WARN("ostrel", "[wizard] live view did not restart: {}", live.error());
    }
  };
  try {
    ZeroSettings settings;
    settings.setpoint = 0.9f;
    // "Zeroed: …" is held back until the gate has been judged, so that a
    // refused Zero never reads as a done one.
    std::optional<std::string> zeroed_text;
    const ControlStatus status = [&](std::string_view text) {
      // Other progress texts pass straight through; the finished one waits in zeroed_text.
      if (text.starts_with("Zeroed: ")) {
        zeroed_text = std::string(text);
      } else if (run.status) {
        run.status(text);
      }
    };
    auto levelled = level_leds(*run.session, run.start, settings, std::nullopt, *run.cancel, status);
    std::optional<std::string> refusal;
    if (levelled.ok() && *levelled) {
      // The check needs a flat field on record for this scanner; without one the Zero is accepted
      // as it is.
      if (const auto flat = flat_field_pulses_of(*run.session)) refusal = bare_gate_refusal(**levelled, *flat);
    }
    if (!levelled.ok()) {
      restore_live_view(run.start);
      run.status(fmt::format("Error: {}", levelled.error()));
    } else if (!*levelled) {
      restore_live_view(run.start);
      run.status("Zero cancelled.");
    } else if (refusal) {
      OSTREL_WARN(control_log_target, "[zero] refused: {}", *refusal);
      restore_live_view(run.start);
      run.status(fmt::format("Error: {}", *refusal));
    } else {
      const LedPulses pulses = (*levelled)->pulses;
      if (zeroed_text && run.status) run.status(*zeroed_text);
      restore_live_view(pulses);
      for (PulseSlot* slot : {run.film_pulses.get(), run.shown_pulses.get()}) {
        // Either slot may be absent. Each is written under its own lock, held for that one
        // assignment.
        if (!slot) continue;
        std::lock_guard lock(slot->mutex);
        slot->pulses = pulses;
      }
    }
  } catch (const std::exception& e) {
    // A fault in the levelling must not leave the LEDs firing or the film
    // moving, nor end the program.
    OSTREL_ERROR(control_log_target, "[zero] the levelling failed: {}", e.what());
    (void)stop_scanner_activity(*run.session);
    (void)run.session->with([](VelketSession& s) { return scanners::velket_set_led_pulses(s, LedPulses{}); });
    run.status(fmt::format("Error: the Zero failed: {}", e.what()));
  }
  // Cleared after all work on the scanner is done, and before the repaint, so that the redrawn
  // view finds the run ended.
  run.running->store(false);
  if (run.repaint) run.repaint();
}

Result<Thread> spawn_zero_wizard_led_thread(ZeroWizardRun run) {
  // The lambda is mutable so that the run can be moved out of it into the thread function.
  return spawn_named(ThreadSpec{.name = "zero-leds"}, [run = std::move(run)]() mutable {
    zero_wizard_led_thread(std::move(run));
  });
}

}  // namespace ostrel::pipeline
