// The emulated scanner's stream at fast pace, on one core for the device:
// - generation alone: packets the emulated device writes into 256 queued
//   transfers, taken and resubmitted by the benchmark thread;
// - the whole path: the reader ("velket-worker") and the assembler turning
//   the stream into captures of one frame each (mode bw);
// - the reference: a memcpy of the same wire bytes, packet by packet.
// Each frame of the stepping bw stream shows 260 roll columns the film
// renderer has not drawn yet, so generation includes drawing them.
// Targets: generation ≥ 2× the line rate (≥ 20,960 packets/s); the whole path
// ≥ 3× (≥ 31,000 packets/s, ≥ 770 MB/s), its memory bounded by the channels.
#include "base/log.h"
#include "base/thread.h"
#include "scanners/stream_reader.h"
#include "scanners/usb/emu/emu_control.h"
#include "scanners/usb_runtime.h"
#include "scanners/velket_control.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace ostrel;
using namespace ostrel::scanners;
namespace emu = usb::emu;

constexpr uint64_t wire_packet = packet_header_bytes + packet_payload_bytes;

struct Emulated {
  usb::DeviceHandle device;
  usb::Interface iface;
  std::optional<UsbRuntime> rt;
};

Emulated open_emulated() {
  ::setenv("OSTREL_EMULATE_SCANNER", "1", 1);
  emu::reset();
  emu::set_pace(emu::Pace::Fast);
  Emulated e;
  const auto devices = usb::list_devices().value();
  for (const auto& d : devices) {
    if (d.info().sysfs_path == "emulated") e.device = d.open().value();
  }
  e.iface = *claim_usb_interface(e.device, 0);
  e.rt.emplace(build_usb_runtime().value());
  return e;
}

void start_bw(Emulated& e) { (void)vendor_out(*e.rt, e.iface, 0x00, 5 | 0x40, {}, stream_control_timeout); }

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Besides the rate in real time, the rate per second of the device's own
// processor time (the whole process's less this thread's): on a machine
// busy with other work the first reads low while the second still shows
// what one core of the emulated scanner keeps up.
void BM_emulator_packet_generation(benchmark::State& state) {
  Emulated e = open_emulated();
  auto ep = e.iface.open_bulk_in(stream_endpoint).value();
  for (int i = 0; i < 256; ++i) ep.submit(e.iface.allocate_buffer(transfer_size));
  start_bw(e);
  int64_t packets = 0;
  const double process_at_start = cpu_seconds(RUSAGE_SELF), thread_at_start = cpu_seconds(RUSAGE_THREAD);
  for (auto _ : state) {
    for (int i = 0; i < 121; ++i) {
      auto c = ep.next_completion(std::chrono::seconds(5));
      if (!c || c->error) {
        state.SkipWithError("the emulated stream stopped");
        return;
      }
      benchmark::DoNotOptimize(c->buffer.bytes().data());
      ep.submit(std::move(c->buffer));
      ++packets;
    }
  }
  const double device_cpu =
      (cpu_seconds(RUSAGE_SELF) - process_at_start) - (cpu_seconds(RUSAGE_THREAD) - thread_at_start);
  (void)vendor_out(*e.rt, e.iface, 0x00, 0, {}, stream_control_timeout);
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(packets * static_cast<int64_t>(wire_packet));
  if (device_cpu > 0) state.counters["packets_per_device_cpu_s"] = static_cast<double>(packets) / device_cpu;
}
BENCHMARK(BM_emulator_packet_generation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_emulated_stream_to_captures(benchmark::State& state) {
  log::set_stderr_enabled(false);
  Emulated e = open_emulated();
  auto stream = std::make_shared<StreamState>(velket_135(), queue_depth_for(velket_135()));
  stream->request_kind.store(static_cast<uint32_t>(CaptureKind::bw));
  stream->request_seq.store(1);
  const SessionFlags flags = make_session_flags();
  auto [tx, rx] = chan::unbounded<CaptureFrame>();
  auto reader =
      spawn_named({"velket-worker"}, [&, tx = std::move(tx)]() mutable {
        run_usb_reader(std::move(tx), "BENCH000", e.iface, flags.stop, flags.stream_dead, flags.single_frames, stream);
      }).value();
  start_bw(e);
  const uint64_t received_at_start = stream->transfers_received.load();
  const double process_at_start = cpu_seconds(RUSAGE_SELF);
  uint64_t captures = 0;
  uint64_t most_waiting = 0;
  for (auto _ : state) {
    auto got = rx.recv_for(std::chrono::seconds(5));
    if (!std::holds_alternative<CaptureFrame>(got)) {
      state.SkipWithError("no capture within 5 s");
      break;
    }
    most_waiting = std::max(most_waiting, stream->queued_captures.load());
    stream->queued_captures.fetch_sub(1);
    ++captures;
  }
  const uint64_t packets = stream->transfers_received.load() - received_at_start;
  const double process_cpu = cpu_seconds(RUSAGE_SELF) - process_at_start;
  (void)vendor_out(*e.rt, e.iface, 0x00, 0, {}, stream_control_timeout);
  flags.stop->store(true);
  reader.join();
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  state.SetBytesProcessed(static_cast<int64_t>(packets * wire_packet));
  state.counters["captures"] = static_cast<double>(captures);
  // Processor time of the device, the reader and the assembler together.
  if (process_cpu > 0) state.counters["packets_per_process_cpu_s"] = static_cast<double>(packets) / process_cpu;
  state.counters["most_captures_waiting"] = static_cast<double>(most_waiting);
  state.counters["frames_discarded"] = static_cast<double>(stream->frames_discarded.load());
  log::set_stderr_enabled(true);
}
BENCHMARK(BM_emulated_stream_to_captures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: one frame's wire bytes copied packet by packet.
void BM_memcpy_wire_packets_reference(benchmark::State& state) {
  const std::vector<uint8_t> packet(wire_packet, 0x5A);
  std::vector<uint8_t> out(wire_packet * 121);
  for (auto _ : state) {
    for (size_t p = 0; p < 121; ++p) std::memcpy(out.data() + p * wire_packet, packet.data(), wire_packet);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 121));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 121 * wire_packet));
}
BENCHMARK(BM_memcpy_wire_packets_reference)->Unit(benchmark::kMillisecond);

}  // namespace
