// The emulated scanner's image stream: the generator thread "velket-emulator"
// sends the frames of the running stream mode as packets into the transfers
// the host queued on endpoint 0x83, one packet per transfer.
//
// Per film position it sends one frame per plane of the mode's kind; each
// frame takes its exposure plus the fixed overhead, and its 121 packets go
// out over the last 11,470 µs of it, in batches of at most 0.5 ms. At fast
// pace nothing waits but the host's queue. With no transfer queued the
// generator waits and its clock slips, so nothing is lost (unless the device
// FIFO switch is on). The device mutex is held only to read the stream's
// parameters at each frame start and to write back its counters.

#include "base/log.h"
#include "base/thread.h"
#include "scanners/usb/emu/emulator.h"
#include "scanners/usb/emu/film_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace ostrel::usb::emu {
namespace {

using namespace std::chrono;

constexpr uint32_t row_pixels = 3840;
constexpr uint32_t capture_rows = 512;
constexpr size_t row_bytes = size_t{row_pixels} * 3 / 2;
constexpr size_t frame_bytes = row_bytes * capture_rows;
// Rows drawn at a time: 368 KB, still in the cache when their 15 packets
// copy them, and enough packets at once that the host takes them in a
// burst rather than waking for each.
constexpr size_t draw_rows = 64;
// Packets sent at most before the host is woken for them: it takes a burst
// at one waking instead of waking for each packet.
constexpr size_t wake_every = 16;
constexpr size_t header_bytes = 12;
constexpr size_t payload_bytes = 24'528;
constexpr microseconds readout{11'470};
constexpr microseconds frame_overhead{16'200};
constexpr microseconds exposure_overhead{300};
constexpr milliseconds step_time{150};
constexpr nanoseconds batch{500'000};
constexpr uint32_t stream_max_pulse_us = 1'000'000;
constexpr double step_columns = 260;

// The LED (0 R, 1 G, 2 B, 3 IR) and extension of each plane of a mode.
struct Plane {
  uint8_t led;
  bool extended;
};

struct ModeTable {
  std::vector<Plane> planes;
  uint32_t factor = 1;
};

// The sensor reads an extended plane at a higher gain, so that its long
// exposure holds factor × 3.497 the base plane's light: 13.99 for
// negative-hdr's factor 4, and 55.96, 111.9 and 27.98 for colour-hdr's 16,
// bw-hdr's 32 and bw-hdr8's 8, the ratios the host's capture conversion
// divides the long planes by when the scanner has none measured.
constexpr double extended_plane_gain = 13.989751 / 4.0;

// The light of a pulse of `pulse` µs as the µs a proportional LED takes to
// give it (set_led_response).
uint32_t led_light_us(uint64_t pulse, double exponent) {
  if (exponent == 1.0) return static_cast<uint32_t>(pulse);
  constexpr double reference_us = 1000.0;
  const double light = reference_us * std::pow(static_cast<double>(pulse) / reference_us, exponent);
  return static_cast<uint32_t>(std::min(light, static_cast<double>(stream_max_pulse_us)));
}

ModeTable planes_of(uint8_t code) {
  const std::vector<Plane> rgb{{0, false}, {1, false}, {2, false}};
  const std::vector<Plane> hdr7{{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}, {3, false}};
  const std::vector<Plane> bw2{{2, false}, {2, true}};
  switch (code) {
    case 1:
    case 3: return {rgb, 1};
    case 4: return {hdr7, 16};
    case 5: return {{{2, false}}, 1};
    case 6: return {bw2, 32};
    case 7: return {hdr7, 4};
    case 8: return {bw2, 8};
    default: return {};
  }
}

// What one frame is, decided at its start.
struct FrameJob {
  std::shared_ptr<EndpointQueue> queue;
  uint64_t epoch = 0;  // stream_epoch at the start
  uint32_t first_count = 0;
  uint32_t number = 1;  // start word: the plane's number within the position, from 1
  FrameRender render;   // what the frame shows (its film pointer set at render time)
  std::optional<FilmSpec> film;
  bool retake = false;
  uint32_t cut = 0;
  bool drop_packet = false;
  bool unknown_chunk = false;
  std::optional<uint32_t> short_transfer;  // bytes its second packet's completion keeps
  nanoseconds frame_time{0};
  nanoseconds readout_time{0};
  nanoseconds step{0};  // after this frame: the film steps (position done, stepping)
  bool stepping = false;
  bool ends_position = false;             // the position's last plane
  std::optional<uint32_t> stepped_plane;  // in a stepping stream: the plane's index within the position
  bool device_fifo = false;
};

bool take_fault(EmulatedScanner& s, StreamFault f, uint32_t* bytes = nullptr) {
  auto it = std::find_if(s.faults.begin(), s.faults.end(), [&](const auto& x) { return x.first == f; });
  if (it == s.faults.end()) return false;
  if (bytes != nullptr) *bytes = it->second;
  s.faults.erase(it);
  return true;
}

class Generator {
 public:
  void run() {
    for (;;) {
      std::optional<FrameJob> job = next_job();
      if (!job) continue;
      send_frame(*job);
    }
  }

  void wake() { wake_.notify_all(); }

 private:
  // Waits until a frame is due and takes its parameters.
  std::optional<FrameJob> next_job() {
    Emulator& e = emulator();
    std::unique_lock lock(e.mutex);
    // Reaching the last plane of a silenced position stops the sending.
    SilenceNoted noted(e);
    EmulatedScanner& s = e.scanner;
    wake_.wait_for(lock, milliseconds(100), [&] { return e.present() && s.sending() && s.stream_queue != nullptr; });
    if (!(e.present() && s.sending() && s.stream_queue)) return std::nullopt;
    const ModeTable table = planes_of(s.mode->code);
    if (table.planes.empty()) return std::nullopt;

    FrameJob job;
    job.queue = s.stream_queue;
    job.epoch = s.stream_epoch;
    job.first_count = s.packet_count;
    const uint32_t j = s.plane % static_cast<uint32_t>(table.planes.size());
    const Plane plane = table.planes[j];
    job.number = j + 1;
    if (take_fault(s, StreamFault::repeat_frame_number)) job.number = j;
    if (take_fault(s, StreamFault::skip_frame_number)) job.number = j + 2;
    job.retake = take_fault(s, StreamFault::retake_frame);
    take_fault(s, StreamFault::cut_frame, &job.cut);
    job.drop_packet = take_fault(s, StreamFault::drop_packet);
    job.unknown_chunk = take_fault(s, StreamFault::unknown_chunk_position);
    if (uint32_t kept = 0; take_fault(s, StreamFault::short_transfer, &kept)) job.short_transfer = kept;
    job.device_fifo = s.device_fifo;
    // A late capture is lit by the pulses before the last change, as the
    // host sees one it takes in only after it asked for new pulses.
    const uint64_t pulse = (s.late_captures > 0 ? s.previous_pulses : s.pulses)[plane.led];
    uint64_t exposure = plane.extended ? std::min<uint64_t>(pulse * table.factor, stream_max_pulse_us) : pulse;
    // A frame shows the film where its exposure starts; blocked LEDs give none.
    job.film = s.film;
    job.render.film_serial = s.film_serial;
    job.render.position = s.transport.position(steady_clock::now());
    job.render.rotation_deg = s.rotation_deg;
    job.render.led = plane.led;
    const double gain = plane.extended ? extended_plane_gain : 1.0;
    job.render.exposure_us =
        s.sensing.leds_blocked ? 0 : static_cast<uint32_t>(std::lround(led_light_us(exposure, s.led_exponent) * gain));
    job.render.frame_counter = frames_started_++;
    if (s.mode->step) job.stepped_plane = j;
    if (s.sensing.leds_blocked) exposure = 0;
    microseconds frame{0};
    if (s.mode->code == 1) {
      const uint64_t period = std::max<uint64_t>(s.frame_period_us, pulse + exposure_overhead.count());
      frame = microseconds(period) + frame_overhead;
    } else {
      frame = microseconds(exposure) + exposure_overhead + frame_overhead;
    }
    job.frame_time = paced(e.pace, frame);
    job.readout_time = paced(e.pace, readout);
    if (!job.retake) {
      s.plane = j + 1;
      if (s.plane == table.planes.size()) {
        s.plane = 0;
        job.ends_position = true;
        if (s.late_captures > 0) --s.late_captures;
        if (s.mode->step) {
          ++s.position;
          job.stepping = true;
          job.step = paced(e.pace, step_time);
        }
      }
    }
    return job;
  }

  // Writes the frame's packets; gives up when the stream is stopped,
  // restarted or the device leaves the bus before the frame is out.
  void send_frame(const FrameJob& job) {
    const size_t length = frame_bytes - std::min<size_t>(job.cut, frame_bytes);
    const size_t packets = std::max<size_t>(1, (length + payload_bytes - 1) / payload_bytes);
    const auto start = std::max(steady_clock::now(), next_frame_);
    FrameRender render = job.render;
    render.film = job.film ? &*job.film : nullptr;
    if (job.stepped_plane) {
      // A stepped frame shows the film where its exposure starts, after the
      // step before it, however late this thread came to make it; and its
      // read noise follows the film's place and the plane, not a count of
      // frames begun. A stream stopped and started again (which sends the
      // position it stopped in once more) then makes the very frames an
      // uninterrupted one makes: what a scan holds does not depend on when
      // the host paused it.
      Emulator& e = emulator();
      std::lock_guard lock(e.mutex);
      render.position = e.scanner.transport.position(start);
      render.frame_counter = static_cast<uint64_t>(std::llround(render.position * 64.0)) * 8 + *job.stepped_plane;
    }
    frame_.resize(frame_bytes);
    // The frame is drawn a few rows ahead of the packet that sends them, so
    // that the bytes a packet copies are still in the cache and a frame
    // given up before its readout is not drawn at all; when there is time
    // to wait for a packet, the rest of the frame is drawn meanwhile.
    uint32_t rows_drawn = 0;
    // Packets sent since the host was last woken: it is woken before this
    // thread draws, sleeps or ends the frame, and every `wake_every` packets.
    size_t unannounced = 0;
    auto wake_host = [&] {
      if (unannounced > 0) job.queue->wake_host();
      unannounced = 0;
    };
    auto draw_through = [&](size_t byte_end) {
      const size_t needed = (byte_end + row_bytes - 1) / row_bytes;
      const auto rows =
          static_cast<uint32_t>(std::min<size_t>(capture_rows, (needed + draw_rows - 1) / draw_rows * draw_rows));
      if (rows > rows_drawn) {
        wake_host();
        renderer_.render_rows(render, rows_drawn, rows, frame_);
      }
      rows_drawn = std::max(rows_drawn, rows);
    };

    const auto readout_start = start + (job.frame_time - std::min(job.frame_time, job.readout_time));
    uint32_t count = job.first_count;
    for (size_t i = 0; i < packets; ++i) {
      const auto due = readout_start + job.readout_time * static_cast<int64_t>(i) / static_cast<int64_t>(packets);
      if (due - steady_clock::now() > batch) {
        draw_through(length);
        wake_host();
        std::this_thread::sleep_until(due);
      }
      // A stop or a new start before the readout begins ends the frame
      // unsent; once it is being read out, it is finished.
      if (i == 0 && !begin_readout(job)) return finish(job, count, false);

      const size_t at = i * payload_bytes;
      const size_t n = std::min(payload_bytes, length - std::min(at, length));
      uint32_t chunk = i == 0 ? 0 : (i + 1 == packets ? 2 : 1);
      if (i + 1 == packets && job.retake) chunk = 3;
      if (i == packets / 2 && job.unknown_chunk) chunk = 7;
      const uint32_t this_count = count++;
      if (i == 1 && job.drop_packet) continue;
      draw_through(at + n);
      const size_t kept = i == 1 && job.short_transfer ? *job.short_transfer : header_bytes + n;
      const bool delivered = deliver(job, this_count, chunk, at, n, kept);
      if (++unannounced == wake_every || !delivered) wake_host();
      if (!delivered) return finish(job, count, false);
    }
    wake_host();
    finish(job, count, true);
  }

  // Sends one packet: the header and `n` bytes of the frame from `at`, of
  // which the completion keeps the first `kept` bytes.
  bool deliver(const FrameJob& job, uint32_t count, uint32_t chunk, size_t at, size_t n, size_t kept) {
    auto fill = [&](std::span<uint8_t> out) -> size_t {
      const size_t room = std::min(out.size(), kept);
      const uint32_t header[3] = {count, chunk, chunk == 0 ? job.number : 0};
      const size_t head = std::min(room, header_bytes);
      std::memcpy(out.data(), header, head);
      const size_t body = std::min(n, room - head);
      std::memcpy(out.data() + head, frame_.data() + at, body);
      return head + body;
    };
    if (job.device_fifo) {
      // The scanner's FIFO holds a packet about 2 ms; after that it is lost.
      (void)job.queue->fill_next(fill, milliseconds(2), false);
      return still_current(job);
    }
    for (;;) {
      if (job.queue->fill_next(fill, milliseconds(100), false)) return true;
      if (!still_current(job)) return false;
    }
  }

  // Commits the frame to its readout unless the stream was stopped or
  // restarted since its start. Checked and marked under the device mutex, so
  // a stop either ends the frame unsent or finds it in readout and waits
  // for it (see `EmulatedScanner::frame_in_readout`).
  [[nodiscard]] static bool begin_readout(const FrameJob& job) {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    if (e.scanner.stream_epoch != job.epoch) return false;
    e.scanner.frame_in_readout = true;
    return true;
  }

  [[nodiscard]] static bool still_current(const FrameJob& job) {
    Emulator& e = emulator();
    std::lock_guard lock(e.mutex);
    return e.present() && e.scanner.stream_queue == job.queue;
  }

  void finish(const FrameJob& job, uint32_t count, bool sent) {
    Emulator& e = emulator();
    {
      std::lock_guard lock(e.mutex);
      SilenceNoted noted(e);
      // A reset meanwhile starts the count over; anything else keeps it.
      if (e.scanner.packet_count == job.first_count && e.scanner.stream_queue == job.queue) {
        e.scanner.packet_count = count;
        // The position is done: the film steps on while the next one waits.
        if (sent && job.stepping) e.scanner.transport.move(step_columns, job.step, steady_clock::now());
      }
      // A position counts toward a silence once its last plane is out in
      // the stream it was made for: a stop that ends the frame unsent, or
      // finds it in readout, leaves the silence armed for the next start.
      if (sent && job.ends_position && e.scanner.stream_epoch == job.epoch) ++e.scanner.positions_in_stream;
      e.scanner.frame_in_readout = false;
    }
    e.bus_changed.notify_all();
    next_frame_ = steady_clock::now() + (sent ? job.step : nanoseconds(0));
  }

  std::condition_variable wake_;
  steady_clock::time_point next_frame_{};
  FilmRenderer renderer_;
  std::vector<uint8_t> frame_;
  uint64_t frames_started_ = 0;
};

Generator& generator() {
  static Generator& g = *new Generator;
  return g;
}

}  // namespace

void start_stream_generator() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto t = spawn_named({"velket-emulator"}, [] { generator().run(); });
    if (t.ok()) {
      t->detach();
    } else {
      OSTREL_ERROR("ostrel::scanners::usb", "the emulated scanner cannot stream: {}", t.error());
    }
  });
}

void wake_stream_generator() { generator().wake(); }

void inject(StreamFault fault, uint32_t bytes) {
  with_device([&](Emulator& e) { e.scanner.faults.emplace_back(fault, bytes); });
}

void refuse_submissions(uint32_t n) {
  with_device([&](Emulator& e) {
    if (e.scanner.stream_queue) e.scanner.stream_queue->refuse_submissions(n);
  });
}

void set_device_fifo(bool on) {
  with_device([&](Emulator& e) { e.scanner.device_fifo = on; });
}

void deliver_late_capture() {
  with_device([&](Emulator& e) { e.scanner.late_captures = 1; });
}

void set_silent(bool on) {
  with_device([&](Emulator& e) { e.scanner.silent = on; });
  wake_stream_generator();
}

void silence_after(uint8_t code, uint32_t positions, SilenceEnds ends) {
  with_device([&](Emulator& e) {
    e.scanner.silence = EmulatedScanner::Silence{code, positions, false, ends == SilenceEnds::never};
  });
}

bool streaming() {
  return with_device([&](Emulator& e) { return e.scanner.mode.has_value(); });
}

bool out_of_travel() {
  return with_device([&](Emulator& e) { return e.scanner.out_of_travel(); });
}

bool frame_in_readout() {
  return with_device([&](Emulator& e) { return e.scanner.frame_in_readout; });
}

bool silence_holds() {
  return with_device([&](Emulator& e) { return e.scanner.mode && e.scanner.silence_holds(); });
}

uint32_t packets_sent() {
  return with_device([&](Emulator& e) { return e.scanner.packet_count; });
}

std::chrono::nanoseconds longest_stream_wait() {
  return with_device([&](Emulator& e) { return e.scanner.stream_queue->longest_wait(); });
}

std::array<uint32_t, 4> pulses() {
  return with_device([&](Emulator& e) { return e.scanner.pulses; });
}

void emit_log(std::string_view bytes) {
  with_device([&](Emulator& e) { e.scanner.log_text(bytes); });
}

}  // namespace ostrel::usb::emu
