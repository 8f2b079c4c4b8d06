// Inside the USB layer only: the one seam between a libusb device and the
// emulated scanner. Public code goes through usb.h.
#pragma once

#include "scanners/usb/usb.h"

#include <cerrno>

namespace ostrel::usb::detail {

// The device side of a BulkInEndpoint (see usb.h for what each call does).
class BulkQueue {
 public:
  virtual ~BulkQueue() = default;
  virtual void submit(TransferBuffer buffer) = 0;
  virtual size_t queued() = 0;
  virtual std::optional<Completion> next_completion(std::chrono::nanoseconds timeout) = 0;
  virtual void cancel_all() = 0;
};

// What a submission refused with `os_error` completes with, alike for both
// kinds of device: the device gone reads as disconnected, anything else (the
// USB buffer pool exhausted gives ENOMEM) as that error.
inline TransferError refused_submission(int os_error) {
  if (os_error == ENODEV) return {TransferErrorKind::disconnected, ENODEV};
  if (os_error == EINVAL) return {TransferErrorKind::invalid_argument, EINVAL};
  return {TransferErrorKind::unknown, os_error};
}

// One opened device. Failures of the configuration and claim calls are the
// OS error number (errno) the operation failed with; the layer turns them
// into texts once for both kinds of device.
class OpenDevice {
 public:
  explicit OpenDevice(DeviceInfo info) : info_(std::move(info)) {}
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  virtual ~OpenDevice() = default;

  [[nodiscard]] const DeviceInfo& info() const { return info_; }

  virtual Result<std::vector<uint8_t>, UsbError> descriptors() = 0;
  // 0 while the device is unconfigured.
  virtual Result<uint8_t, int> active_configuration() = 0;
  virtual Result<void, int> set_configuration(uint8_t value) = 0;
  virtual Result<void, int> claim_interface(uint8_t number) = 0;
  virtual void release_interface(uint8_t number) = 0;
  // One control transfer each; `setup.length` is the size of the data stage
  // (OUT) or of the buffer to fill (IN). An IN returns the bytes received.
  virtual Result<void, TransferError> control_out(const ControlSetup& setup, std::span<const uint8_t> data,
                                                  std::chrono::milliseconds timeout) = 0;
  virtual Result<size_t, TransferError> control_in(const ControlSetup& setup, std::span<uint8_t> buffer,
                                                   std::chrono::milliseconds timeout) = 0;
  // The bulk IN endpoint `address` of claimed interface `number`.
  virtual Result<std::unique_ptr<BulkQueue>, int> open_bulk_in(uint8_t number, uint8_t address) = 0;
  // See Interface::silence_clock: the host's steady clock unless the device
  // keeps one of its own.
  virtual std::chrono::nanoseconds silence_clock() {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  // Zero-copy transfer memory, or null where the device has none to give.
  virtual uint8_t* allocate_zero_copy(size_t size) {
    (void)size;
    return nullptr;
  }
  virtual void free_zero_copy(uint8_t* data, size_t size) {
    (void)data;
    (void)size;
  }

 private:
  DeviceInfo info_;
};

// An enumerated device: what was seen of it and how to open it.
struct DeviceRef {
  DeviceInfo info;
  std::function<Result<std::shared_ptr<OpenDevice>, int>()> open;
};

}  // namespace ostrel::usb::detail
