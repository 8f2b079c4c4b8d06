/*
 * Waits for captures on a session's channel for as long as the device's silence clock allows. The
 * plain wait bounds each receive by what the watch has left. The fresh wait drops stale captures
 * first, then repeats the plain wait until a capture began late enough.
 */
#include "scanners/stream_silence.h"

#include "scanners/capture_requests.h"
#include "scanners/velket_session.h"

#include <algorithm>

namespace ostrel::scanners {

StreamSilenceWatch::StreamSilenceWatch(const usb::Interface& device, std::chrono::nanoseconds allowance)
    : device_(&device), allowance_(allowance), set_at_(device.silence_clock()) {}

std::chrono::nanoseconds StreamSilenceWatch::least_left() const {
  const std::chrono::nanoseconds silent = device_->silence_clock() - set_at_;
  return std::max(std::chrono::nanoseconds(0), allowance_ - silent);
}

std::optional<CaptureFrame> velket_wait_capture_unless_silent(VelketSession& session, uint32_t request,
                                                              std::chrono::nanoseconds allowance) {
  // Dropping another request's capture does not reset this watch, so such captures cannot prolong
  // the wait.
  const StreamSilenceWatch watch(session.interface, allowance);
  for (;;) {
    // Waiting the least time left can never outlast the device's silence;
    // a device that was busy meanwhile leaves the watch where it was.
    const std::chrono::nanoseconds left = watch.least_left();
    if (left.count() <= 0) return std::nullopt;
    auto outcome = session.captures.recv_for(left);
    if (auto* capture = std::get_if<CaptureFrame>(&outcome)) {
      // The count covers what still waits in the channel, so it falls even for a capture discarded
      // below.
      session.stream->queued_captures.fetch_sub(1);
      if (capture->request == request) return std::move(*capture);
      continue;
    }
    // A time-out loops to read the device's clock again: with 5 s allowed and 2 s of silence
    // counted, 3 s remain.
    if (std::get<chan::RecvError>(outcome) == chan::RecvError::disconnected) return std::nullopt;
  }
}

std::optional<CaptureFrame> velket_wait_fresh_capture(VelketSession& session, uint32_t request,
                                                      std::chrono::nanoseconds allowance) {
  static const std::atomic<bool> never{false};
  const std::optional<uint64_t> fresh =
      velket_drop_stale_captures(session, never, StreamSilenceWatch(session.interface, allowance));
  if (!fresh) return std::nullopt;
  for (;;) {
    auto capture = velket_wait_capture_unless_silent(session, request, allowance);
    if (!capture || began_after_stale_captures(*capture, *fresh)) return capture;
  }
}

}  // namespace ostrel::scanners
