// A watchdog on a device's image stream that runs out once the device has
// kept silent for its allowance: on a real scanner that is plain time since
// the watch was set; on the emulated one, only the time it held its stream
// back of its own accord (usb::Interface::silence_clock), so a host too busy
// to run the emulator never takes it for a dead scanner.
//
//   StreamSilenceWatch watch(session.interface, 5s);
//   while (!done) {
//     if (watch.ran_out()) return fail("no frames from the scanner for 5 s");
//     ...
//   }
#pragma once

#include "scanners/capture.h"
#include "scanners/usb/usb.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::scanners {

class VelketSession;

class StreamSilenceWatch {
 public:
  // `device` must outlive the watch.
  StreamSilenceWatch(const usb::Interface& device, std::chrono::nanoseconds allowance);

  // The device has kept silent for the allowance since the watch was set.
  [[nodiscard]] bool ran_out() const { return least_left().count() <= 0; }
  // The least host time that must pass before the watch can run out: the
  // allowance less the silence seen so far, 0 once it has run out.
  [[nodiscard]] std::chrono::nanoseconds least_left() const;

 private:
  const usb::Interface* device_;
  std::chrono::nanoseconds allowance_;
  std::chrono::nanoseconds set_at_;  // the device's silence clock when set
};

// The first capture of request `request`, dropping captures of other
// requests; none once the device has kept silent for `allowance` (see
// StreamSilenceWatch) or the assembler has ended.
std::optional<CaptureFrame> velket_wait_capture_unless_silent(VelketSession& session, uint32_t request,
                                                              std::chrono::nanoseconds allowance);

// The first capture of request `request` that began after the request was
// started, however slow the host was to take in what the device had sent
// before it (see velket_drop_stale_captures); none as above.
std::optional<CaptureFrame> velket_wait_fresh_capture(VelketSession& session, uint32_t request,
                                                      std::chrono::nanoseconds allowance);

}  // namespace ostrel::scanners
