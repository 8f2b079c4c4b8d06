/*
 * Bounds blocking transfers and sleeps by one optional deadline. DeadlineScope sets deadline_ and
 * clears it when it ends; in between, begin_transfer and sleep measure the time left against it.
 * Once its passed flag is set, both fail at once until the scope is gone.
 */
#include "scanners/usb_runtime.h"

#include "base/panic.h"

#include <thread>

namespace ostrel::scanners {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

// Whole milliseconds, rounded up so that a little time left is never "none".
milliseconds ceil_ms(nanoseconds d) { return std::chrono::ceil<milliseconds>(d); }

}  // namespace

Result<UsbRuntime, VelketError> build_usb_runtime() { return UsbRuntime(); }

// With 80.2 ms left and an own time-out of 250 ms the limit is 81 ms, marked true as the
// deadline's; with 5 s left it is 250 ms, marked false.
Result<UsbRuntime::TransferLimit, VelketError> UsbRuntime::begin_transfer(milliseconds own_timeout) {
  if (!deadline_) return TransferLimit{own_timeout, false};
  if (deadline_->passed) return fail(VelketError::Timeout{deadline_->seconds});
  const nanoseconds left = deadline_->at - steady_clock::now();
  if (left <= nanoseconds(0)) return fail(deadline_reached());
  const milliseconds cut = ceil_ms(left);
  // A deadline that ends with the transfer's own time-out is the limit that counts.
  if (cut <= own_timeout) return TransferLimit{cut, true};
  return TransferLimit{own_timeout, false};
}

VelketError UsbRuntime::deadline_reached() {
  if (!deadline_) panic("a transfer ended at a deadline outside run_with_deadline");
  deadline_->passed = true;
  return VelketError::Timeout{deadline_->seconds};
}

Result<void, VelketError> UsbRuntime::sleep(nanoseconds duration) {
  if (!deadline_) {
    std::this_thread::sleep_for(duration);
    return {};
  }
  if (deadline_->passed) return fail(VelketError::Timeout{deadline_->seconds});
  const auto wake = steady_clock::now() + duration;
  if (wake < deadline_->at) {
    std::this_thread::sleep_until(wake);
    return {};
  }
  // A 100 ms sleep with 30 ms left waits those 30 ms, then fails.
  std::this_thread::sleep_until(deadline_->at);
  return fail(deadline_reached());
}

UsbRuntime::DeadlineScope::DeadlineScope(UsbRuntime& rt, nanoseconds limit) : rt_(rt) {
  if (rt_.deadline_) panic("run_with_deadline cannot nest on one run time");
  // Only the reported figure is cut to whole seconds: 1500 ms reads as 1, a negative limit as 0.
  const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  rt_.deadline_ = Deadline{steady_clock::now() + limit, static_cast<uint64_t>(std::max<int64_t>(whole_seconds, 0)),
                           false};
}

UsbRuntime::DeadlineScope::~DeadlineScope() { rt_.deadline_.reset(); }

// Reads the flag, not the clock: work that overran without a transfer or sleep noticing does not
// count as timed out.
std::optional<VelketError> UsbRuntime::DeadlineScope::timed_out() const {
  if (rt_.deadline_ && rt_.deadline_->passed) return VelketError::Timeout{rt_.deadline_->seconds};
  return std::nullopt;
}

}  // namespace ostrel::scanners
