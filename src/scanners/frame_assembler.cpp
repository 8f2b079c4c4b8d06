/*
 * Rebuilds raw frames from the reader's packets and groups them into captures, gathering the
 * link's timing figures on the way. feed takes a packet through statistics, packet count and chunk
 * position; append holds its pixel data until END, where finish_frame checks the frame and
 * place_frame unpacks it into the film position that set_ collects. send_capture then passes
 * finished captures down the channel. StreamState carries the request in force and the running
 * counters, shared through atomics, while the frame in progress belongs to the assembler alone.
 * finish comes last, once the packets have run out.
 */
#include "scanners/frame_assembler.h"

#include "base/log.h"
#include "base/platform.h"
#include "scanners/raw12.h"
#include "scanners/velket_log.h"

#include <algorithm>
#include <bit>

namespace ostrel::scanners {
namespace {

constexpr auto report_interval = std::chrono::seconds(60);

double ms_of(uint32_t us) { return static_cast<double>(us) / 1000.0; }

}  // namespace

void PacketStats::add(uint16_t in_flight, uint32_t gap_us, uint16_t quick_run) {
  // The first packet sets the minimum outright; compared with the default 0, the lowest would stay
  // 0 for good.
  lowest_in_flight = seen ? std::min(lowest_in_flight, in_flight) : in_flight;
  seen = true;
  longest_gap_us = std::max(longest_gap_us, gap_us);
  longest_quick_run = std::max(longest_quick_run, quick_run);
}

// Runs on frame ends alone, with no timer behind it, so a silent stream reports nothing. With
// frame ends at 0, 59 and 61 s, the one at 61 s reports 3 frames and the next window starts there
// with a count of 0.
std::optional<std::string> take_usb_report(UsbReportWindow& window, const StreamState& state,
                                           std::chrono::steady_clock::time_point now) {
  if (!window.start) window.start = now;
  ++window.frames;
  if (now - *window.start < report_interval) return std::nullopt;

  // Each counter is read once, and the same reading serves as the next window's base, so an
  // increment arriving while the text is built is counted in the next report, not lost.
  const uint32_t errors = state.transfer_errors.load();
  const uint32_t retaken = state.frames_retaken.load();
  std::string text = fmt::format(
      "USB over the last {} frames: {}/{} transfers in flight at the lowest, {:.1f} ms the longest wait inside a "
      "frame, {} transfers already complete at the most on waking, {} transfer errors, queue short by {} now; the "
      "scanner retook {} frames",
      window.frames, window.stats.seen ? window.stats.lowest_in_flight : 0, state.queue_depth,
      ms_of(window.stats.longest_gap_us), window.stats.longest_quick_run, errors - window.transfer_errors_at_start,
      state.queue_short_by.load(), retaken - window.frames_retaken_at_start);
  window = UsbReportWindow{now, 0, errors, retaken, {}};
  return text;
}

// Members are initialised in declaration order: state_ must stay declared before width_, height_
// and frame_bytes_, which read the model through it.
FrameAssembler::FrameAssembler(chan::Sender<CaptureFrame> captures, std::string tag, SharedFlag single_frames,
                               std::shared_ptr<StreamState> state, Clock clock)
    : captures_(std::move(captures)),
      tag_(std::move(tag)),
      single_frames_(std::move(single_frames)),
      state_(std::move(state)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      width_(state_->model.row_pixels),
      height_(state_->model.capture_rows),
      frame_bytes_(frame_bytes(state_->model)) {
  parts_.reserve(packets_per_frame(state_->model));
  set_.kind = capture_kind_from_index(state_->request_kind.load());
  set_.request = state_->request_seq.load();
}

// stored_ stops at one frame while assembled_ keeps counting. With 1000 bytes of room left, a
// 1024-byte payload adds 1000 to the first and 1024 to the second, and finish_frame then sees a
// frame 24 bytes too long.
void FrameAssembler::append(AssemblerInput&& input) {
  // The payload is kept as it came, not copied: the unpack reads the frame
  // from its packets. Bytes past one frame are only counted: the frame is
  // already too long and is dropped at its END, so what is held never
  // passes one frame.
  const size_t size = input.payload_bytes().size();
  // Cannot wrap, since stored_ grows by at most the room left and so never exceeds frame_bytes_.
  const size_t room = frame_bytes_ - stored_;
  const size_t n = std::min(room, size);
  if (n > 0) {
    Part part;
    if (input.transfer.empty()) {
      part.copy = std::move(input.payload);
      if (n < size) {
        part.copy.resize(n);
        part.copy.shrink_to_fit();
      }
      // Taken after the resize and shrink, which may reallocate. Moving the part into parts_ keeps
      // the vector's heap buffer, so the view stays good.
      part.bytes = part.copy;
    } else {
      part.bytes = input.payload_bytes().first(n);
      part.transfer = std::move(input.transfer);
    }
    parts_.push_back(std::move(part));
  }
  stored_ += n;
  assembled_ += size;
}

// Lets go of the held packets but leaves set_ and expected_count_ alone: losing one frame neither
// loses the position's earlier frames nor breaks the packet count.
void FrameAssembler::clear_frame() {
  parts_.clear();
  stored_ = 0;
  assembled_ = 0;
  gapped_ = false;
}

std::string FrameAssembler::frame_suffix() const {
  if (!frame_stats_.seen) return {};
  return fmt::format(
      "; host: {}/{} transfers in flight at the lowest, {:.1f} ms the longest wait inside the frame, {} transfers "
      "already complete at the most on waking, {} transfer errors on this handle, queue short by {} now",
      frame_stats_.lowest_in_flight, state_->queue_depth, ms_of(frame_stats_.longest_gap_us),
      frame_stats_.longest_quick_run, state_->transfer_errors.load(), state_->queue_short_by.load());
}

void FrameAssembler::feed(AssemblerInput input) {
  // 1. Statistics; a frame's first packet waits for the scanner, not the link.
  const uint32_t gap = input.chunk_position == chunk_start ? 0 : input.gap_us;
  for (PacketStats* s : {&frame_stats_, &window_.stats, &stream_stats_}) s->add(input.in_flight, gap, input.quick_run);

  // 2. Packet count.
  if (expected_count_ && input.packet_count != *expected_count_) {
    // The signed difference tells loss from restart: expecting 10, a count of 13 gives 3 lost
    // packets, while a count of 0 gives -10 and means the scanner began again.
    const auto difference = static_cast<int32_t>(input.packet_count - *expected_count_);
    if (difference < 0) {
      // The scanner's count went back: it started over, and so do we.
      clear_frame();
      set_.planes.clear();
    } else {
      OSTREL_WARN(velket_log_target, "[{}] packet gap: expected count {}, got {} ({} dropped)", tag_, *expected_count_,
                  input.packet_count, difference);
      gapped_ = true;
    }
  }
  expected_count_ = input.packet_count + 1;

  // 3. By chunk position.
  switch (input.chunk_position) {
    case chunk_start: {
      start_word_ = input.start_word;
      const CaptureKind kind = capture_kind_from_index(state_->request_kind.load());
      const uint32_t request = state_->request_seq.load();
      // Frames made for an earlier request must not share a capture with frames of the new one.
      if (request != set_.request) set_.planes.clear();
      set_.kind = kind;
      set_.request = request;
      if (assembled_ > 0) {
        OSTREL_WARN(velket_log_target, "[{}] frame abandoned: {} bytes discarded at new START chunk{}", tag_,
                    assembled_, frame_suffix());
        ++abandoned_;
        state_->frames_abandoned.fetch_add(1);
      }
      // Reset only after the abandoned line above, whose suffix still reads the old figures.
      // clear_frame also lowers gapped_, so a gap just before a START does not condemn the frame
      // that begins here.
      frame_stats_ = PacketStats{};
      clear_frame();
      append(std::move(input));
      break;
    }
    case chunk_middle: append(std::move(input)); break;
    case chunk_end:
      append(std::move(input));
      // Comes before the frame is judged, so the report counts frame ends whether or not the frame
      // is kept.
      take_report();
      finish_frame();
      break;
    case chunk_retake:
      take_report();
      state_->frames_retaken.fetch_add(1);
      OSTREL_WARN(velket_log_target, "[{}] frame bad at the scanner ({} of {} bytes); it is being retaken", tag_,
                  assembled_ + input.payload_bytes().size(), frame_bytes_);
      clear_frame();
      break;
    default: OSTREL_WARN(velket_log_target, "[{}] unknown chunk position: {}", tag_, input.chunk_position); break;
  }

  // 4. Done with this message.
  input.payload = {};
  input.transfer = {};
  // Reached for unknown chunk positions too, and only after the message's buffers have been given
  // up or moved into parts_.
  state_->transfers_consumed.fetch_add(1);
}

void FrameAssembler::take_report() {
  ++frame_ends_;
  if (auto text = take_usb_report(window_, *state_, clock_())) OSTREL_INFO(velket_log_target, "[{}] {}", tag_, *text);
}

// The gap test comes first because lost packets can also make the size wrong; the line then names
// the cause. Either way the frame is discarded whole, never padded or cut.
void FrameAssembler::finish_frame() {
  const uint64_t n = assembled_;
  const int64_t difference = static_cast<int64_t>(n) - static_cast<int64_t>(frame_bytes_);
  bool discard = true;
  if (gapped_) {
    OSTREL_WARN(velket_log_target, "[{}] frame dropped: packet gap detected ({} bytes assembled){}", tag_, n,
                frame_suffix());
  } else if (n != frame_bytes_) {
    OSTREL_WARN(velket_log_target, "[{}] frame dropped: expected {} bytes, got {} ({:+} bytes){}", tag_, frame_bytes_,
                n, difference, frame_suffix());
  } else {
    discard = false;
  }

  if (discard) {
    clear_frame();
    state_->frames_discarded.fetch_add(1);
    // fetch_add returns the old value, so this warns at the second discard in a row and not again
    // at the third or later, until a good frame resets the run.
    if (state_->discards_in_a_row.fetch_add(1) + 1 == 2) {
      OSTREL_WARN(velket_log_target,
                  "{} consecutive frames discarded on the host (last {:+} bytes): the USB link or the host is "
                  "losing data",
                  2, difference);
    }
    return;
  }
  state_->discards_in_a_row.store(0);
  // Must run before clear_frame, because unpacking reads straight from the packets in parts_.
  place_frame();
  clear_frame();
}

std::vector<uint16_t> FrameAssembler::unpack_frame() const {
  std::vector<std::span<const uint8_t>> parts;
  parts.reserve(parts_.size());
  for (const Part& part : parts_) parts.push_back(part.bytes);
  return unpack_raw12_rotated_parts(parts, width_, height_);
}

void FrameAssembler::place_frame() {
  const CaptureKind kind = set_.kind;
  const auto planes = capture_kind_planes(kind);
  const size_t per_position = planes.size();
  const uint32_t number = start_word_ & 0xFF;

  if (single_frames_->load()) {
    // Drops a half-collected position, so its frames cannot join others once single_frames_ is
    // lowered again.
    set_.planes.clear();
    CaptureFrame capture;
    capture.planes.push_back(unpack_frame());
    capture.kind = kind;
    capture.request = set_.request;
    capture.frame_number = number;
    // A start word of 0x0502 gives frame number 2 and start_byte1 5.
    capture.start_byte1 = (start_word_ >> 8) & 0xFF;
    send_capture(std::move(capture));
    return;
  }

  // Frame numbers count from 1. This check also keeps planes[number - 1] below in range.
  if (number == 0 || number > per_position) {
    ++bad_numbers_;
    // True for 1, 2, 4, 8 and so on, which thins out the warnings when bad tags keep coming.
    if (std::has_single_bit(bad_numbers_)) {
      OSTREL_WARN(velket_log_target, "[{}] frame tagged {} in a {} stream of {} frames a position; dropped ({} so far)",
                  tag_, number, capture_kind_name(kind), per_position, bad_numbers_);
    }
    set_.planes.clear();
    return;
  }

  // Frames must arrive in order. With 1 held, number 2 is added, 1 replaces the held frame, and 3
  // empties the set; after that only number 1 can start a position.
  const size_t held = set_.planes.size();
  const std::string_view role = plane_role_name(planes[number - 1]);
  if (number == held + 1) {
    set_.planes.push_back(unpack_frame());
  } else if (number == held) {
    OSTREL_INFO(velket_log_target, "[{}] {} frame taken again; the later one is kept", tag_, role);
    set_.planes.back() = unpack_frame();
  } else if (number == 1 && held >= 2) {
    OSTREL_WARN(velket_log_target,
                "[{}] a new film position began with {} of {} frames of the last in hand; that position is dropped",
                tag_, held, per_position);
    set_.planes.clear();
    set_.planes.push_back(unpack_frame());
  } else {
    OSTREL_WARN(velket_log_target,
                "[{}] {} frame after {} of {} frames of its position; dropped, waiting for the next position", tag_,
                role, held, per_position);
    set_.planes.clear();
    return;
  }

  if (set_.planes.size() == per_position) {
    CaptureFrame capture;
    capture.planes = std::move(set_.planes);
    capture.kind = kind;
    capture.request = set_.request;
    set_.planes.clear();
    send_capture(std::move(capture));
  }
}

void FrameAssembler::send_capture(CaptureFrame capture) {
  // Swapped because unpacking rotates the frame: 512 rows of 3840 pixels become an image 512 wide
  // and 3840 high.
  capture.width = height_;
  capture.height = width_;
  capture.capture_serial = state_->captures_sent.fetch_add(1) + 1;
  // Raised before the send, so a capture in the channel is already counted; a failed send takes it
  // back, though its serial stays used.
  state_->queued_captures.fetch_add(1);
  if (!captures_.send(std::move(capture))) state_->queued_captures.fetch_sub(1);
}

void FrameAssembler::finish() {
  OSTREL_INFO(velket_log_target,
              "[{}] USB stream ended after {} frames: {} discarded short or gapped, {} abandoned unfinished, {} "
              "retaken by the scanner; host: {}/{} transfers in flight at the lowest, {:.1f} ms the longest wait "
              "inside a frame, {} transfers already complete at the most on waking, {} transfer errors, queue short "
              "by {} at the end",
              tag_, frame_ends_, state_->frames_discarded.load(), abandoned_, state_->frames_retaken.load(),
              stream_stats_.seen ? stream_stats_.lowest_in_flight : 0, state_->queue_depth,
              ms_of(stream_stats_.longest_gap_us), stream_stats_.longest_quick_run, state_->transfer_errors.load(),
              state_->queue_short_by.load());
  clear_frame();
  set_.planes.clear();
}

void run_frame_assembler(chan::Receiver<AssemblerInput> input, chan::Sender<CaptureFrame> captures, std::string tag,
                         SharedFlag single_frames, std::shared_ptr<StreamState> state) {
  ostrel::raise_usb_reader_priority();
  // The assembler owns the capture sender, which is therefore released only on return, after the
  // summary.
  FrameAssembler assembler(std::move(captures), std::move(tag), std::move(single_frames), std::move(state));
  while (auto message = input.recv()) assembler.feed(std::move(*message));
  input.close();
  assembler.finish();
}

}  // namespace ostrel::scanners
