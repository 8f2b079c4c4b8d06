// The run time on which the driver's USB requests are driven, and the
// deadline that bounds each blocking request.
//
//   auto rt = OSTREL_TRY(build_usb_runtime());
//   auto words = run_with_deadline(rt, 2s, [&] { return vendor_in_8(rt, iface, 0x07); });
//
// A request is code that sends its transfers through the primitives of
// velket_control.h with the run time; every transfer is cut to what is left
// of the deadline. When the deadline passes, the transfer in flight is
// cancelled, nothing further is sent, and the request as a whole fails with
// `Timeout` carrying the deadline in whole seconds.
//
// Each user builds its own run time (a discovery pass, a session, each reader
// thread, an update) and only the thread that owns it drives it.
#pragma once

#include "base/result.h"
#include "scanners/velket_error.h"

#include <chrono>
#include <optional>
#include <type_traits>

namespace ostrel::scanners {

class UsbRuntime {
 public:
  UsbRuntime(const UsbRuntime&) = delete;
  UsbRuntime& operator=(const UsbRuntime&) = delete;
  UsbRuntime(UsbRuntime&&) = default;
  UsbRuntime& operator=(UsbRuntime&&) = default;

  // The time-out to give one transfer: its own, cut to what is left of the
  // deadline in force. `cut` tells that the deadline is the nearer limit.
  struct TransferLimit {
    std::chrono::milliseconds timeout;
    bool cut = false;
  };
  // Fails with Timeout, and the transfer must not be sent, once the deadline
  // has passed.
  Result<TransferLimit, VelketError> begin_transfer(std::chrono::milliseconds own_timeout);
  // A transfer that `begin_transfer` cut and that was then cancelled at its
  // time-out ended at the deadline: the request is over. Returns its Timeout.
  VelketError deadline_reached();

  // Waits; within a deadline, at most until it, and then fails with Timeout.
  Result<void, VelketError> sleep(std::chrono::nanoseconds duration);

  // Marks the run time's deadline for one blocking request (run_with_deadline).
  class DeadlineScope {
   public:
    DeadlineScope(UsbRuntime& rt, std::chrono::nanoseconds limit);
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;
    ~DeadlineScope();
    // The deadline passed while the request ran; then its Timeout.
    [[nodiscard]] std::optional<VelketError> timed_out() const;

   private:
    UsbRuntime& rt_;
  };

 private:
  friend Result<UsbRuntime, VelketError> build_usb_runtime();
  UsbRuntime() = default;

  struct Deadline {
    std::chrono::steady_clock::time_point at;
    uint64_t seconds = 0;
    bool passed = false;
  };
  std::optional<Deadline> deadline_;
};

// A new run time. It needs no operating-system resource of its own today;
// the result keeps room for one that does.
Result<UsbRuntime, VelketError> build_usb_runtime();

// The blocking form of every driver request: runs `request` (a callable
// returning Result<T, VelketError>) on the calling thread under a deadline of
// `limit`. Returns the request's own result, or Timeout with the deadline's
// whole seconds when the deadline passed first. Deadlines do not nest.
template <class F>
auto run_with_deadline(UsbRuntime& rt, std::chrono::nanoseconds limit, F&& request) -> std::invoke_result_t<F&> {
  UsbRuntime::DeadlineScope scope(rt, limit);
  auto result = request();
  if (auto timeout = scope.timed_out()) return fail(std::move(*timeout));
  return result;
}

}  // namespace ostrel::scanners
