// Inside the USB layer only: the emulated scanner's software-update side.
// Asked to (request 0x01 with the reboot guard) it leaves the bus and comes
// back as the FX3 boot-loader, which loads images into RAM and starts those
// the test API registered: the flash programmer, which erases, writes (bits
// AND-ed in, as real NOR flash does), reads back and resets, or the generic
// scanner software. After a reset the device starts from its flash: as the
// scanner when the flash holds a sound FX3 image, else as the boot-loader.
//
// Guarded by the device mutex (emulator.h) like the rest of the device.
#pragma once

#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb/usb.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::usb::emu {

struct Emulator;

// Bytes loaded into RAM, by start address; writes that continue a block join it.
using RamImage = std::map<uint32_t, std::vector<uint8_t>>;

struct BootFlow {
  BootState state = BootState::scanner;
  BootState after_off_bus = BootState::scanner;                  // scanner: start from the flash
  std::optional<std::chrono::steady_clock::time_point> back_at;  // none: off the bus until unplugged
  RamImage ram;
  size_t ram_bytes = 0;
  struct Registered {
    RamImage load;
    uint32_t entry = 0;
    ImageRole role = ImageRole::flash_programmer;
  };
  std::vector<Registered> images;
  // None while the flash holds the scanner's own software, untouched.
  std::optional<std::vector<uint8_t>> flash;
  // A restart the device makes once its reply to the current request is out.
  struct Leave {
    BootState next = BootState::fx3_bootloader;
    bool comes_back = true;
  };
  std::optional<Leave> leave_after_reply;
  uint32_t busy_polls = 0;  // status polls that still answer busy
  bool corrupt_next_write = false;
};

// The vendor and product id the device enumerates with now.
std::pair<uint16_t, uint16_t> boot_flow_ids(const BootFlow& flow);
// Device and configuration descriptors of the boot-loader, programmer and
// generic software: one vendor interface without endpoints.
std::vector<uint8_t> boot_flow_descriptors(const BootFlow& flow);
// Brings the device back onto the bus once its restart is over. Called at
// every enumeration.
void settle_boot_flow(Emulator& e);
// The flow's answer to a request: none when the request is not the flow's
// (the scanner answers it); otherwise the reply, or none to stall.
std::optional<std::optional<std::vector<uint8_t>>> answer_boot_flow(Emulator& e, const ControlSetup& setup,
                                                                    std::span<const uint8_t> data);
// Makes the restart a request asked for, after its reply (or its time-out).
void finish_boot_flow_request(Emulator& e);
// Power-up: the scanner when the flash holds a sound image (or was never
// touched), the FX3 boot-loader otherwise.
void start_from_flash(Emulator& e);

}  // namespace ostrel::usb::emu
