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
};

Emulator& emulator();

// Applies `change` to the device's presence: leaving the bus drops every
// handle and transfer; coming back takes the next address with fresh endpoints.
void change_presence(Emulator& e, const std::function<void(Emulator&)>& change);

template <class F>
auto with_device(F&& f) {
  Emulator& e = emulator();
  std::lock_guard lock(e.mutex);
  return f(e);
}

}  // namespace ostrel::usb::emu
