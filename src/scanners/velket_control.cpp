/*
 * Claims an interface and carries out vendor control transfers, turning USB failures into driver
 * errors. The vendor calls build a setup packet and pass it through `control_out_within` or
 * `control_in_within` to `bounded_transfer`, the one place where the run time's deadline meets a
 * transfer. IN replies come back up the same path and are checked for length before being decoded
 * into words. No deadline is set here: a caller wanting one wraps the calls in
 * `run_with_deadline`.
 */
#include "scanners/velket_control.h"

#include <type_traits>

namespace ostrel::scanners {
namespace {

// The top bit of the request type is the direction: clear sends data to the device, set (0xC0)
// reads from it.
constexpr uint8_t vendor_out_type = 0x40;
constexpr uint8_t vendor_in_type = 0xC0;
constexpr size_t device_descriptor_size = 18;
constexpr uint8_t configuration_type = 2;

// Runs one transfer within the run time's deadline. A transfer that the
// deadline cut short and that then timed out ended the request.
template <class Send, class T = typename std::invoke_result_t<Send&, std::chrono::milliseconds>::value_type>
Result<T, VelketError> bounded_transfer(UsbRuntime& rt, std::chrono::milliseconds timeout, Send&& send) {
  // Must come before the send: once the deadline has passed this returns its error and no transfer
  // starts.
  const auto limit = OSTREL_TRY(rt.begin_transfer(timeout));
  auto r = send(limit.timeout);
  if (!r.ok()) {
    // Both conditions are needed. A cancelled transfer that was not cut ran into its own time-out
    // and is reported as Transfer, as is a cut one that failed for another reason, such as a
    // stall.
    if (limit.cut && r.error().kind == usb::TransferErrorKind::cancelled) return fail(rt.deadline_reached());
    return fail(VelketError::Transfer{r.error()});
  }
  // A void result has no value to move out, so the two cases need separate returns at compile
  // time.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

}  // namespace

std::optional<uint8_t> first_configuration_value(std::span<const uint8_t> descriptors) {
  // The largest index read below is 5 past the device descriptor, so at least 18 + 6 = 24 bytes
  // are needed.
  if (descriptors.size() < device_descriptor_size + 6) return std::nullopt;
  const auto config = descriptors.subspan(device_descriptor_size);
  // Byte 0 is the descriptor's own length and byte 1 its type. A configuration starting 09 02 20
  // 00 01 01 passes and yields 1, its sixth byte.
  if (config[0] < 6 || config[1] != configuration_type) return std::nullopt;
  return config[5];
}

Result<usb::Interface, VelketError> claim_usb_interface(const usb::DeviceHandle& device, uint8_t number) {
  auto claimed = device.claim_interface(number);
  if (claimed.ok()) return std::move(claimed).value();
  // Kept because the steps that follow only look for a way to recover; when they find none, the
  // caller gets this first error.
  const usb::UsbError claim_error = claimed.error();

  // Only a device that says it has no configuration is configured here; one
  // that is configured (or cannot say) gets the claim's own error.
  auto active = device.active_configuration();
  if (!active.ok() || active->has_value()) return fail(VelketError::Usb{claim_error});

  auto descriptors = device.descriptors();
  if (!descriptors.ok()) return fail(VelketError::Usb{claim_error});
  const auto value = first_configuration_value(*descriptors);
  if (!value) return fail(VelketError::Usb{claim_error});
  // From here on the device's state is being changed, so failures report their own error instead
  // of the first claim's. The claim is tried once more and not repeated after that.
  if (auto set = device.set_configuration(*value); !set.ok()) return fail(VelketError::Usb{set.error()});

  auto again = device.claim_interface(number);
  if (!again.ok()) return fail(VelketError::Usb{again.error()});
  return std::move(again).value();
}

Result<void, VelketError> control_out_within(UsbRuntime& rt, const usb::Interface& iface,
                                             const usb::ControlSetup& setup, std::span<const uint8_t> data,
                                             std::chrono::milliseconds timeout) {
  return bounded_transfer(rt, timeout, [&](std::chrono::milliseconds t) { return iface.control_out(setup, data, t); });
}

Result<std::vector<uint8_t>, VelketError> control_in_within(UsbRuntime& rt, const usb::Interface& iface,
                                                            const usb::ControlSetup& setup,
                                                            std::chrono::milliseconds timeout) {
  return bounded_transfer(rt, timeout, [&](std::chrono::milliseconds t) { return iface.control_in(setup, t); });
}

Result<void, VelketError> vendor_out(UsbRuntime& rt, const usb::Interface& iface, uint8_t request, uint16_t index,
                                     std::span<const uint8_t> data, std::chrono::milliseconds timeout) {
  // The length field of the setup is 16 bits wide, so `data` may hold at most 65,535 bytes.
  const usb::ControlSetup setup{vendor_out_type, request, 1, index, static_cast<uint16_t>(data.size())};
  return control_out_within(rt, iface, setup, data, timeout);
}

Result<void, VelketError> vendor_out_2s(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                        uint16_t index, std::span<const uint8_t> data) {
  return vendor_out(rt, iface, request, index, data, control_timeout);
}

Result<std::vector<uint8_t>, VelketError> vendor_in(UsbRuntime& rt, const usb::Interface& iface, uint8_t request,
                                                    uint16_t length, std::chrono::milliseconds timeout) {
  const usb::ControlSetup setup{vendor_in_type, request, 0, 0, length};
  auto reply = OSTREL_TRY(control_in_within(rt, iface, setup, timeout));
  // A device may end an IN transfer early without the transfer failing, so a short reply has to be
  // caught here.
  if (reply.size() != length) return fail(VelketError::Other{fmt::format("expected {} bytes from device", length)});
  return reply;
}

Result<std::array<uint32_t, 2>, VelketError> vendor_in_8(UsbRuntime& rt, const usb::Interface& iface,
                                                          uint8_t request) {
  const auto reply = OSTREL_TRY(vendor_in(rt, iface, request, 8, control_timeout));
  return decode_reply_words<2>(reply);
}

Result<std::array<uint32_t, 3>, VelketError> vendor_in_12(UsbRuntime& rt, const usb::Interface& iface,
                                                           uint8_t request) {
  const auto reply = OSTREL_TRY(vendor_in(rt, iface, request, 12, control_timeout));
  return decode_reply_words<3>(reply);
}

}  // namespace ostrel::scanners
