// The frame assembler's packet rate on whole frames of full packets, each
// packet's payload copied into its message first (the reader's share):
// - packet handling alone, on frames that never end (the next frame's first
//   packet abandons each), so that no frame is unpacked;
// - the same with every frame complete, unpacked and sent as a capture;
// - the reference: a memcpy of the same payload bytes.
// Target: ≥ 31,000 packets/s with the unpack, three times the scanner's line rate.
#include "scanners/frame_assembler.h"

#include "base/log.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace ostrel;
using namespace ostrel::scanners;

const uint64_t frame = frame_bytes(velket_135());
const uint64_t packets = packets_per_frame(velket_135());
const size_t last_payload = static_cast<size_t>(frame - (packets - 1) * packet_payload_bytes);

size_t payload_of(uint64_t p) { return p + 1 == packets ? last_payload : packet_payload_bytes; }

void feed_frames(benchmark::State& state, bool complete) {
  log::set_stderr_enabled(false);
  auto stream = std::make_shared<StreamState>(velket_135(), 256);
  stream->request_kind.store(static_cast<uint32_t>(CaptureKind::bw));
  stream->request_seq.store(1);
  auto [tx, rx] = chan::unbounded<CaptureFrame>();
  FrameAssembler assembler(std::move(tx), "BENCH000", std::make_shared<std::atomic<bool>>(false), stream);

  const std::vector<uint8_t> full(packet_payload_bytes, 0x5A);
  uint32_t count = 0;
  int64_t fed = 0;
  for (auto _ : state) {
    for (uint64_t p = 0; p < packets; ++p) {
      const bool last = p + 1 == packets;
      AssemblerInput in;
      in.payload.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(payload_of(p)));
      in.packet_count = count++;
      in.chunk_position = p == 0 ? chunk_start : (last && complete ? chunk_end : chunk_middle);
      in.start_word = 1;
      in.in_flight = 200;
      assembler.feed(std::move(in));
    }
    fed += static_cast<int64_t>(packets);
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(fed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame));
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(fed), benchmark::Counter::kIsRate);
  log::set_stderr_enabled(true);
}

void BM_assembler_packet_handling(benchmark::State& state) { feed_frames(state, false); }
BENCHMARK(BM_assembler_packet_handling)->Unit(benchmark::kMillisecond);

void BM_assembler_packets_with_unpack(benchmark::State& state) { feed_frames(state, true); }
BENCHMARK(BM_assembler_packets_with_unpack)->Unit(benchmark::kMillisecond);

// The reference: the frame's payload bytes copied once, packet by packet.
void BM_memcpy_frame_reference(benchmark::State& state) {
  const std::vector<uint8_t> full(packet_payload_bytes, 0x5A);
  std::vector<uint8_t> out(frame);
  for (auto _ : state) {
    for (uint64_t p = 0; p < packets; ++p) std::memcpy(out.data() + p * packet_payload_bytes, full.data(), payload_of(p));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame));
}
BENCHMARK(BM_memcpy_frame_reference)->Unit(benchmark::kMillisecond);

}  // namespace
