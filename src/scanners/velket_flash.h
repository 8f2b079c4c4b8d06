// The lower half of the scanner's software update: downloading FX3 images
// into the boot-loader, the flash programmer that erases, writes and checks
// the SPI flash, and the waits for each device the scanner turns into on the
// way (FX3 boot-loader, flash programmer, scanner software).
//
// Every operation blocks its calling thread (the update's own) and reports
// progress through an `UpdateStatus`. Failures are chained `Error`s whose
// outermost message is what the user sees.
//
// The scanner is followed by its USB port through each re-enumeration
// (`UpdatePort`), and no device is written while another waits in the FX3
// boot-loader or flash programmer beside it.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "scanners/scanner_uuid.h"
#include "scanners/usb/usb.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_discovery.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::scanners {

// A new status text with the fraction (0 to 1) of the whole update done.
using UpdateStatus = std::function<void(std::string_view text, float fraction)>;

// The waits of an update. The program uses the defaults; tests against the
// emulated scanner at a scaled pace divide them alike.
struct UpdateTimes {
  std::chrono::nanoseconds device_wait = std::chrono::seconds(15);
  std::chrono::nanoseconds device_poll = std::chrono::milliseconds(300);
  std::chrono::nanoseconds generic_poll = std::chrono::milliseconds(200);
  std::chrono::nanoseconds ready_poll = std::chrono::milliseconds(500);
  std::chrono::nanoseconds scanner_wait = std::chrono::seconds(30);
  std::chrono::nanoseconds scanner_poll = std::chrono::milliseconds(500);
  std::chrono::nanoseconds zero_uuid_settle = std::chrono::seconds(5);

  // Every duration divided by `k`.
  [[nodiscard]] UpdateTimes scaled(double k) const;
};

// The images and waits one update uses.
struct UpdateSetup {
  std::span<const uint8_t> flash_programmer;
  std::span<const uint8_t> generic_software;
  std::span<const uint8_t> scanner_software;
  UpdateTimes times;
};

// The carried images (carried_images.h) with the real waits.
UpdateSetup carried_update_setup();

// The USB port the update follows; none until the first device is found.
using UpdatePort = std::optional<std::string>;

// Among the enumerated devices, the one with these ids on `port` (any port
// when none); fails with "several devices wait in the FX3 boot-loader; unplug
// all but the scanner" when more than one device sits in the FX3 boot-loader
// or flash programmer. Pure; used by every wait for a device.
Result<std::optional<size_t>> pick_update_device(const std::vector<usb::DeviceInfo>& devices, uint16_t vendor_id,
                                                 uint16_t product_id, const UpdatePort& port);

// Waits up to `times.device_wait` for the device 0x04B4:`product_id` on
// `port` and returns it opened; none when none came. Enumeration and open
// failures only prolong the wait; several devices in the boot-loader fail.
Result<std::optional<usb::DeviceHandle>> wait_for_usb_device(uint16_t product_id, const UpdatePort& port,
                                                             const UpdateTimes& times);

// Tests `image`, writes its sections into FX3 RAM in chunks of at most 2,048
// bytes and starts it. Fails with the image test's text or the failing
// transfer's text; an image that fails the test sends nothing.
Result<void> download_fx3_image(UsbRuntime& rt, const usb::Interface& iface, std::span<const uint8_t> image);

// Waits for the FX3 boot-loader and downloads the flash programmer into it.
// Sets `port` to the boot-loader's port when it was none.
Result<void> load_flash_programmer(UsbRuntime& rt, const UpdateStatus& status, const UpdateSetup& setup,
                                   UpdatePort& port);

// Waits for the flash programmer on `port` and writes `image` with
// write_flash_image; its failure comes as the cause of "programming SPI flash".
Result<void> program_spi_flash(UsbRuntime& rt, std::span<const uint8_t> image, const UpdateStatus& status,
                               const UpdateSetup& setup, UpdatePort& port);

// Erases the sectors the image needs, writes its pages, waits for the flash,
// reads every page back and compares it, then resets the device (whose
// answer is not awaited). An image of more than 65,536 pages is refused
// before the first erase.
Result<void> write_flash_image(UsbRuntime& rt, const usb::Interface& iface, std::span<const uint8_t> image,
                               const UpdateStatus& status, const UpdateTimes& times);

// Polls the flash status up to 20 times, `times.ready_poll` apart.
Result<void> wait_flash_ready(UsbRuntime& rt, const usb::Interface& iface, const UpdateTimes& times);

// Waits for the scanner to come back after the reset, through discovery: the
// one of `uuid` with `match_uuid`, else the first not in `known`. A scanner
// with the all-zero identity is taken only once one has been seen for
// `times.zero_uuid_settle`; one whose factory record names another serial
// than `expected_serial` is never taken.
Result<ScannerInfo> wait_for_scanner(bool match_uuid, const ScannerUuid& uuid, const std::vector<ScannerUuid>& known,
                                     const std::optional<std::string>& expected_serial, const UpdateStatus& status,
                                     const UpdateTimes& times);

// A driver error as the update carries it: a transfer's own text, any other
// error's display text.
Error update_error(const VelketError& error);

}  // namespace ostrel::scanners
