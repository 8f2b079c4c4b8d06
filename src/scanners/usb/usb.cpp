/*
 * Gives libusb devices and the emulated scanner one public interface and turns their errno values
 * into error texts. Control runs from list_devices through Device::open and claim_interface to an
 * Interface, which does control transfers, hands out buffers and opens bulk endpoints. Shared
 * pointers run the other way: an endpoint holds its claim, and a claim or a zero-copy buffer holds
 * the open device, so handles may be dropped in any order.
 */
#include "scanners/usb/usb.h"

#include "base/environment.h"
#include "scanners/usb/emu/emulated_device.h"
#include "scanners/usb/libusb_device.h"
#include "scanners/usb/open_device.h"

#include <cerrno>
#include <new>

namespace ostrel::usb {
namespace {

UsbError os_failure(std::string description, int os_error) { return UsbError{std::move(description), os_error}; }

// An errno without a case gets the general text, but the caller still attaches the number: EIO
// reads "failed to open device (errno 5)".
std::string open_failure_text(int os_error) {
  switch (os_error) {
    case ENODEV: return "device disconnected";
    case ENOENT: return "device not found";
    case EACCES: return "permission denied";
    case EBUSY: return "device is busy";
    default: return "failed to open device";
  }
}

std::string claim_failure_text(int os_error) {
  switch (os_error) {
    case EBUSY: return "device is busy";
    case ENODEV: return "device disconnected";
    case ENOENT: return "interface not found";
    case EINVAL: return "invalid interface number";
    default: return "failed to claim interface";
  }
}

// The same errno means different things per call, hence separate tables: EINVAL is a missing
// configuration here but a bad interface number when claiming.
std::string configuration_failure_text(int os_error) {
  switch (os_error) {
    case EINVAL: return "configuration not found";
    case ENODEV: return "device disconnected";
    case EBUSY: return "device is busy";
    default: return "failed to set configuration";
  }
}

}  // namespace

std::string_view speed_name(Speed speed) {
  switch (speed) {
    case Speed::low: return "Low";
    case Speed::full: return "Full";
    case Speed::high: return "High";
    case Speed::super: return "Super";
    case Speed::super_plus: return "SuperPlus";
    // Leaves the switch for the return below, which also catches values outside the enum. Without
    // a default label, compilers can warn when a new enumerator has no case.
    case Speed::unknown: break;
  }
  return "unknown speed";
}

std::string usb_error_text(const UsbError& error) {
  // Tests whether a number is present, not its value, so an os_error of 0 is still printed.
  if (!error.os_error) return error.description;
  return fmt::format("{} (errno {})", error.description, *error.os_error);
}

std::string transfer_error_text(const TransferError& error) {
  switch (error.kind) {
    case TransferErrorKind::cancelled: return "transfer was cancelled";
    case TransferErrorKind::stall: return "endpoint stalled";
    case TransferErrorKind::disconnected: return "device disconnected";
    case TransferErrorKind::fault: return "hardware fault or protocol violation";
    case TransferErrorKind::invalid_argument: return "invalid or unsupported argument";
    case TransferErrorKind::unknown: break;
  }
  // Only this kind shows its errno. A submission refused with ENOMEM reads "unknown (errno 12)" on
  // Linux, while one refused with ENODEV reads just "device disconnected".
  return fmt::format("unknown (errno {})", error.os_error);
}

// ---- transfer buffers ----

TransferBuffer::TransferBuffer(TransferBuffer&& o) noexcept
    : device_(std::move(o.device_)), data_(o.data_), size_(o.size_), zero_copy_(o.zero_copy_) {
  // The source must forget the memory, or its destructor would free it a second time.
  o.data_ = nullptr;
  o.size_ = 0;
  o.zero_copy_ = false;
}

TransferBuffer& TransferBuffer::operator=(TransferBuffer&& o) noexcept {
  if (this != &o) {
    release();
    device_ = std::move(o.device_);
    data_ = o.data_;
    size_ = o.size_;
    zero_copy_ = o.zero_copy_;
    o.data_ = nullptr;
    o.size_ = 0;
    o.zero_copy_ = false;
  }
  return *this;
}

TransferBuffer::~TransferBuffer() { release(); }

// Frees the memory the way it was obtained and returns to the empty state, so a repeated call does
// nothing. The mapping goes back through device_, which therefore has to be reset after the free.
void TransferBuffer::release() {
  if (data_ != nullptr) {
    if (zero_copy_) {
      device_->free_zero_copy(data_, size_);
    } else {
      ::operator delete(data_);
    }
  }
  device_.reset();
  data_ = nullptr;
  size_ = 0;
  zero_copy_ = false;
}

// The bytes are uninitialised. A size of 0 still yields a non-null pointer, so empty() is false
// for it.
TransferBuffer TransferBuffer::ordinary(size_t size) {
  TransferBuffer b;
  b.size_ = size;
  b.data_ = static_cast<uint8_t*>(::operator new(size));
  return b;
}

// ---- bulk endpoints ----

BulkInEndpoint::BulkInEndpoint(BulkInEndpoint&&) noexcept = default;

BulkInEndpoint& BulkInEndpoint::operator=(BulkInEndpoint&& o) noexcept {
  if (this != &o) {
    // Assigning over the members directly would destroy the old queue without the cancelling and
    // draining that the destructor does.
    BulkInEndpoint old(std::move(*this));  // drained and released at the end of this scope
    claim_ = std::move(o.claim_);
    queue_ = std::move(o.queue_);
  }
  return *this;
}

BulkInEndpoint::~BulkInEndpoint() {
  if (!queue_) return;
  // Cancelled transfers still have to be collected, so the loop runs until none is queued. The 100
  // ms bounds one wait, not the whole drain.
  queue_->cancel_all();
  while (queue_->queued() > 0) (void)queue_->next_completion(std::chrono::milliseconds(100));
  // The queue goes while claim_ still holds the interface.
  queue_.reset();
}

// Needs an endpoint from open_bulk_in: unlike queued(), it does not check for the null queue of a
// default-constructed or moved-from one.
void BulkInEndpoint::submit(TransferBuffer buffer) { queue_->submit(std::move(buffer)); }

size_t BulkInEndpoint::queued() const { return queue_ ? queue_->queued() : 0; }

std::optional<Completion> BulkInEndpoint::next_completion(std::chrono::nanoseconds timeout) {
  return queue_->next_completion(timeout);
}

void BulkInEndpoint::cancel_all() { queue_->cancel_all(); }

// ---- claimed interfaces ----

struct Interface::Claim {
  std::shared_ptr<detail::OpenDevice> device;
  uint8_t number = 0;
  Claim(std::shared_ptr<detail::OpenDevice> d, uint8_t n) : device(std::move(d)), number(n) {}
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  // Runs once the last Interface copy and the last endpoint sharing this claim are gone. The
  // device member is destroyed after this body, so the device is still open here.
  ~Claim() { device->release_interface(number); }
};

uint8_t Interface::number() const { return claim_->number; }
const DeviceInfo& Interface::device() const { return claim_->device->info(); }

Result<void, TransferError> Interface::control_out(const ControlSetup& setup, std::span<const uint8_t> data,
                                                   std::chrono::milliseconds timeout) const {
  // The length field has 16 bits: 65535 bytes fit, while 65536 would wrap to 0.
  if (data.size() > 0xFFFF) return fail(TransferError{TransferErrorKind::invalid_argument, EINVAL});
  ControlSetup s = setup;
  // The caller's setup.length is ignored in favour of the real data size.
  s.length = static_cast<uint16_t>(data.size());
  return claim_->device->control_out(s, data, timeout);
}

Result<std::vector<uint8_t>, TransferError> Interface::control_in(const ControlSetup& setup,
                                                                  std::chrono::milliseconds timeout) const {
  std::vector<uint8_t> reply(setup.length);
  auto r = claim_->device->control_in(setup, reply, timeout);
  if (!r.ok()) return fail(r.error());
  // Cuts the reply to what arrived: 18 bytes received for a length of 64 give 18. The minimum
  // keeps resize from growing the vector with zeros should a larger count be reported.
  reply.resize(std::min(*r, reply.size()));
  return reply;
}

std::chrono::nanoseconds Interface::silence_clock() const { return claim_->device->silence_clock(); }

TransferBuffer Interface::allocate_buffer(size_t size) const {
  TransferBuffer b;
  b.size_ = size;
  if (!raw_io_disabled()) b.data_ = claim_->device->allocate_zero_copy(size);
  // Null means either that the switch forbids mappings or that the device gave none; both fall
  // back to ordinary memory.
  if (b.data_ != nullptr) {
    b.zero_copy_ = true;
    b.device_ = claim_->device;
  } else {
    b = TransferBuffer::ordinary(size);
  }
  return b;
}

Result<BulkInEndpoint, UsbError> Interface::open_bulk_in(uint8_t address) const {
  auto r = claim_->device->open_bulk_in(claim_->number, address);
  if (!r.ok()) {
    const int os = r.error();
    return fail(os_failure(os == ENODEV ? "device disconnected" : os == ENOENT ? "endpoint not found"
                                                                               : "failed to open endpoint",
                           os));
  }
  BulkInEndpoint ep;
  // The endpoint shares the claim, so it stays usable after the Interface it came from is dropped.
  ep.claim_ = claim_;
  ep.queue_ = std::move(*r);
  return ep;
}

// ---- open devices ----

const DeviceInfo& DeviceHandle::info() const { return device_->info(); }

Result<std::vector<uint8_t>, UsbError> DeviceHandle::descriptors() const { return device_->descriptors(); }

Result<std::optional<uint8_t>, UsbError> DeviceHandle::active_configuration() const {
  auto r = device_->active_configuration();
  if (!r.ok()) return fail(os_failure("failed to read the active configuration", r.error()));
  // Unconfigured is a success holding an empty optional, not an error.
  if (*r == 0) return std::optional<uint8_t>();
  return std::optional<uint8_t>(*r);
}

Result<void, UsbError> DeviceHandle::set_configuration(uint8_t value) const {
  auto r = device_->set_configuration(value);
  if (!r.ok()) return fail(os_failure(configuration_failure_text(r.error()), r.error()));
  return {};
}

Result<Interface, UsbError> DeviceHandle::claim_interface(uint8_t number) const {
  auto r = device_->claim_interface(number);
  if (!r.ok()) return fail(os_failure(claim_failure_text(r.error()), r.error()));
  // The Claim is made only after the device granted the interface, so a refused claim never leads
  // to a release.
  return Interface(std::make_shared<Interface::Claim>(device_, number));
}

// ---- enumerated devices ----

const DeviceInfo& Device::info() const { return ref_->info; }

Result<DeviceHandle, UsbError> Device::open() const {
  auto r = ref_->open();
  if (!r.ok()) return fail(os_failure(open_failure_text(r.error()), r.error()));
  return DeviceHandle(std::move(*r));
}

Result<std::vector<Device>, UsbError> list_devices() {
  auto devices = OSTREL_TRY(list_libusb_devices());
  if (auto emulated = emu::enumerate_emulated_scanner(emulated_scanner_switch())) {
    devices.push_back(std::move(*emulated));
  }
  return devices;
}

bool emulated_scanner_switch() { return emulated_scanner_switch_from(env_var("OSTREL_EMULATE_SCANNER")); }

// Unset, "true" and "1 " all leave the emulated scanner off.
bool emulated_scanner_switch_from(const std::optional<std::string>& value) { return value && *value == "1"; }

bool raw_io_disabled() { return raw_io_disabled_from(env_var("NUSB_NO_RAW_IO")); }

// Unset, "" and "0" allow mappings; other values, even "false" or "00", forbid them.
bool raw_io_disabled_from(const std::optional<std::string>& value) {
  return value && !value->empty() && *value != "0";
}

}  // namespace ostrel::usb
