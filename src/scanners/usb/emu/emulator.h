// Inside the USB layer only: the one emulated device of the process, its USB
// face's state beside the scanner it models, behind one device mutex.
#pragma once

#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/emu/emulated_bootloader.h"
#include "scanners/usb/emu/emulated_scanner.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ostrel::usb::emu {

struct Emulator {
  std::mutex mutex;                     // guards every field below: the device's whole state
  std::condition_variable bus_changed;  // wakes held replies: the device left the bus or a readout ended
  DeviceSpec spec;
  Pace pace = Pace::Real;
  bool switch_on = false;    // OSTREL_EMULATE_SCANNER at the last enumeration
  bool unplugged = false;    // by the test API
  bool seen_on_bus = false;  // on the bus since the last reset: coming back takes the next address
  uint8_t address = 1;
  uint64_t generation = 1;   // changes whenever the device leaves the bus or is reset
  uint8_t active_configuration = 1;
  bool interface_claimed = false;
  std::chrono::nanoseconds hold{0};
  std::map<uint8_t, size_t> reply_lengths;
  std::deque<ControlRecord> log;

  EmulatedScanner scanner;
  BootFlow boot;  // the software-update side: boot-loader, programmer, flash

  [[nodiscard]] bool present() const { return switch_on && !unplugged && boot.state != BootState::off_bus; }

  // A device duration at the current pace.
  [[nodiscard]] std::chrono::nanoseconds paced(std::chrono::nanoseconds d) const { return emu::paced(pace, d); }

  // The silence clock (usb::Interface::silence_clock): how long the device
  // has held its stream back of its own accord, summed over the process.
  // What it sends changes only under the device mutex, so bringing the sum
  // up to date on entering and on leaving every section that may change it
  // (`SilenceNoted`) counts each stretch by what the device was doing in it.
  [[nodiscard]] bool holding_back() const { return !(present() && scanner.sending()); }
  void note_silence() {
    const auto now = std::chrono::steady_clock::now();
    if (silent_when_noted && silence_noted != std::chrono::steady_clock::time_point{}) silence_total += now - silence_noted;
    silence_noted = now;
    silent_when_noted = holding_back();
  }
  std::chrono::nanoseconds silence_total{0};
  std::chrono::steady_clock::time_point silence_noted{};
  bool silent_when_noted = true;
};

// Notes the silence clock when made and when dropped; made just after the
// device mutex is taken, so it is dropped before the mutex is given back.
struct SilenceNoted {
  explicit SilenceNoted(Emulator& e) : e(e) { e.note_silence(); }
  SilenceNoted(const SilenceNoted&) = delete;
  SilenceNoted& operator=(const SilenceNoted&) = delete;
  ~SilenceNoted() { e.note_silence(); }
  Emulator& e;
};

Emulator& emulator();

// Applies `change` to the device's presence: leaving the bus drops every
// handle and transfer; coming back takes the next address with fresh endpoints.
void change_presence(Emulator& e, const std::function<void(Emulator&)>& change);

template <class F>
auto with_device(F&& f) {
  Emulator& e = emulator();
  std::lock_guard lock(e.mutex);
  SilenceNoted noted(e);
  return f(e);
}

}  // namespace ostrel::usb::emu
