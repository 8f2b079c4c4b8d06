// The frame assembler: turns the stream packets the reader hands it into
// frames, checks each for lost packets and its exact size, unpacks it, and
// collects the frames of one film position into a capture (or, while
// `single_frames` is raised, sends every complete frame as a capture of its
// own). It keeps the stream's frame statistics and writes the periodic and
// final USB reports to the log (target "ostrel::scanners::velket").
#pragma once

#include "base/chan.h"
#include "scanners/capture.h"
#include "scanners/stream_state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::scanners {

// Chunk positions of the packet header.
inline constexpr uint32_t chunk_start = 0;
inline constexpr uint32_t chunk_middle = 1;
inline constexpr uint32_t chunk_end = 2;
inline constexpr uint32_t chunk_retake = 3;

// Host-side timing of the packets seen over some stretch of the stream.
struct PacketStats {
  bool seen = false;
  uint16_t lowest_in_flight = 0;
  uint32_t longest_gap_us = 0;  // packets other than a frame's first
  uint16_t longest_quick_run = 0;

  void add(uint16_t in_flight, uint32_t gap_us, uint16_t quick_run);
};

// The stretch of stream the once-a-minute USB report covers.
struct UsbReportWindow {
  std::optional<std::chrono::steady_clock::time_point> start;  // unset until the first frame end
  uint64_t frames = 0;
  uint32_t transfer_errors_at_start = 0;
  uint32_t frames_retaken_at_start = 0;
  PacketStats stats;
};

// Counts one frame end in the window. When at least 60 s have passed since
// the window began, returns the report text and starts a new window.
std::optional<std::string> take_usb_report(UsbReportWindow& window, const StreamState& state,
                                           std::chrono::steady_clock::time_point now);

// The assembler's state and its per-packet step; `run_frame_assembler` drives
// it from the channel, tests and benchmarks drive it directly. Not shared
// between threads.
class FrameAssembler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  FrameAssembler(chan::Sender<CaptureFrame> captures, std::string tag, SharedFlag single_frames,
                 std::shared_ptr<StreamState> state, Clock clock = {});

  // One packet, in the order the reader sent them.
  void feed(AssemblerInput input);
  // The stream ended: writes the summary line. A frame in progress and an
  // incomplete position are dropped without a line.
  void finish();

  // Bytes of the frame in progress held (its packets' payloads); never more
  // than one frame's.
  [[nodiscard]] size_t buffered_bytes() const { return stored_; }

 private:
  struct PositionSet {
    std::vector<std::vector<uint16_t>> planes;
    CaptureKind kind = CaptureKind::live;
    uint32_t request = 0;
  };

  // One packet's pixel data as it is held: a copy or the transfer itself.
  struct Part {
    std::vector<uint8_t> copy;
    usb::TransferBuffer transfer;
    std::span<const uint8_t> bytes;
  };

  void append(AssemblerInput&& input);
  void clear_frame();
  void take_report();
  void finish_frame();
  void place_frame();
  void send_capture(CaptureFrame capture);
  [[nodiscard]] std::string frame_suffix() const;
  [[nodiscard]] std::vector<uint16_t> unpack_frame() const;

  chan::Sender<CaptureFrame> captures_;
  std::string tag_;
  SharedFlag single_frames_;
  std::shared_ptr<StreamState> state_;
  Clock clock_;

  const uint64_t width_;        // the model's row_pixels: pixels per sensor row
  const uint64_t height_;       // the model's capture_rows: sensor rows per frame
  const uint64_t frame_bytes_;  // F

  // The frame in progress: the payloads of its packets, in order, at most F
  // bytes together; `assembled_` counts every byte that arrived for it,
  // stored or not.
  std::vector<Part> parts_;
  size_t stored_ = 0;
  uint64_t assembled_ = 0;
  bool gapped_ = false;
  uint32_t start_word_ = 0;
  std::optional<uint32_t> expected_count_;

  PositionSet set_;

  uint64_t frame_ends_ = 0;
  uint64_t abandoned_ = 0;
  uint64_t bad_numbers_ = 0;
  PacketStats frame_stats_;
  PacketStats stream_stats_;
  UsbReportWindow window_;
};

// The body of the thread "velket-assembler": raises its priority, feeds every
// message of `input` to a FrameAssembler and, when the reader closes the
// channel, writes the summary line and returns.
void run_frame_assembler(chan::Receiver<AssemblerInput> input, chan::Sender<CaptureFrame> captures, std::string tag,
                         SharedFlag single_frames, std::shared_ptr<StreamState> state);

}  // namespace ostrel::scanners
