// The program's own USB layer: enumeration, descriptors, configuration,
// interface claims, control transfers and transfer buffers.
//
// Every opened device is either a libusb device or the emulated Velket 135
// (usb/emu/), which appears after whatever libusb finds while
// OSTREL_EMULATE_SCANNER is exactly "1". The choice is made inside this
// layer; nothing above it knows which one it talks to.
//
// All calls block the calling thread; a control transfer ends at its time-out
// at the latest. Handles are shared: copies of a `DeviceHandle` or an
// `Interface` refer to the same open device or claim, and the claim is
// released when its last copy goes.
#pragma once

#include "base/result.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::usb {

enum class Speed : uint8_t { unknown, low, full, high, super, super_plus };

// "Low", "Full", "High", "Super", "SuperPlus"; "unknown speed".
std::string_view speed_name(Speed speed);

// A failure to open, configure or claim a device.
struct UsbError {
  std::string description;
  std::optional<int> os_error;
};

// "device is busy (errno 16)"; the description alone without an error number.
std::string usb_error_text(const UsbError& error);

enum class TransferErrorKind : uint8_t { cancelled, stall, disconnected, fault, invalid_argument, unknown };

// A transfer that did not complete; `os_error` is meaningful for `unknown`.
struct TransferError {
  TransferErrorKind kind = TransferErrorKind::unknown;
  int os_error = 0;
};

// "transfer was cancelled", "endpoint stalled", ..., "unknown (errno 71)".
std::string transfer_error_text(const TransferError& error);

// The setup packet of a control transfer.
struct ControlSetup {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;

  bool operator==(const ControlSetup&) const = default;
};

// What enumeration reports of one device.
struct DeviceInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint8_t bus = 0;
  uint8_t address = 0;
  Speed speed = Speed::unknown;
  std::string sysfs_path;
};

namespace detail {
class OpenDevice;
struct DeviceRef;
}  // namespace detail

// A buffer for bulk transfers: zero-copy memory mapped from the device file
// where the device offers it and NUSB_NO_RAW_IO does not forbid it, ordinary
// memory otherwise. Move-only; frees itself.
class TransferBuffer {
 public:
  TransferBuffer() = default;
  TransferBuffer(TransferBuffer&&) noexcept;
  TransferBuffer& operator=(TransferBuffer&&) noexcept;
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;
  ~TransferBuffer();

  [[nodiscard]] std::span<uint8_t> bytes() const { return {data_, size_}; }
  [[nodiscard]] bool zero_copy() const { return zero_copy_; }
  [[nodiscard]] bool empty() const { return data_ == nullptr; }

  // Ordinary memory of `size` bytes, never a mapping.
  static TransferBuffer ordinary(size_t size);

 private:
  friend class Interface;
  void release();
  std::shared_ptr<detail::OpenDevice> device_;  // keeps a zero-copy mapping's device open
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool zero_copy_ = false;
};

// One finished bulk transfer, taken from its endpoint in submission order.
struct Completion {
  TransferBuffer buffer;
  size_t length = 0;                   // bytes received
  std::optional<TransferError> error;  // none: completed without error
};

namespace detail {
class BulkQueue;
}

// A bulk IN endpoint of a claimed interface with its queue of transfers,
// driven by one thread. Transfers complete in the order they were submitted.
// Dropping it cancels what is queued and waits for every transfer to return.
class BulkInEndpoint {
 public:
  BulkInEndpoint() = default;
  BulkInEndpoint(BulkInEndpoint&&) noexcept;
  BulkInEndpoint& operator=(BulkInEndpoint&&) noexcept;
  ~BulkInEndpoint();

  // Queues `buffer` as an IN transfer of its full size. A submission the
  // system refuses (its USB buffer pool exhausted, the device gone) is not an
  // error here: it comes back as a completion with that error, in its turn.
  void submit(TransferBuffer buffer);
  // Transfers submitted and not yet taken by next_completion.
  [[nodiscard]] size_t queued() const;
  // The oldest transfer once it is finished, waiting at most `timeout`; none
  // when nothing is queued or it did not finish in time.
  std::optional<Completion> next_completion(std::chrono::nanoseconds timeout);
  // Cancels every queued transfer; each comes back through next_completion,
  // cancelled unless it finished first.
  void cancel_all();

 private:
  friend class Interface;
  std::shared_ptr<void> claim_;  // keeps the interface claimed
  std::unique_ptr<detail::BulkQueue> queue_;
};

// A claimed interface of an open device.
class Interface {
 public:
  Interface() = default;

  [[nodiscard]] uint8_t number() const;
  [[nodiscard]] const DeviceInfo& device() const;

  // Control OUT on the default pipe with `data` as the data stage.
  Result<void, TransferError> control_out(const ControlSetup& setup, std::span<const uint8_t> data,
                                          std::chrono::milliseconds timeout) const;
  // Control IN of at most `setup.length` bytes; returns the bytes received.
  Result<std::vector<uint8_t>, TransferError> control_in(const ControlSetup& setup,
                                                         std::chrono::milliseconds timeout) const;

  // A transfer buffer of `size` bytes (see TransferBuffer).
  [[nodiscard]] TransferBuffer allocate_buffer(size_t size) const;

  // Opens the bulk IN endpoint `address` (0x81 to 0x8F) of this interface.
  [[nodiscard]] Result<BulkInEndpoint, UsbError> open_bulk_in(uint8_t address) const;

  // The clock a watchdog on this device's stream reads: it runs while the
  // device may be sending and is not. A real device runs on its own, so its
  // clock is the host's steady clock. The emulated scanner runs on the
  // host's processor, where a busy host can starve it: its clock runs only
  // while it holds its stream back of its own accord (no stream started,
  // silenced, or off the bus), never while it makes a frame, waits on its
  // pace or on the host's transfers.
  [[nodiscard]] std::chrono::nanoseconds silence_clock() const;

 private:
  friend class DeviceHandle;
  struct Claim;
  explicit Interface(std::shared_ptr<Claim> claim) : claim_(std::move(claim)) {}
  std::shared_ptr<Claim> claim_;
};

// An open device.
class DeviceHandle {
 public:
  DeviceHandle() = default;
  explicit DeviceHandle(std::shared_ptr<detail::OpenDevice> device) : device_(std::move(device)) {}

  [[nodiscard]] const DeviceInfo& info() const;

  // The raw descriptors as the device reports them: its 18-byte device
  // descriptor followed by each configuration descriptor in full.
  [[nodiscard]] Result<std::vector<uint8_t>, UsbError> descriptors() const;
  // The bConfigurationValue in force; none while the device is unconfigured.
  [[nodiscard]] Result<std::optional<uint8_t>, UsbError> active_configuration() const;
  // Selects a configuration. Its failures read "configuration not found",
  // "device disconnected", "device is busy" or "failed to set configuration",
  // each with the OS error number.
  [[nodiscard]] Result<void, UsbError> set_configuration(uint8_t value) const;
  // Claims an interface for this process alone; a second claim fails busy.
  [[nodiscard]] Result<Interface, UsbError> claim_interface(uint8_t number) const;

 private:
  std::shared_ptr<detail::OpenDevice> device_;
};

// One enumerated device, not yet opened.
class Device {
 public:
  explicit Device(std::shared_ptr<const detail::DeviceRef> ref) : ref_(std::move(ref)) {}

  [[nodiscard]] const DeviceInfo& info() const;
  [[nodiscard]] Result<DeviceHandle, UsbError> open() const;

 private:
  std::shared_ptr<const detail::DeviceRef> ref_;
};

// The devices on the USB bus in enumeration order, followed by the emulated
// scanner while OSTREL_EMULATE_SCANNER is exactly "1" (read at every call).
// A machine without a usable USB bus lists no real device and is not an error.
Result<std::vector<Device>, UsbError> list_devices();

// OSTREL_EMULATE_SCANNER: on only when exactly "1"; read anew at every call.
bool emulated_scanner_switch();
bool emulated_scanner_switch_from(const std::optional<std::string>& value);

// NUSB_NO_RAW_IO: when set to anything but "" or "0", transfer buffers are
// ordinary memory rather than zero-copy mappings; read at every allocation.
bool raw_io_disabled();
bool raw_io_disabled_from(const std::optional<std::string>& value);

}  // namespace ostrel::usb
