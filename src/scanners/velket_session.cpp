/*
 * Finds the scanner with a given identity and builds a running session around it. Opening goes
 * through the attached devices until one can be claimed and answers with the wanted identity,
 * checks it, creates the session and then starts its threads. The threads get copies of the
 * interface and of the shared flags, not the session itself; captures reach the session's user
 * through a bounded channel. The destructor relies on the same flags and channel to end the
 * threads before the members are destroyed.
 */
#include "scanners/velket_session.h"

#include "base/log.h"
#include "scanners/firmware_log.h"
#include "scanners/scanner_identity.h"
#include "scanners/stream_reader.h"
#include "scanners/velket_commands.h"
#include "scanners/velket_control.h"
#include "scanners/velket_discovery.h"
#include "scanners/velket_log.h"

#include <fmt/format.h>

namespace ostrel::scanners {
namespace {

constexpr std::chrono::seconds session_identity_deadline{2};
constexpr uint8_t descriptor_configuration = 2;
constexpr uint8_t descriptor_interface = 4;
constexpr uint8_t descriptor_endpoint = 5;

// A device chosen for the session: claimed, identified.
struct Chosen {
  usb::Interface iface;
  // Not null in a result of try_device. The session keeps a reference to this model, so it must
  // outlive the session.
  const VelketModel* model = nullptr;
  bool has_log_endpoint = false;
  usb::DeviceInfo info;
};

// Steps 2 to 7 for one device: its claimed stream interface if it is the
// scanner of identity `uuid`; none otherwise (each failure passes it over).
std::optional<Chosen> try_device(UsbRuntime& rt, const usb::Device& device, const ScannerUuid& uuid) {
  const usb::DeviceInfo& dev = device.info();
  const VelketModel* model = model_for_usb_ids(dev.vendor_id, dev.product_id);
  if (model == nullptr) return std::nullopt;
  auto handle = device.open();
  if (!handle.ok()) return std::nullopt;
  auto active = handle->active_configuration();
  if (!active.ok() || !active->has_value()) return std::nullopt;
  auto descriptors = handle->descriptors();
  if (!descriptors.ok()) return std::nullopt;
  // Looked up before the claim, which needs the interface's number. A device without an image
  // stream is thus passed over without the wait below.
  const auto stream = find_stream_interface(*descriptors, **active);
  if (!stream) return std::nullopt;

  // A discovery pass that holds the device for a moment is waited for.
  const DeviceClaimGuard guard(BusPlace{dev.bus, dev.address}, device_claim_wait);
  if (!guard.held()) return std::nullopt;
  // The guard is held until this function returns, so the claim and the identity request both
  // happen under it.
  auto claimed = claim_usb_interface(*handle, stream->number);
  if (!claimed.ok()) return std::nullopt;
  auto words = run_with_deadline(rt, session_identity_deadline,
                                 [&] { return vendor_in_12(rt, *claimed, request_identity); });
  if (!words.ok()) return std::nullopt;
  // All three words must match. On a mismatch `claimed` goes out of scope and with it the hold on
  // a device that belongs to someone else's search.
  if (ScannerUuid{(*words)[0], (*words)[1], (*words)[2]} != uuid) return std::nullopt;
  return Chosen{std::move(claimed).value(), model, stream->has_log_endpoint, dev};
}

}  // namespace

// Walks the flat descriptor list, in which each entry starts with its length and type and
// endpoints follow the interface they belong to. An interface is judged only when the next
// interface, the next configuration or the end is reached, because its log endpoint may come after
// its stream endpoint: interface 0 with 0x83 and then 0x82 gives {0, true}.
std::optional<StreamInterface> find_stream_interface(std::span<const uint8_t> d, uint8_t active_configuration) {
  bool in_active = false;
  std::optional<StreamInterface> current;  // the interface whose descriptors follow
  bool current_streams = false;
  // A length below 2 ends the walk, since a length of 0 would never advance it. An entry reaching
  // past the end stops it too; an interface found by then still counts.
  for (size_t i = 0; i + 2 <= d.size() && d[i] >= 2;) {
    const uint8_t len = d[i];
    const uint8_t type = d[i + 1];
    if (i + len > d.size()) break;
    if (type == descriptor_configuration || type == descriptor_interface) {
      // An alternate setting has an interface descriptor of its own, so its endpoints are not
      // mixed with those of the setting before it.
      if (current && current_streams) return current;
      current.reset();
      current_streams = false;
    }
    // Byte 5 is the configuration's value, not its position in the list. Interfaces of other
    // configurations are skipped through `in_active`.
    if (type == descriptor_configuration && len >= 6) in_active = d[i + 5] == active_configuration;
    if (in_active && type == descriptor_interface && len >= 3) current = StreamInterface{d[i + 2], false};
    if (current && type == descriptor_endpoint && len >= 7) {
      if (d[i + 2] == stream_endpoint) current_streams = true;
      if (d[i + 2] == log_endpoint) current->has_log_endpoint = true;
    }
    i += len;
  }
  if (current && current_streams) return current;
  return std::nullopt;
}

VelketSession::VelketSession(UsbRuntime rt, usb::Interface iface, const VelketModel& m, ScannerUuid id)
    : runtime(std::move(rt)), model(m), interface(std::move(iface)), uuid(id) {
  const SessionFlags flags = make_session_flags();
  stop = flags.stop;
  stream_dead = flags.stream_dead;
  single_frames = flags.single_frames;
  stream = std::make_shared<StreamState>(model, queue_depth_for(model));
  // The limit is on the bytes of the waiting captures, not on their number, so larger captures
  // fill the channel sooner. The sender stays in the session only until the reader thread takes
  // it.
  auto [tx, rx] = chan::bounded_by_weight<CaptureFrame>(
      capture_channel_bytes, [](const CaptureFrame& c) { return static_cast<size_t>(capture_bytes(c)); });
  capture_sender_ = std::move(tx);
  captures = std::move(rx);
}

VelketSession::~VelketSession() {
  // Raised before the channel is closed, so that a thread woken by the close already finds it set.
  if (stop) stop->store(true);
  // The assembler may be waiting for room in a full capture channel, and the
  // reader behind it: the captures still waiting are dropped first, so that
  // both can see the stop and end.
  captures.close();
  // Not joinable if the session is dropped because its reader could not be started.
  if (worker.joinable()) worker.join();
  if (log_thread && log_thread->joinable()) log_thread->join();
  // The members go next: the interface's claim is released with its last copy.
}

Result<std::unique_ptr<VelketSession>, VelketError> open_velket_session(const ScannerUuid& uuid,
                                                                        bool require_superspeed) {
  UsbRuntime rt = OSTREL_TRY(build_usb_runtime());
  auto devices = usb::list_devices();
  if (!devices.ok()) return fail(VelketError::Usb{devices.error()});
  std::optional<Chosen> chosen;
  for (const usb::Device& device : *devices) {
    chosen = try_device(rt, device, uuid);
    if (chosen) break;
  }
  if (!chosen) return fail(VelketError::Other{fmt::format("no Velket found with UUID {}", uuid_hex24(uuid))});

  // No factory record has been read here, so the check gets the identity alone.
  if (auto problem = check_scanner_identity(uuid, std::nullopt)) {
    return fail(VelketError::Other{fmt::format("this scanner cannot be used: {}", *problem)});
  }
  // The software update passes false, so a slow link does not keep it from reaching a scanner.
  if (require_superspeed) {
    if (auto slow = slow_link_text(chosen->info.speed)) return fail(VelketError::SpeedTooLow{*slow});
  }
  const std::string name = uuid_hex24(uuid);
  OSTREL_INFO(velket_log_target, "scanner {}: {}, bus {} device {}, {} at {}", name, chosen->model->name,
              chosen->info.bus, chosen->info.address, log::escape_outside_text(chosen->info.sysfs_path),
              usb::speed_name(chosen->info.speed));

  auto session = std::make_unique<VelketSession>(std::move(rt), chosen->iface, *chosen->model, uuid);
  const std::string tag = session_tag(uuid);
  // The sender is moved into the thread, which leaves the session only the receiving end;
  // `mutable` lets the body move it on. If the start fails, the early return below drops the
  // session, which then has no thread to join.
  auto worker = spawn_named({"velket-worker"}, [sender = std::move(session->capture_sender_), tag,
                                                iface = session->interface, stop = session->stop,
                                                dead = session->stream_dead, single = session->single_frames,
                                                state = session->stream]() mutable {
    // Whatever escapes the reader ends this thread only, and the stream with it.
    run_stream_thread_body(tag, "the USB reader", dead,
                           [&] { run_usb_reader(std::move(sender), tag, iface, stop, dead, single, state); });
  });
  if (!worker.ok()) return fail(VelketError::Other{worker.error().message});
  session->worker = std::move(worker).value();

  // From here on nothing fails the open: the firmware log is optional, and `log_thread` stays
  // empty without it.
  if (!chosen->has_log_endpoint) {
    OSTREL_INFO(velket_log_target, "scanner {}: firmware has no log endpoint, not logging", name);
    return session;
  }
  auto file = open_firmware_log_file(uuid);
  if (!file.ok()) {
    OSTREL_WARN(velket_log_target, "scanner {}: firmware log file unavailable: {}", name, file.error());
    return session;
  }
  auto log_thread = spawn_named({"velket-log"}, [tag, iface = session->interface, stop = session->stop,
                                                 file = std::move(file).value(), dead = session->stream_dead] {
    firmware_log_thread(tag, iface, stop, file, dead);
  });
  if (!log_thread.ok()) {
    OSTREL_WARN(velket_log_target, "scanner {}: log thread failed: {}", name, log_thread.error());
  } else {
    session->log_thread = std::move(log_thread).value();
  }
  return session;
}

}  // namespace ostrel::scanners
