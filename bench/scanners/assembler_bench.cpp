// The frame assembler's packet rate on whole frames of full packets,
// including each packet's payload copy into its message (the reader's share)
// and the unpacking of every complete frame. Target: ≥ 30,000 packets/s,
// three times the scanner's 257 MB/s line rate.
#include "scanners/frame_assembler.h"

#include "base/log.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;
using namespace ostrel::scanners;

void BM_assembler_packets(benchmark::State& state) {
  log::set_stderr_enabled(false);
  auto stream = std::make_shared<StreamState>(velket_135(), 256);
  stream->request_kind.store(static_cast<uint32_t>(CaptureKind::bw));
  stream->request_seq.store(1);
  auto [tx, rx] = chan::unbounded<CaptureFrame>();
  FrameAssembler assembler(std::move(tx), "BENCH000", std::make_shared<std::atomic<bool>>(false), stream);

  const uint64_t frame = frame_bytes(velket_135());
  const uint64_t packets = packets_per_frame(velket_135());
  const std::vector<uint8_t> full(packet_payload_bytes, 0x5A);
  const size_t last = static_cast<size_t>(frame - (packets - 1) * packet_payload_bytes);
  uint32_t count = 0;
  int64_t fed = 0;
  for (auto _ : state) {
    for (uint64_t p = 0; p < packets; ++p) {
      const uint32_t chunk = p == 0 ? chunk_start : (p + 1 == packets ? chunk_end : chunk_middle);
      AssemblerInput in;
      in.payload.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(p + 1 == packets ? last : full.size()));
      in.packet_count = count++;
      in.chunk_position = chunk;
      in.start_word = 1;
      in.in_flight = 200;
      assembler.feed(std::move(in));
    }
    fed += static_cast<int64_t>(packets);
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(fed);
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(fed), benchmark::Counter::kIsRate);
  log::set_stderr_enabled(true);
}
BENCHMARK(BM_assembler_packets)->Unit(benchmark::kMillisecond);

}  // namespace
