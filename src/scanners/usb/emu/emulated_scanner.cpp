// The emulated scanner's answers to the command set. It checks exactly the
// fields the scanner's command set fixes and refuses anything else, as a real
// device would; a refusal is what catches a host that sends a malformed
// request. Requests it does not know are refused too.

#include "scanners/usb/emu/emulated_scanner.h"
#include "scanners/le_bytes.h"
#include "scanners/usb/emu/emulator.h"
#include "scanners/usb/emu/film_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ostrel::usb::emu {
namespace {

using scanners::append_le_u32;
using scanners::le_u32;

constexpr uint8_t vendor_out_type = 0x40;
constexpr uint8_t vendor_in_type = 0xC0;
constexpr uint32_t max_pulse_us = 1'000'000;
constexpr uint16_t step_flag = 0x40;
constexpr double move_units_per_s = 100.0;  // a move of d units takes |d| / 100 s

bool valid_mode_code(uint16_t code) { return code == 1 || (code >= 3 && code <= 8); }

}  // namespace

void EmulatedScanner::power_on(const std::array<uint32_t, 3>& id, uint32_t version,
                               const std::optional<std::filesystem::path>& fs_folder) {
  identity = id;
  software_version = version;
  pulses = {0, 0, 0, 0};
  previous_pulses = {0, 0, 0, 0};
  late_captures = 0;
  frame_period_us = 0;
  mode.reset();
  plane = 0;
  position = 0;
  packet_count = 0;
  faults.clear();
  device_fifo = false;
  silent = false;
  silence.reset();
  positions_in_stream = 0;
  ++stream_epoch;
  stalled_modes.clear();
  stop_stalls_once = false;
  sensing = Sensing{};
  rotation_deg = 0.15;
  led_exponent = 1.0;
  film = FilmSpec{};
  ++film_serial;
  transport.reset(film->start_pos);
  travel_bounded = false;
  fs.power_on(fs_folder);
}

double EmulatedScanner::travel_end() const {
  const FilmSpec roll = film.value_or(FilmSpec{});
  const double film_end = film ? static_cast<double>(roll_columns(roll)) : 0.0;
  return film_end + static_cast<double>(roll_columns(roll));
}

bool EmulatedScanner::out_of_travel() const {
  return travel_bounded && mode && mode->step && transport.position(std::chrono::steady_clock::now()) >= travel_end();
}

std::vector<uint8_t> EmulatedScanner::sensing_block() const {
  std::vector<uint8_t> b(44, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(32, sensing.backlight);
  put16(34, sensing.ballast);
  put16(36, 1650);  // CC1 in mV: a cable in the usual orientation
  put16(38, 0);
  b[40] = 1;        // multiplexer select
  b[41] = static_cast<uint8_t>((sensing.ntc_open ? 0x01 : 0) | (sensing.leds_blocked ? 0x02 : 0));
  return b;
}

void EmulatedScanner::log_text(std::string_view text) const {
  if (log_queue) log_queue->push_text(text);
}

// A stop or a start ends a silence that has held the stream back, unless
// it lasts: that one lets no position of a later stream through. One whose
// positions were not all sent yet never took hold: it waits, armed, for
// the next start in its mode.
void EmulatedScanner::end_or_rearm_silence() {
  if (!silence || !silence->active) return;
  const bool held = positions_in_stream >= silence->positions;
  if (held && !silence->lasting) {
    silence.reset();
    return;
  }
  if (held) silence->positions = 0;
  silence->active = false;
}

std::optional<std::vector<uint8_t>> EmulatedScanner::stream_control(const ControlSetup& s) {
  if (s.index == 0) {
    if (stop_stalls_once) {
      stop_stalls_once = false;
      return std::nullopt;  // the stream runs on as it was
    }
    if (mode) log_text("[fw] stream stopped\n");
    mode.reset();
    end_or_rearm_silence();
    ++stream_epoch;
    wake_stream_generator();
    return std::vector<uint8_t>{};
  }
  const uint16_t code = s.index & ~step_flag;
  if (!valid_mode_code(code)) return std::nullopt;
  if (std::find(stalled_modes.begin(), stalled_modes.end(), code) != stalled_modes.end()) return std::nullopt;
  // A start while streaming is a stop followed by a start.
  mode = StreamMode{static_cast<uint8_t>(code), (s.index & step_flag) != 0};
  end_or_rearm_silence();
  plane = 0;
  positions_in_stream = 0;
  if (silence && silence->code == code) silence->active = true;
  ++stream_epoch;
  log_text(fmt::format("\x1b[32m[fw] stream mode {} started{}\x1b[0m\n", code, mode->step ? ", stepping" : ""));
  wake_stream_generator();
  return std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> EmulatedScanner::answer(const ControlSetup& s, std::span<const uint8_t> data,
                                                            const Pace& pace) {
  if (s.request == 0x19) return fs.answer(s, data);
  const bool out = s.request_type == vendor_out_type && s.value == 1;
  const bool plain_in = s.request_type == vendor_in_type && s.value == 0 && s.index == 0;
  const bool out_word = out && s.index == 0 && s.length == 4;
  const auto now = std::chrono::steady_clock::now();
  std::vector<uint8_t> reply;
  if (out && s.request == 0x00 && s.length == 0) return stream_control(s);
  if (out && s.request == 0x01 && s.length == 0) return reply;  // without the reboot guard: ignored
  if (out_word && s.request == 0x03) return reply;
  if (out_word && s.request == 0x09) {
    // Feeds are continuous: a faster pace runs them faster, fast pace at their own rate.
    const double speedup = pace.speedup == Pace::Fast.speedup ? 1.0 : pace.speedup;
    const double units_per_s = static_cast<int32_t>(le_u32(data, 0)) / 1e6;
    transport.feed(units_per_s * columns_per_unit * speedup, now);
    return reply;
  }
  if (out_word && s.request == 0x10) {
    const double units = static_cast<int32_t>(le_u32(data, 0)) / 1e6;
    const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::abs(units) / move_units_per_s));
    transport.move(units * columns_per_unit, paced(pace, duration), now);
    log_text(fmt::format("[fw] move {} units\n", units));
    return reply;
  }
  if (out_word && s.request == 0x11) {
    transport.halt(now);
    return reply;
  }
  if (plain_in && s.request == 0x17 && s.length == 44) return sensing_block();
  if (out && s.request == 0x02 && s.index == 0 && s.length == 16) {
    std::array<uint32_t, 4> p{};
    for (size_t i = 0; i < 4; ++i) p[i] = le_u32(data, 4 * i);
    for (uint32_t v : p) {
      if (v > max_pulse_us) return std::nullopt;
    }
    if (p != pulses) previous_pulses = pulses;
    pulses = p;
    return reply;
  }
  if (out && s.request == 0x04 && s.index == 0 && s.length == 4) {
    frame_period_us = le_u32(data, 0);
    return reply;
  }
  if (plain_in && s.request == 0x02 && s.length == 16) {
    for (uint32_t v : pulses) append_le_u32(reply, v);
    return reply;
  }
  if (plain_in && s.request == 0x04 && s.length == 4) {
    append_le_u32(reply, frame_period_us);
    return reply;
  }
  if (plain_in && s.request == 0x06 && s.length == 12) {
    for (uint32_t w : identity) append_le_u32(reply, w);
    return reply;
  }
  if (plain_in && s.request == 0x07 && s.length == 8) {
    append_le_u32(reply, 0);
    append_le_u32(reply, software_version);
    return reply;
  }
  return std::nullopt;
}

}  // namespace ostrel::usb::emu

// ---- test API: commands, transport, film and sensing ----

namespace ostrel::usb::emu {

void stall_modes(std::vector<uint8_t> codes) {
  with_device([&](Emulator& e) { e.scanner.stalled_modes = std::move(codes); });
}

void stall_next_stop() {
  with_device([](Emulator& e) { e.scanner.stop_stalls_once = true; });
}

uint32_t frame_period() {
  return with_device([](Emulator& e) { return e.scanner.frame_period_us; });
}

void load_film(FilmSpec spec) {
  with_device([&](Emulator& e) {
    e.scanner.film = spec;
    ++e.scanner.film_serial;
    e.scanner.transport.reset(spec.start_pos);
  });
}

void remove_film() {
  with_device([](Emulator& e) {
    e.scanner.film.reset();
    ++e.scanner.film_serial;
  });
}

std::optional<FilmSpec> loaded_film() {
  return with_device([](Emulator& e) { return e.scanner.film; });
}

void set_rotation_deg(double degrees) {
  with_device([&](Emulator& e) { e.scanner.rotation_deg = degrees; });
}

void set_led_response(double exponent) {
  with_device([&](Emulator& e) { e.scanner.led_exponent = exponent; });
}

double position_cols() {
  return with_device([](Emulator& e) { return e.scanner.transport.position(std::chrono::steady_clock::now()); });
}

void set_sensing(Sensing sensing) {
  with_device([&](Emulator& e) {
    const bool was = e.scanner.sensing.leds_blocked;
    e.scanner.sensing = sensing;
    if (sensing.leds_blocked && !was) e.scanner.log_text("[sense] LEDs blocked\n");
    if (!sensing.leds_blocked && was) e.scanner.log_text("[sense] LEDs allowed again\n");
  });
}

}  // namespace ostrel::usb::emu
