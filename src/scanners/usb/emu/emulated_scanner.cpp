// The emulated scanner's answers to the command set. It checks exactly the
// fields the scanner's command set fixes and refuses anything else, as a real
// device would; a refusal is what catches a host that sends a malformed
// request. Requests it does not know are refused too.

#include "scanners/usb/emu/emulated_scanner.h"
#include "scanners/le_bytes.h"

#include <fmt/format.h>

namespace ostrel::usb::emu {
namespace {

using scanners::append_le_u32;
using scanners::le_u32;

constexpr uint8_t vendor_out_type = 0x40;
constexpr uint8_t vendor_in_type = 0xC0;
constexpr uint32_t max_pulse_us = 1'000'000;
constexpr uint16_t step_flag = 0x40;

bool valid_mode_code(uint16_t code) { return code == 1 || (code >= 3 && code <= 8); }

}  // namespace

void EmulatedScanner::power_on(const std::array<uint32_t, 3>& id, uint32_t version) {
  identity = id;
  software_version = version;
  pulses = {0, 0, 0, 0};
  frame_period_us = 0;
  mode.reset();
  plane = 0;
  position = 0;
  packet_count = 0;
  faults.clear();
  device_fifo = false;
  silent = false;
  ++stream_epoch;
  fs.power_on();
}

void EmulatedScanner::log_text(std::string_view text) const {
  if (log_queue) log_queue->push_text(text);
}

std::optional<std::vector<uint8_t>> EmulatedScanner::stream_control(const ControlSetup& s) {
  if (s.index == 0) {
    if (mode) log_text("[fw] stream stopped\n");
    mode.reset();
    ++stream_epoch;
    wake_stream_generator();
    return std::vector<uint8_t>{};
  }
  const uint16_t code = s.index & ~step_flag;
  if (!valid_mode_code(code)) return std::nullopt;
  // A start while streaming is a stop followed by a start.
  mode = StreamMode{static_cast<uint8_t>(code), (s.index & step_flag) != 0};
  plane = 0;
  ++stream_epoch;
  log_text(fmt::format("\x1b[32m[fw] stream mode {} started{}\x1b[0m\n", code, mode->step ? ", stepping" : ""));
  wake_stream_generator();
  return std::vector<uint8_t>{};
}

std::optional<std::vector<uint8_t>> EmulatedScanner::answer(const ControlSetup& s, std::span<const uint8_t> data) {
  if (s.request == 0x19) return fs.answer(s, data);
  const bool out = s.request_type == vendor_out_type && s.value == 1;
  const bool plain_in = s.request_type == vendor_in_type && s.value == 0 && s.index == 0;
  std::vector<uint8_t> reply;
  if (out && s.request == 0x00 && s.length == 0) return stream_control(s);
  if (out && s.request == 0x02 && s.index == 0 && s.length == 16) {
    std::array<uint32_t, 4> p{};
    for (size_t i = 0; i < 4; ++i) p[i] = le_u32(data, 4 * i);
    for (uint32_t v : p) {
      if (v > max_pulse_us) return std::nullopt;
    }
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
