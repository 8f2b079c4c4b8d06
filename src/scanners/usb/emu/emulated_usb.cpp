// The USB face of the emulated Velket 135: its place on the bus, its
// descriptors, its one interface, and the delivery of control requests to the
// scanner it models (emulated_scanner.h), with their latency, holds and
// time-outs. A request the scanner refuses stalls.

#include "scanners/usb/emu/emulated_device.h"

#include "scanners/usb/emu/emulator.h"
#include "scanners/usb/open_device.h"

#include <cerrno>
#include <cstring>

namespace ostrel::usb::emu {
namespace {

using std::chrono::nanoseconds;

constexpr uint16_t vendor_id = 0x34B4;
constexpr uint16_t product_id = 0x00C3;
constexpr uint8_t interface_number = 0;
constexpr uint8_t configuration_value = 1;
constexpr nanoseconds control_latency = std::chrono::microseconds(200);
// The longest a stop waits for the frame in readout to reach the host (the
// host may have stopped reading); it then answers all the same.
constexpr nanoseconds readout_wait = std::chrono::milliseconds(250);

// The request log keeps the newest requests only: the device also serves long
// demo runs of the program, where nobody reads the log.
constexpr size_t request_log_limit = 100'000;

// Device descriptor: USB 3.2, vendor class, 512-byte control packets
// (bMaxPacketSize0 9), one configuration.
constexpr uint8_t device_descriptor[18] = {
    18,   1,                                    // bLength, DEVICE
    0x20, 0x03,                                 // bcdUSB 3.20
    0xFF, 0x00, 0x00,                           // class, subclass, protocol
    9,                                          // bMaxPacketSize0
    vendor_id & 0xFF, vendor_id >> 8,           // idVendor
    product_id & 0xFF, product_id >> 8,         // idProduct
    0x00, 0x01,                                 // bcdDevice 1.00
    0,    0,    0,                              // no string descriptors
    1,                                          // bNumConfigurations
};

// Configuration 1: one vendor interface with the image stream on 0x83 and
// the text log on 0x82, both bulk IN with SuperSpeed companions.
constexpr uint8_t configuration_descriptor[44] = {
    9, 2, 44, 0, 1, configuration_value, 0, 0x80, 112,  // CONFIGURATION, 44 bytes in all, 896 mA
    9, 4, interface_number, 0, 2, 0xFF, 0x00, 0x00, 0,  // INTERFACE 0, two endpoints, vendor class
    7, 5, 0x83, 0x02, 0x00, 0x04, 0,                    // ENDPOINT 0x83 bulk IN, 1024 bytes
    6, 0x30, 15, 0, 0, 0,                               // companion: bMaxBurst 15
    7, 5, 0x82, 0x02, 0x00, 0x04, 0,                    // ENDPOINT 0x82 bulk IN, 1024 bytes
    6, 0x30, 15, 0, 0, 0,                               // companion
};

constexpr uint8_t stream_endpoint = 0x83;
constexpr uint8_t log_endpoint = 0x82;

// The face's own share of power-on and of coming onto the bus: fresh endpoints.
void power_on_state(Emulator& e) {
  e.active_configuration = e.spec.unconfigured ? 0 : configuration_value;
  e.interface_claimed = false;
  e.scanner.stream_queue = std::make_shared<EndpointQueue>(stream_endpoint);
  e.scanner.log_queue = std::make_shared<EndpointQueue>(log_endpoint);
}

// Every handle of the old generation now sees a disconnected device, and
// every transfer queued on it completes so.
void drop_handles(Emulator& e) {
  ++e.generation;
  e.interface_claimed = false;
  for (auto* q : {&e.scanner.stream_queue, &e.scanner.log_queue}) {
    if (*q) (*q)->close();
    q->reset();
  }
  e.bus_changed.notify_all();
  wake_stream_generator();
}

// The host's side of one endpoint of the present generation.
class EmulatedBulkQueue final : public detail::BulkQueue {
 public:
  explicit EmulatedBulkQueue(std::shared_ptr<EndpointQueue> q) : q_(std::move(q)) {}
  void submit(TransferBuffer buffer) override { q_->submit(std::move(buffer)); }
  size_t queued() override { return q_->queued(); }
  std::optional<Completion> next_completion(nanoseconds timeout) override { return q_->next_completion(timeout); }
  void cancel_all() override { q_->cancel_all(); }

 private:
  std::shared_ptr<EndpointQueue> q_;
};

void set_presence(Emulator& e, bool new_switch_on, bool new_unplugged) {
  change_presence(e, [&](Emulator& d) {
    d.switch_on = new_switch_on;
    d.unplugged = new_unplugged;
  });
}

// A frame is being read out, or the host has not yet taken all its packets.
bool readout_pending(Emulator& e) {
  return e.scanner.frame_in_readout || (e.scanner.stream_queue && e.scanner.stream_queue->holds_completions());
}

struct Answer {
  bool stall = true;
  std::vector<uint8_t> reply;
};

// The device's answer to one request, decided under the device mutex.
Answer answer_request(Emulator& e, const ControlSetup& s, std::span<const uint8_t> data) {
  Answer a;
  auto flow = answer_boot_flow(e, s, data);
  if (auto reply = flow ? std::move(*flow) : e.scanner.answer(s, data, e.pace)) {
    a.stall = false;
    a.reply = std::move(*reply);
    if (auto it = e.reply_lengths.find(s.request); it != e.reply_lengths.end()) {
      a.reply.resize(std::min<size_t>(it->second, s.length));
    }
  }
  return a;
}

class EmulatedDevice final : public detail::OpenDevice {
 public:
  EmulatedDevice(DeviceInfo info, uint64_t generation) : OpenDevice(std::move(info)), generation_(generation) {}

  Result<std::vector<uint8_t>, UsbError> descriptors() override {
    std::lock_guard lock(emulator().mutex);
    if (!alive()) return fail(UsbError{"device disconnected", ENODEV});
    if (emulator().boot.state != BootState::scanner) return boot_flow_descriptors(emulator().boot);
    std::vector<uint8_t> out(std::begin(device_descriptor), std::end(device_descriptor));
    out.insert(out.end(), std::begin(configuration_descriptor), std::end(configuration_descriptor));
    return out;
  }

  Result<uint8_t, int> active_configuration() override {
    std::lock_guard lock(emulator().mutex);
    if (!alive()) return fail(ENODEV);
    return emulator().active_configuration;
  }

  Result<void, int> set_configuration(uint8_t value) override {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    if (!alive()) return fail(ENODEV);
    if (value != 0 && value != configuration_value) return fail(EINVAL);
    if (e.interface_claimed) return fail(EBUSY);
    e.active_configuration = value;
    return {};
  }

  Result<void, int> claim_interface(uint8_t number) override {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    if (!alive()) return fail(ENODEV);
    if (e.active_configuration == 0 || number != interface_number) return fail(ENOENT);
    if (e.interface_claimed) return fail(EBUSY);
    e.interface_claimed = true;
    return {};
  }

  Result<std::unique_ptr<detail::BulkQueue>, int> open_bulk_in(uint8_t number, uint8_t address) override {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    if (!alive()) return fail(ENODEV);
    if (!e.interface_claimed || number != interface_number || e.boot.state != BootState::scanner) return fail(ENOENT);
    std::shared_ptr<EndpointQueue> q;
    if (address == stream_endpoint) q = e.scanner.stream_queue;
    if (address == log_endpoint) q = e.scanner.log_queue;
    if (!q) return fail(ENOENT);
    return std::unique_ptr<detail::BulkQueue>(std::make_unique<EmulatedBulkQueue>(std::move(q)));
  }

  void release_interface(uint8_t number) override {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    // A claim of an older generation went with the device.
    if (alive() && number == interface_number) e.interface_claimed = false;
  }

  Result<void, TransferError> control_out(const ControlSetup& setup, std::span<const uint8_t> data,
                                          std::chrono::milliseconds timeout) override {
    auto r = transfer(setup, data, timeout);
    if (!r.ok()) return fail(r.error());
    return {};
  }

  Result<size_t, TransferError> control_in(const ControlSetup& setup, std::span<uint8_t> buffer,
                                           std::chrono::milliseconds timeout) override {
    auto r = transfer(setup, {}, timeout);
    if (!r.ok()) return fail(r.error());
    const size_t n = std::min(r->size(), buffer.size());
    if (n > 0) std::memcpy(buffer.data(), r->data(), n);
    return n;
  }

  std::chrono::nanoseconds silence_clock() override {
    return with_device([](Emulator& e) { return e.silence_total; });
  }

 private:
  // Held under the device mutex.
  [[nodiscard]] bool alive() const { return emulator().present() && emulator().generation == generation_; }

  Result<std::vector<uint8_t>, TransferError> transfer(const ControlSetup& setup, std::span<const uint8_t> data,
                                                       std::chrono::milliseconds timeout) {
    Emulator& e = emulator();
    std::unique_lock lock(e.mutex);
    SilenceNoted noted(e);
    if (!alive()) return fail(TransferError{TransferErrorKind::disconnected, ENODEV});
    if (e.log.size() == request_log_limit) e.log.pop_front();
    e.log.push_back(ControlRecord{setup, std::vector<uint8_t>(data.begin(), data.end())});
    const bool limited = timeout.count() > 0;
    const uint64_t epoch = e.scanner.stream_epoch;
    Answer a = answer_request(e, setup, data);
    // A restart the request asked for follows its reply, on every way out.
    struct RestartAfterReply {
      Emulator& e;
      ~RestartAfterReply() { finish_boot_flow_request(e); }
    } restart{e};
    // A stop or start answers once the frame being read out has reached the
    // host, so the host never takes that frame for the next request.
    if (e.scanner.stream_epoch != epoch && readout_pending(e)) {
      const auto until = std::chrono::steady_clock::now() + (limited ? std::min<nanoseconds>(timeout, readout_wait) : readout_wait);
      while (alive() && readout_pending(e) && std::chrono::steady_clock::now() < until) {
        e.bus_changed.wait_for(lock, std::chrono::milliseconds(1));
      }
      if (!alive()) return fail(TransferError{TransferErrorKind::disconnected, ENODEV});
    }

    // The reply takes its latency plus any hold; the mutex is free meanwhile.
    const nanoseconds delay = e.paced(control_latency) + e.hold;
    if (delay.count() > 0) {
      const nanoseconds wait = limited ? std::min<nanoseconds>(delay, timeout) : delay;
      e.bus_changed.wait_for(lock, wait, [&] { return !alive(); });
      if (!alive()) return fail(TransferError{TransferErrorKind::disconnected, ENODEV});
      if (limited && delay > timeout) return fail(TransferError{TransferErrorKind::cancelled, ETIMEDOUT});
    }
    if (a.stall) return fail(TransferError{TransferErrorKind::stall, EPIPE});
    return std::move(a.reply);
  }

  uint64_t generation_;
};

}  // namespace

void change_presence(Emulator& e, const std::function<void(Emulator&)>& change) {
  const bool was = e.present();
  change(e);
  const bool now = e.present();
  if (was && !now) drop_handles(e);
  if (!was && now) {
    if (e.seen_on_bus) ++e.address;
    e.seen_on_bus = true;
    power_on_state(e);
  }
}

Emulator& emulator() {
  static Emulator& e = *new Emulator;
  return e;
}

std::optional<Device> enumerate_emulated_scanner(bool switch_on) {
  return with_device([&](Emulator& e) -> std::optional<Device> {
    settle_boot_flow(e);
    set_presence(e, switch_on, e.unplugged);
    if (!e.present()) return std::nullopt;
    auto ref = std::make_shared<detail::DeviceRef>();
    const auto [vendor, product] = boot_flow_ids(e.boot);
    ref->info = DeviceInfo{vendor, product, 0, e.address, e.spec.speed, "emulated"};
    ref->open = [info = ref->info, generation = e.generation]() -> Result<std::shared_ptr<detail::OpenDevice>, int> {
      return with_device([&](Emulator& d) -> Result<std::shared_ptr<detail::OpenDevice>, int> {
        if (!d.present() || d.generation != generation) return fail(ENODEV);
        start_stream_generator();
        return std::shared_ptr<detail::OpenDevice>(std::make_shared<EmulatedDevice>(info, generation));
      });
    };
    return Device(std::move(ref));
  });
}

void reset(DeviceSpec spec) {
  with_device([&](Emulator& e) {
    drop_handles(e);
    e.boot = BootFlow{};
    e.spec = spec;
    e.scanner.power_on(spec.identity, spec.software_version, spec.fs_folder);
    e.pace = Pace::Real;
    e.unplugged = false;
    e.hold = nanoseconds(0);
    e.reply_lengths.clear();
    e.log.clear();
    e.address = 1;
    e.seen_on_bus = e.present();
    power_on_state(e);
  });
}

void set_pace(Pace pace) {
  with_device([&](Emulator& e) {
    SilenceNoted noted(e);
    e.pace = pace;
    e.scanner.travel_bounded = pace.speedup == Pace::Fast.speedup;
  });
  wake_stream_generator();
}

void set_identity(uint32_t w0, uint32_t w1, uint32_t w2) {
  with_device([&](Emulator& e) { e.spec.identity = e.scanner.identity = {w0, w1, w2}; });
}

void set_software_version(uint32_t version) {
  with_device([&](Emulator& e) { e.spec.software_version = e.scanner.software_version = version; });
}

void set_speed(Speed speed) {
  with_device([&](Emulator& e) { e.spec.speed = speed; });
}

void set_unconfigured(bool unconfigured) {
  with_device([&](Emulator& e) {
    e.spec.unconfigured = unconfigured;
    e.active_configuration = unconfigured ? 0 : configuration_value;
  });
}

void hold_replies(nanoseconds hold) {
  with_device([&](Emulator& e) { e.hold = hold; });
}

void set_reply_length(uint8_t request, std::optional<size_t> bytes) {
  with_device([&](Emulator& e) {
    if (bytes) {
      e.reply_lengths[request] = *bytes;
    } else {
      e.reply_lengths.erase(request);
    }
  });
}

void unplug() {
  with_device([&](Emulator& e) { set_presence(e, e.switch_on, true); });
}

void replug() {
  with_device([&](Emulator& e) {
    if (!e.unplugged) return;
    // Plugged in again, the device powers up and starts from its flash.
    change_presence(e, [](Emulator& d) {
      d.unplugged = false;
      start_from_flash(d);
    });
  });
}

std::vector<ControlRecord> requests() {
  return with_device([&](Emulator& e) { return std::vector<ControlRecord>(e.log.begin(), e.log.end()); });
}

void clear_requests() {
  with_device([&](Emulator& e) { e.log.clear(); });
}

uint8_t address() {
  return with_device([&](Emulator& e) { return e.address; });
}

bool interface_claimed(uint8_t number) {
  return with_device([&](Emulator& e) { return number == interface_number && e.interface_claimed; });
}

}  // namespace ostrel::usb::emu
