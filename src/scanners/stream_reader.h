// The image stream reader, the body of the thread "velket-worker": it starts
// the frame assembler, keeps a deep queue of bulk transfers on the stream
// endpoint 0x83, hands each packet to the assembler and puts the transfer
// straight back. Transfers the system refuses leave the queue short; it grows
// back one transfer at a time. It ends at the session's stop flag, when the
// scanner goes away (raising `stream_dead`) or when the assembler is gone.
#pragma once

#include "base/chan.h"
#include "scanners/capture.h"
#include "scanners/stream_state.h"
#include "scanners/usb/usb.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::scanners {

inline constexpr uint8_t stream_endpoint = 0x83;
inline constexpr size_t transfer_size = 65'536;

// Transfers a session keeps queued: twice a frame's packets, rounded up to a
// multiple of 64, at least 256.
uint64_t queue_depth_for(const VelketModel& model);

// The stream rate in bytes per second: F × 1,000,000 / readout_us.
uint64_t stream_rate(const VelketModel& model);

// "[tag] USB reader: {D} transfers of 64 KiB queued; ..." (all in 64 bits).
std::string queue_line(const std::string& tag, uint64_t depth, const VelketModel& model);
// "[tag] Linux usbfs buffer pool: ..." for a pool of `pool_mb`.
std::string usbfs_pool_line(const std::string& tag, uint32_t pool_mb, uint64_t depth);

// The timing fields of one completion: microseconds since the previous one,
// and the run of completions less than 40 µs apart.
class CompletionTiming {
 public:
  explicit CompletionTiming(std::chrono::steady_clock::time_point start) : last_(start) {}
  struct Fields {
    uint32_t gap_us = 0;
    uint16_t quick_run = 0;
  };
  Fields take(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::steady_clock::time_point last_;
  uint16_t quick_run_ = 0;
};

// Where the reader gets the size of the system's USB buffer pool (the kernel
// parameter by default; tests give their own).
using PoolSizeSource = std::function<std::optional<uint32_t>()>;

// The stream task on the calling thread: set-up, the loop, then cancelling
// and draining every transfer. `assembler` is the channel to the assembler.
void stream_bulk_in(chan::Sender<AssemblerInput> assembler, const std::string& tag, const usb::Interface& iface,
                    const SharedFlag& stop, const SharedFlag& stream_dead, StreamState& state,
                    const PoolSizeSource& pool_size = {});

// The body of "velket-worker": raises its priority, starts "velket-assembler",
// runs the stream task and joins the assembler.
void run_usb_reader(chan::Sender<CaptureFrame> captures, std::string tag, usb::Interface iface, SharedFlag stop,
                    SharedFlag stream_dead, SharedFlag single_frames, std::shared_ptr<StreamState> state,
                    PoolSizeSource pool_size = {});

// Runs a stream thread's body so that an exception ends only that thread:
// it is logged as an ERROR line naming `what`, and `stream_dead` is raised.
// A panic is passed on to the thread's panic hook after raising the flag.
void run_stream_thread_body(const std::string& tag, std::string_view what, const SharedFlag& stream_dead,
                            const std::function<void()>& body);

}  // namespace ostrel::scanners
