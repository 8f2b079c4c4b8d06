/*
 * Reaches real USB devices through libusb, on one context shared by the whole process. Enumeration
 * turns each attached device into a reference that holds its identity and a function to open it;
 * opening gives a device object that owns the libusb handle and serves descriptors, configuration,
 * interfaces and control transfers. Bulk IN endpoints get a queue that borrows that handle and has
 * no thread of its own: transfers advance while a caller waits for a completion. Failures leave as
 * OS error numbers or as transfer errors with a kind, not as raw libusb codes.
 */
#include "scanners/usb/libusb_device.h"

#include "base/log.h"
#include "scanners/usb/open_device.h"

#include <libusb.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <mutex>

namespace ostrel::usb {
namespace {

constexpr std::string_view log_target = "ostrel::scanners::usb";

// libusb's error codes as the OS error numbers the layer reports.
int os_error_of(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_IO: return EIO;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOSYS;
    default: return EIO;
  }
}

// For control transfers, which return a libusb code; finished bulk transfers go through
// status_error instead. A time-out counts as cancelled but keeps ETIMEDOUT, where the bulk side
// reports ECANCELED. Codes without a kind of their own stay unknown with their OS number, so
// LIBUSB_ERROR_BUSY gives unknown and EBUSY.
TransferError transfer_error_of(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_TIMEOUT: return {TransferErrorKind::cancelled, ETIMEDOUT};
    case LIBUSB_ERROR_PIPE: return {TransferErrorKind::stall, EPIPE};
    case LIBUSB_ERROR_NO_DEVICE: return {TransferErrorKind::disconnected, ENODEV};
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_OVERFLOW: return {TransferErrorKind::fault, EPROTO};
    case LIBUSB_ERROR_INVALID_PARAM:
    case LIBUSB_ERROR_NOT_SUPPORTED: return {TransferErrorKind::invalid_argument, EINVAL};
    default: return {TransferErrorKind::unknown, os_error_of(libusb_error)};
  }
}

Speed speed_of(int libusb_speed) {
  switch (libusb_speed) {
    case LIBUSB_SPEED_LOW: return Speed::low;
    case LIBUSB_SPEED_FULL: return Speed::full;
    case LIBUSB_SPEED_HIGH: return Speed::high;
    case LIBUSB_SPEED_SUPER: return Speed::super;
    case LIBUSB_SPEED_SUPER_PLUS: return Speed::super_plus;
    default: return Speed::unknown;
  }
}

// libusb's time-out is in whole milliseconds and 0 means "none": a positive
// limit is rounded up so that it never turns into "wait forever".
unsigned int timeout_ms(std::chrono::milliseconds t) {
  // Zero and negative limits become the shortest wait libusb can express, 1 ms. 250 ms passes
  // unchanged, and limits from UINT_MAX up are held there, since the cast below could wrap them
  // round to a short wait or to 0.
  if (t.count() <= 0) return 1;
  if (t.count() >= static_cast<long long>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned int>(t.count());
}

// The process's one libusb context; null when the bus cannot be used.
libusb_context* process_context() {
  // The static is initialised once, even with several threads calling. A failed start is
  // remembered as null too, so the warning appears once and later calls don't try again.
  static libusb_context* const ctx = [] {
    libusb_context* c = nullptr;
    const int r = libusb_init(&c);
    if (r != 0) {
      OSTREL_WARN(log_target, "USB: the USB bus cannot be used ({}); attached scanners will not be found",
                  libusb_error_name(r));
      return static_cast<libusb_context*>(nullptr);
    }
    return c;
  }();
  return ctx;
}

// "/sys/bus/usb/devices/3-1.2": the device's place under its bus.
std::string sysfs_path_of(libusb_device* dev) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  std::string name = fmt::format("{}", libusb_get_bus_number(dev));
  // A root hub has no port numbers, so bus 3 itself becomes usb3. An error from libusb, which is
  // negative, takes the same path.
  if (n <= 0) return fmt::format("/sys/bus/usb/devices/usb{}", name);
  // The first port follows a dash and deeper ones a dot: bus 3 with ports 1 and 2 gives 3-1.2.
  for (int i = 0; i < n; ++i) name += fmt::format("{}{}", i == 0 ? "-" : ".", ports[i]);
  return "/sys/bus/usb/devices/" + name;
}

// Asynchronous bulk IN transfers on one endpoint; the thread that drives the
// endpoint runs libusb's event handling while it waits for the oldest one.
class LibusbBulkQueue final : public detail::BulkQueue {
 public:
  LibusbBulkQueue(libusb_device_handle* handle, uint8_t address) : handle_(handle), address_(address) {}
  ~LibusbBulkQueue() override {
    // Cancelling only asks. libusb may still write to the buffer and the Pending entry until the
    // callback has run, so each transfer is collected, and thereby freed, before the queue goes. A
    // wait that runs out leaves its entry queued and the loop tries again.
    cancel_all();
    while (!pending_.empty()) (void)next_completion(std::chrono::milliseconds(100));
  }

  void submit(TransferBuffer buffer) override {
    // On the heap because libusb keeps this address as user_data and the callback writes through
    // it; the deque can then move its pointers about while the entry stays put.
    auto p = std::make_unique<Pending>();
    p->buffer = std::move(buffer);
    p->transfer = libusb_alloc_transfer(0);
    if (p->transfer == nullptr) {
      p->refused = detail::refused_submission(ENOMEM);
    } else {
      auto bytes = p->buffer.bytes();
      // The final 0 sets no time limit on the transfer itself: it ends with data, an error or a
      // cancel. The timeout of next_completion limits only the caller's wait.
      libusb_fill_bulk_transfer(p->transfer, handle_, address_, bytes.data(), static_cast<int>(bytes.size()),
                                &LibusbBulkQueue::finished, p.get(), 0);
      const int r = libusb_submit_transfer(p->transfer);
      if (r != 0) p->refused = detail::refused_submission(os_error_of(r));
    }
    // A refused submission gets no callback, so it is marked done here. It still takes its place
    // in the queue, and next_completion reports the error in order and hands the buffer back.
    if (p->refused) p->done = 1;
    pending_.push_back(std::move(p));
  }

  size_t queued() override { return pending_.size(); }

  std::optional<Completion> next_completion(std::chrono::nanoseconds timeout) override {
    if (pending_.empty()) return std::nullopt;
    Pending& front = *pending_.front();
    // A fixed deadline, because handling events may return early for some other transfer and the
    // loop then waits only for the time left. A front entry that is already done is returned even
    // with a timeout of zero.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (front.done == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Whole seconds and the remainder: 1,250,000 µs becomes 1 s and 250,000 µs.
      timeval tv{static_cast<time_t>(left.count() / 1'000'000), static_cast<suseconds_t>(left.count() % 1'000'000)};
      // Passing the done flag lets libusb check it under its own locks, so this doesn't sleep on
      // when another thread has just handled the event that finished the front transfer.
      libusb_handle_events_timeout_completed(process_context(), &tv, &front.done);
    }
    std::unique_ptr<Pending> p = std::move(pending_.front());
    pending_.pop_front();
    Completion c;
    if (p->refused) {
      c.error = p->refused;
    } else {
      // The length is kept beside an error too, since a cancelled or failed transfer may have
      // delivered part of its data.
      c.length = static_cast<size_t>(std::max(p->transfer->actual_length, 0));
      c.error = status_error(p->transfer->status);
    }
    // Freed only after its length and status have been read. It is null when the allocation itself
    // was refused.
    if (p->transfer != nullptr) libusb_free_transfer(p->transfer);
    c.buffer = std::move(p->buffer);
    return c;
  }

  // Entries stay queued after this; each is still to be collected through next_completion. One
  // that finished before the cancel took effect keeps its own status.
  void cancel_all() override {
    for (auto& p : pending_) {
      if (p->done == 0 && p->transfer != nullptr) libusb_cancel_transfer(p->transfer);
    }
  }

 private:
  struct Pending {
    TransferBuffer buffer;
    libusb_transfer* transfer = nullptr;
    std::optional<TransferError> refused;
    // An int because libusb's event call takes a pointer to one.
    int done = 0;  // set by the callback, inside libusb's event handling
  };

  static void LIBUSB_CALL finished(libusb_transfer* t) { static_cast<Pending*>(t->user_data)->done = 1; }

  static std::optional<TransferError> status_error(libusb_transfer_status status) {
    switch (status) {
      case LIBUSB_TRANSFER_COMPLETED: return std::nullopt;
      case LIBUSB_TRANSFER_CANCELLED:
      case LIBUSB_TRANSFER_TIMED_OUT: return TransferError{TransferErrorKind::cancelled, ECANCELED};
      case LIBUSB_TRANSFER_STALL: return TransferError{TransferErrorKind::stall, EPIPE};
      case LIBUSB_TRANSFER_NO_DEVICE: return TransferError{TransferErrorKind::disconnected, ENODEV};
      case LIBUSB_TRANSFER_OVERFLOW:
      case LIBUSB_TRANSFER_ERROR: return TransferError{TransferErrorKind::fault, EPROTO};
    }
    return TransferError{TransferErrorKind::unknown, EIO};
  }

  // Borrowed from LibusbDevice, which closes it; the destructor's cancelling still needs it open.
  libusb_device_handle* handle_;
  uint8_t address_;
  std::deque<std::unique_ptr<Pending>> pending_;
};

class LibusbDevice final : public detail::OpenDevice {
 public:
  LibusbDevice(DeviceInfo info, libusb_device_handle* handle) : OpenDevice(std::move(info)), handle_(handle) {}
  ~LibusbDevice() override { libusb_close(handle_); }

  Result<std::vector<uint8_t>, UsbError> descriptors() override {
    // The device descriptor, then every configuration descriptor in full,
    // read from the device itself.
    std::vector<uint8_t> out(LIBUSB_DT_DEVICE_SIZE);
    int r = libusb_get_descriptor(handle_, LIBUSB_DT_DEVICE, 0, out.data(), static_cast<int>(out.size()));
    if (r < LIBUSB_DT_DEVICE_SIZE) return fail(read_failure(r));
    // The last byte of the 18-byte device descriptor is the number of configurations.
    const uint8_t configurations = out[17];
    for (uint8_t i = 0; i < configurations; ++i) {
      uint8_t head[LIBUSB_DT_CONFIG_SIZE];
      r = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, i, head, sizeof head);
      if (r < LIBUSB_DT_CONFIG_SIZE) return fail(read_failure(r));
      // The total length is little-endian in bytes 2 and 3: 0x20, 0x01 gives 0x0120, 288 bytes for
      // the configuration with its interfaces and endpoints.
      const uint16_t total = static_cast<uint16_t>(head[2] | (head[3] << 8));
      std::vector<uint8_t> config(std::max<size_t>(total, LIBUSB_DT_CONFIG_SIZE));
      r = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, i, config.data(), static_cast<int>(config.size()));
      if (r < 0) return fail(read_failure(r));
      // Cut to what the device really sent, so that no zero padding gets between one configuration
      // and the next.
      config.resize(static_cast<size_t>(r));
      out.insert(out.end(), config.begin(), config.end());
    }
    return out;
  }

  Result<uint8_t, int> active_configuration() override {
    int value = 0;
    const int r = libusb_get_configuration(handle_, &value);
    if (r != 0) return fail(os_error_of(r));
    return static_cast<uint8_t>(value);
  }

  Result<void, int> set_configuration(uint8_t value) override {
    const int r = libusb_set_configuration(handle_, value);
    if (r != 0) return fail(os_error_of(r));
    return {};
  }

  Result<void, int> claim_interface(uint8_t number) override {
    const int r = libusb_claim_interface(handle_, number);
    if (r != 0) return fail(os_error_of(r));
    return {};
  }

  void release_interface(uint8_t number) override { libusb_release_interface(handle_, number); }

  Result<void, TransferError> control_out(const ControlSetup& setup, std::span<const uint8_t> data,
                                          std::chrono::milliseconds timeout) override {
    // libusb takes a mutable pointer for both directions but only reads an OUT stage.
    auto* stage = const_cast<unsigned char*>(data.data());
    const int r = libusb_control_transfer(handle_, setup.request_type, setup.request, setup.value, setup.index,
                                          stage, static_cast<uint16_t>(data.size()), timeout_ms(timeout));
    if (r < 0) return fail(transfer_error_of(r));
    return {};
  }

  Result<size_t, TransferError> control_in(const ControlSetup& setup, std::span<uint8_t> buffer,
                                           std::chrono::milliseconds timeout) override {
    const int r = libusb_control_transfer(handle_, setup.request_type, setup.request, setup.value, setup.index,
                                          buffer.data(), static_cast<uint16_t>(buffer.size()), timeout_ms(timeout));
    // Zero or more is the number of bytes transferred, so only a negative result is an error.
    if (r < 0) return fail(transfer_error_of(r));
    return static_cast<size_t>(r);
  }

  Result<std::unique_ptr<detail::BulkQueue>, int> open_bulk_in(uint8_t number, uint8_t address) override {
    (void)number;  // libusb addresses endpoints by their address alone
    // Bit 7 of an endpoint address is its direction: 0x81 is IN and passes, 0x02 is OUT and is
    // refused.
    if ((address & 0x80) == 0) return fail(EINVAL);
    return std::unique_ptr<detail::BulkQueue>(std::make_unique<LibusbBulkQueue>(handle_, address));
  }

  // Null where the platform offers no such memory. The block belongs to this handle and is
  // released with the same size.
  uint8_t* allocate_zero_copy(size_t size) override { return libusb_dev_mem_alloc(handle_, size); }
  void free_zero_copy(uint8_t* data, size_t size) override { libusb_dev_mem_free(handle_, data, size); }

 private:
  static UsbError read_failure(int r) {
    // A result of zero or more means a descriptor came back too short, which has no libusb code,
    // hence EPROTO.
    const int os = r < 0 ? os_error_of(r) : EPROTO;
    return UsbError{"failed to read the device's descriptors", os};
  }
  libusb_device_handle* handle_;
};

}  // namespace

Result<std::vector<Device>, UsbError> list_libusb_devices() {
  std::vector<Device> devices;
  libusb_context* ctx = process_context();
  // An unusable bus reads as no devices, not as an error; process_context has already logged it.
  if (ctx == nullptr) return devices;

  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  if (n < 0) {
    const int r = static_cast<int>(n);
    return fail(UsbError{"failed to enumerate USB devices", os_error_of(r)});
  }
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* dev = list[i];
    libusb_device_descriptor d{};
    // A device whose descriptor can't be read is left out and the others are still listed.
    if (libusb_get_device_descriptor(dev, &d) != 0) continue;
    auto ref = std::make_shared<detail::DeviceRef>();
    ref->info = DeviceInfo{d.idVendor, d.idProduct, libusb_get_bus_number(dev), libusb_get_device_address(dev),
                           speed_of(libusb_get_device_speed(dev)), sysfs_path_of(dev)};
    // The reference keeps the device known to libusb until the last copy of it goes.
    std::shared_ptr<libusb_device> held(libusb_ref_device(dev), libusb_unref_device);
    // Nothing is opened while listing; each call opens a handle of its own. The info is copied in
    // because capturing ref would make the reference own itself and never be released.
    ref->open = [held, info = ref->info]() -> Result<std::shared_ptr<detail::OpenDevice>, int> {
      libusb_device_handle* handle = nullptr;
      const int r = libusb_open(held.get(), &handle);
      if (r != 0) return fail(os_error_of(r));
      return std::shared_ptr<detail::OpenDevice>(std::make_shared<LibusbDevice>(info, handle));
    };
    devices.emplace_back(std::move(ref));
  }
  // The 1 also drops the list's own reference to each device; those kept in held live on through
  // theirs.
  libusb_free_device_list(list, 1);
  return devices;
}

}  // namespace ostrel::usb
