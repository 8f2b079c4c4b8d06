// The one rule by which both watches on the image stream (the scan's and the
// film window's live view) judge how long the scanner has kept silent: the
// host's time where the device's silence clock says nothing, the device's
// where it does, never more silence than the device kept.
#include "scanners/model.h"
#include "scanners/stream_state.h"

#include <gtest/gtest.h>

#include <optional>

namespace ostrel::scanners {
namespace {

constexpr int64_t ms_ns = 1'000'000;
// The device's silence clock at the moments the stream's fields were stored.
constexpr int64_t request_stamp_ns = 40'000 * ms_ns;
constexpr int64_t data_stamp_ns = 41'000 * ms_ns;
// The time a watch allows the scanner before it starts the stream again.
constexpr uint64_t allowance_ms = 3'000;

TEST(SilenceJudged, TheDevicesSilenceDecidesWhereItHasAClock) {
  struct Case {
    const char* what;
    uint64_t watch_started_ms;
    uint64_t request_ms;  // 0: no request pending
    uint64_t data_ms;     // 0: no data yet
    uint64_t now_ms;
    std::optional<int64_t> clock_ns;  // the device's silence clock now; none: it has none
    uint64_t judged_ms;
  };
  const Case cases[] = {
      {"host time jumps a minute while the device ran 200 ms: the device's 200 ms count", 1'000, 1'000, 0, 61'000,
       request_stamp_ns + 200 * ms_ns, 1'200},
      {"host time jumps a minute after data while the device ran 200 ms", 1'000, 1'000, 5'000, 65'000,
       data_stamp_ns + 200 * ms_ns, 5'200},
      {"the device kept silent longer than the host's time since: the host's time caps it", 1'000, 1'000, 5'000, 6'000,
       data_stamp_ns + 9'000 * ms_ns, 6'000},
      {"a transfer a millisecond short of the allowance ago stays short of it", 1'000, 1'000, 5'000, 60'000,
       data_stamp_ns + static_cast<int64_t>(allowance_ms - 1) * ms_ns, 5'000 + allowance_ms - 1},
      {"a transfer a nanosecond short of the allowance ago is not rounded up to it", 1'000, 1'000, 5'000, 60'000,
       data_stamp_ns + static_cast<int64_t>(allowance_ms) * ms_ns - 1, 5'000 + allowance_ms - 1},
      {"a transfer a millisecond past the allowance ago is past it", 1'000, 1'000, 5'000, 60'000,
       data_stamp_ns + static_cast<int64_t>(allowance_ms + 1) * ms_ns, 5'000 + allowance_ms + 1},
      {"data in the very millisecond the watch started counts as data since it", 1'000, 1'000, 1'000, 60'000,
       data_stamp_ns + 500 * ms_ns, 1'500},
      {"data a millisecond before the watch started is older: the request's stamp counts", 1'000, 1'000, 999, 60'000,
       request_stamp_ns + 500 * ms_ns, 1'500},
      {"a watch noted after its request counts from the request, never more than the device kept", 1'005, 1'000, 0,
       60'000, request_stamp_ns + allowance_ms * ms_ns, 1'000 + allowance_ms},
      {"a request started after the watch counts its silence from the watch", 1'000, 1'500, 0, 60'000,
       request_stamp_ns + 700 * ms_ns, 1'700},
      {"a device clock behind its stamp counts no silence", 1'000, 1'000, 5'000, 60'000, data_stamp_ns - 300 * ms_ns,
       5'000},
      {"a request not started (a failed start): the host's time", 4'000, 0, 1'000, 60'000,
       request_stamp_ns + 100 * ms_ns, 60'000},
      {"no silence clock: the host's time", 1'000, 1'000, 5'000, 60'000, std::nullopt, 60'000},
      {"nothing watched: the host's time", 0, 1'000, 5'000, 60'000, data_stamp_ns + 100 * ms_ns, 60'000},
  };
  for (const Case& c : cases) {
    StreamState state(velket_135(), 8);
    state.request_started_ms.store(c.request_ms);
    state.request_started_silence_ns.store(c.request_ms == 0 ? 0 : request_stamp_ns);
    state.last_transfer_ms.store(c.data_ms);
    state.last_transfer_silence_ns.store(c.data_ms == 0 ? 0 : data_stamp_ns);
    const std::optional<std::chrono::nanoseconds> clock =
        c.clock_ns ? std::optional(std::chrono::nanoseconds(*c.clock_ns)) : std::nullopt;
    EXPECT_EQ(silence_judged_now_ms(state, c.watch_started_ms, c.now_ms, clock), c.judged_ms) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::scanners
