/*
 * Keeps a queue of USB bulk transfers filled and passes each packet, with its header fields and
 * timing, through a bounded channel to an assembler thread. The reader runs on the calling thread,
 * which starts the assembler first and joins it last. Counters in the shared StreamState tell both
 * sides how far the reader is ahead. The stop flag ends the loop from outside, while stream_dead
 * is raised here when the stream ends through a failure.
 */
#include "scanners/stream_reader.h"

#include "base/log.h"
#include "base/panic.h"
#include "base/platform.h"
#include "base/thread.h"
#include "scanners/frame_assembler.h"
#include "scanners/le_bytes.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_log.h"

#include <algorithm>
#include <limits>

namespace ostrel::scanners {
namespace {

using std::chrono::steady_clock;

constexpr std::chrono::milliseconds idle_wait{50};
constexpr uint64_t wire_packet_bytes = packet_header_bytes + packet_payload_bytes;  // 24,540
constexpr uint64_t pool_bytes_per_transfer = 66'560;                                 // 65 KiB
constexpr uint32_t quick_gap_us = 40;
constexpr int warned_transfer_errors = 3;
// Packets on their way to the assembler below which transfers are handed on
// whole: two frames.
constexpr uint64_t whole_transfers_waiting = 242;

// Whether a completed transfer is handed to the assembler whole instead of
// having its payload copied out: only ordinary memory (a zero-copy mapping
// belongs to the device's queue), and only while the assembler keeps up, so
// that a long wait in its channel holds payload-sized copies, not whole
// 64 KiB transfers.
bool hand_on_whole(const usb::TransferBuffer& buffer, const StreamState& state) {
  // The packet in hand is not counted yet, since transfers_received rises only just before its
  // send. With 241 waiting it still goes whole; with 242 it is copied.
  const uint64_t waiting = state.transfers_received.load() - state.transfers_consumed.load();
  return !buffer.zero_copy() && waiting < whole_transfers_waiting;
}

}  // namespace

uint64_t queue_depth_for(const VelketModel& model) {
  const uint64_t twice = 2 * packets_per_frame(model);
  // Rounds two frames up to a multiple of 64, with 256 as the floor: 242 packets give 256, 300
  // give 320.
  return std::max<uint64_t>(256, (twice + 63) / 64 * 64);
}

// Bytes per second. The multiplication comes first so that the integer division loses less than
// one byte per second; readout_us must not be 0.
uint64_t stream_rate(const VelketModel& model) { return frame_bytes(model) * 1'000'000 / model.readout_us; }

std::string queue_line(const std::string& tag, uint64_t depth, const VelketModel& model) {
  const uint64_t rate = stream_rate(model);
  const uint64_t stream_bytes = depth * wire_packet_bytes;
  // The constant is the 24,540 bytes of a packet times 1000, which turns bytes over bytes per
  // second into milliseconds. A depth of 256 at 400 MB/s gives 6.3 MB and 15 ms.
  return fmt::format(
      "[{}] USB reader: {} transfers of {} KiB queued; they take {:.1f} MB of the stream, about {} ms of a frame's "
      "readout at {} MB/s",
      tag, depth, transfer_size / 1024, static_cast<double>(stream_bytes) / 1'000'000.0,
      depth * uint64_t{24'540'000} / rate, rate / 1'000'000);
}

std::string usbfs_pool_line(const std::string& tag, uint32_t pool_mb, uint64_t depth) {
  // The number of queues is rounded down: at depth 256 a queue costs 17,039,360 bytes, so a 16 MB
  // pool of 16,777,216 bytes fits 0, although the cost is printed as about 16 MB. The 64-bit
  // product keeps pools of 4096 MB and more from overflowing.
  const std::string fit = pool_mb == 0 ? std::string("no limit")
                                       : fmt::format("{} scanner queue(s) fit", uint64_t{pool_mb} * 1'048'576 /
                                                                                    (depth * pool_bytes_per_transfer));
  return fmt::format(
      "[{}] Linux usbfs buffer pool: {} MB shared by every USB device ({}); a scanner's queue costs about {} MB", tag,
      pool_mb, fit, depth * 65 / 1024);
}

// Each call moves the reference time, so it is made once per completion. A gap of 39 µs lengthens
// the quick run and one of 40 µs ends it; both gap and run stop at their type's maximum instead of
// wrapping.
CompletionTiming::Fields CompletionTiming::take(steady_clock::time_point now) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count();
  last_ = now;
  const auto gap = static_cast<uint32_t>(std::clamp<int64_t>(us, 0, std::numeric_limits<uint32_t>::max()));
  if (gap < quick_gap_us) {
    if (quick_run_ < std::numeric_limits<uint16_t>::max()) ++quick_run_;
  } else {
    quick_run_ = 0;
  }
  return {gap, quick_run_};
}

// Runs until the stop flag is set, the device goes away or the assembler's receiver is gone. A
// completion that carries data gives its place in the queue straight back, whereas a failed one
// leaves a gap that is refilled later, one transfer at a time.
void stream_bulk_in(chan::Sender<AssemblerInput> assembler, const std::string& tag, const usb::Interface& iface,
                    const SharedFlag& stop, const SharedFlag& stream_dead, StreamState& state,
                    const PoolSizeSource& pool_size) {
  auto opened = iface.open_bulk_in(stream_endpoint);
  if (!opened.ok()) {
    OSTREL_ERROR(velket_log_target, "[{}] USB reader: cannot open the stream endpoint: {}", tag,
                 usb::usb_error_text(opened.error()));
    stream_dead->store(true);
    return;
  }
  usb::BulkInEndpoint endpoint = std::move(opened).value();
  const uint64_t depth = state.queue_depth;
  // The whole queue is submitted before the first wait, so that transfers are already pending when
  // data starts to come.
  for (uint64_t i = 0; i < depth; ++i) endpoint.submit(iface.allocate_buffer(transfer_size));
  OSTREL_INFO(velket_log_target, "{}", queue_line(tag, depth, state.model));
  // A source passed by the caller takes the place of the system's own setting; when there is no
  // value, the line is left out.
  if (auto pool = pool_size ? pool_size() : usbfs_memory_mb()) {
    OSTREL_INFO(velket_log_target, "{}", usbfs_pool_line(tag, *pool, depth));
  }

  CompletionTiming timing(steady_clock::now());
  // Transfers that failed and have not been submitted again. One is added back after each
  // successful completion or idle wait, so a system that refuses transfers is not flooded with the
  // whole shortfall at once.
  uint64_t missing = 0;
  bool short_spell = false;
  auto add_back_one = [&] {
    if (missing == 0) return;
    --missing;
    endpoint.submit(usb::TransferBuffer::ordinary(transfer_size));
  };

  while (!stop->load()) {
    // With every transfer failed there is nothing to wait for, so the loop sleeps instead; the
    // stop flag is still looked at about every 50 ms.
    if (endpoint.queued() == 0) {
      std::this_thread::sleep_for(idle_wait);
      add_back_one();
      continue;
    }
    auto done = endpoint.next_completion(idle_wait);
    if (!done) {
      add_back_one();
      continue;
    }
    if (done->error) {
      const usb::TransferErrorKind kind = done->error->kind;
      // These two kinds end the stream; every other error only costs the queue one transfer.
      if (kind == usb::TransferErrorKind::cancelled || kind == usb::TransferErrorKind::disconnected) {
        stream_dead->store(true);
        break;
      }
      ++missing;
      const uint32_t errors = state.transfer_errors.fetch_add(1) + 1;
      if (errors <= warned_transfer_errors) {
        OSTREL_WARN(velket_log_target, "[{}] USB transfer failed: {}, {} bytes ({} so far on this handle)", tag,
                    usb::transfer_error_text(*done->error), done->length, errors);
      }
      state.queue_short_by.store(static_cast<uint32_t>(std::min<uint64_t>(missing, UINT32_MAX)));
      // Warns once per spell, however many transfers fail in it; the flag is cleared when the last
      // missing transfer has been submitted again.
      if (!short_spell) {
        short_spell = true;
        OSTREL_WARN(velket_log_target,
                    "[{}] the OS is refusing USB transfers: the reader runs short of {} in flight until they are "
                    "accepted again (on Linux raise usbfs_memory_mb; see docs/usb-capture.md)",
                    tag, depth);
      }
      continue;
    }

    AssemblerInput message;
    // A completion shorter than the header sends no message, but its buffer still returns to the
    // queue and it still counts in the timing.
    const bool has_packet = done->length >= packet_header_bytes;
    // Taken before the buffer is submitted again, so the number leaves out the transfer in hand.
    const size_t still_queued = endpoint.queued();
    const auto now = steady_clock::now();
    const auto t = timing.take(now);
    if (has_packet) {
      const auto bytes = done->buffer.bytes().first(std::min(done->length, done->buffer.bytes().size()));
      message.packet_count = le_u32(bytes, 0);
      message.chunk_position = le_u32(bytes, 4);
      message.start_word = le_u32(bytes, 8);
      if (hand_on_whole(done->buffer, state)) {
        // The filled transfer goes on to the assembler as it is, and a new
        // one takes its place in the queue.
        message.transfer_payload = bytes.size() - packet_header_bytes;
        // The header fields and the payload length are read before this move. The new buffer is
        // then needed because the submit below always sends done->buffer.
        message.transfer = std::move(done->buffer);
        done->buffer = usb::TransferBuffer::ordinary(transfer_size);
      } else {
        message.payload.assign(bytes.begin() + packet_header_bytes, bytes.end());
      }
      message.gap_us = t.gap_us;
      message.in_flight = static_cast<uint16_t>(std::min<size_t>(still_queued, UINT16_MAX));
      message.quick_run = t.quick_run;
    }
    // Submitted before the message is sent, so a wait in the channel does not leave the queue one
    // transfer short.
    endpoint.submit(std::move(done->buffer));
    add_back_one();
    if (short_spell && missing == 0) {
      short_spell = false;
      state.queue_short_by.store(0);
      OSTREL_INFO(velket_log_target, "[{}] USB queue back at its full depth of {}", tag, depth);
    }
    if (has_packet) {
      const uint64_t at_ms = stream_clock_ms(state, steady_clock::now());
      // Stamped once a millisecond at most: the emulated scanner's clock
      // takes its device mutex.
      if (at_ms != state.last_transfer_ms.load()) state.last_transfer_silence_ns.store(iface.silence_clock().count());
      state.last_transfer_ms.store(at_ms);
      // Counted before the send, so the assembler cannot have consumed a packet that is not yet
      // counted as received.
      state.transfers_received.fetch_add(1);
      // A failed send means nobody receives any more, so the loop ends without raising
      // stream_dead.
      if (!assembler.send(std::move(message))) break;
    }
  }
  // The endpoint's end cancels every queued transfer and waits for each.
}

// Keeps a failure in the body from passing unnoticed: each way out by exception raises
// stream_dead. A Panic is then thrown on, while other exceptions are logged and end here, so the
// caller continues with its own cleanup.
void run_stream_thread_body(const std::string& tag, std::string_view what, const SharedFlag& stream_dead,
                            const std::function<void()>& body) {
  try {
    body();
  } catch (const Panic&) {
    stream_dead->store(true);
    throw;
  } catch (const std::exception& e) {
    OSTREL_ERROR(velket_log_target, "[{}] {} stopped by an unexpected failure: {}", tag, what, e.what());
    stream_dead->store(true);
  } catch (...) {
    OSTREL_ERROR(velket_log_target, "[{}] {} stopped by an unexpected failure", tag, what);
    stream_dead->store(true);
  }
}

void run_usb_reader(chan::Sender<CaptureFrame> captures, std::string tag, usb::Interface iface, SharedFlag stop,
                    SharedFlag stream_dead, SharedFlag single_frames, std::shared_ptr<StreamState> state,
                    PoolSizeSource pool_size) {
  raise_usb_reader_priority();
  // The reader keeps the sending end and the assembler gets the receiving end; the capacity
  // follows from the model and bounds how many packets can pile up between them.
  auto [to_assembler, from_reader] = chan::bounded<AssemblerInput>(assembler_channel_capacity(state->model));
  auto assembler = spawn_named(
      {"velket-assembler"},
      [rx = std::make_shared<chan::Receiver<AssemblerInput>>(std::move(from_reader)), captures, tag, single_frames,
       state, stream_dead]() mutable {
        run_stream_thread_body(tag, "the frame assembler", stream_dead, [&] {
          run_frame_assembler(std::move(*rx), std::move(captures), tag, single_frames, state);
        });
      });
  if (!assembler.ok()) panic("the assembler thread could not be started: {}", assembler.error());
  {
    // The inner block ends the run time before the join below, so nothing of the reader is left
    // when the assembler is waited for.
    auto rt = build_usb_runtime();
    if (!rt.ok()) panic("the run time for the USB reader could not be built: {}", rt.error());
    run_stream_thread_body(tag, "the USB reader", stream_dead, [&] {
      stream_bulk_in(std::move(to_assembler), tag, iface, stop, stream_dead, *state, pool_size);
    });
  }
  // The channel is closed by now (its sender went with the task): the
  // assembler writes its summary and ends.
  assembler->join();
}

}  // namespace ostrel::scanners
