#include "gui/scan/run/stream_watchdog.h"

#include "base/log.h"
#include "pipeline/control/control_operations.h"
#include "scanners/stream_state.h"
#include "scanners/velket_session.h"

#include <fmt/format.h>

namespace ostrel::gui {
namespace {

void restart(ScanSlot& slot, const StreamRestart& restart_stream, const char* failure, bool for_silence,
             uint64_t now_ms) {
  ScanStreamWatch& watch = slot.active_scan->stream_watch;
  const std::optional<std::string> error = restart_stream();
  if (!error) {
    watch.restart_failed = false;
    return;
  }
  slot.notice = fmt::format(fmt::runtime(failure), *error);
  // A failed start leaves the stream reading as never started; the attempt
  // is counted and the silence is measured from it, so that the check stays
  // armed and gives up after the last attempt.
  if (for_silence) {
    watch.restart_failed = true;
    watch.silence.started_ms = now_ms;
  }
}

// The stream clock's `now_ms` as the device's silence has it
// (scanners::silence_judged_now_ms), for the watch's start.
uint64_t judged_now_ms(const ScanStreamWatch& watch, const pipeline::PipelineHandle& pipe, uint64_t now_ms) {
  if (!pipe.session || !pipe.session->session) return now_ms;
  return scanners::silence_judged_now_ms(*pipe.stream, watch.silence.started_ms, now_ms,
                                         pipe.session->session->interface.silence_clock());
}

}  // namespace

std::optional<std::string> restart_scan_stream(ActiveScan& scan) {
  ScanStart& start = scan.start;
  if (!start.pipeline.session) return std::string("the scanner's session is closed");
  pipeline::PipelineFlags* flags = start.pipeline.flags.get();
  // The pipeline must not start the stream on its own while it is down.
  if (flags != nullptr) flags->ending.store(true);
  if (auto stopped = pipeline::stop_scanner_stream(*start.pipeline.session); !stopped.ok()) {
    if (flags != nullptr) flags->ending.store(false);
    return stopped.error().text();
  }
  // Captures counted after this one follow the restart: the pipeline checks
  // the first of them against where the roll ends.
  if (flags != nullptr && start.pipeline.stream)
    flags->resume_marker.store(static_cast<int64_t>(start.pipeline.stream->captures_sent.load()));
  auto started =
      pipeline::start_scan_stream(*start.pipeline.session, scan_kind_index(start.capture_kind), start.pulses);
  if (flags != nullptr) flags->ending.store(false);
  if (!started.ok()) return started.error().text();
  return std::nullopt;
}

void watch_scan_stream(ScanSlot& slot, uint32_t frontier, std::chrono::steady_clock::time_point now,
                       const StreamRestart& restart_stream) {
  if (!slot.active_scan || slot.active_scan->run_state != ScanRunState::Running) return;
  const pipeline::PipelineHandle& pipe = slot.active_scan->start.pipeline;
  if (!pipe.stream || (pipe.stream_dead && pipe.stream_dead->load())) return;
  const scanners::StreamState& stream = *pipe.stream;
  ScanStreamWatch& watch = slot.active_scan->stream_watch;

  const uint64_t started_ms = stream.request_started_ms.load();
  if (started_ms != 0) {
    watch.silence.started_ms = started_ms;
    watch.restart_failed = false;
  } else if (!watch.restart_failed) {
    watch.silence.started_ms = 0;  // stopped on purpose: a pause, or the pipeline catching up
  }
  const uint64_t now_ms = scanners::stream_clock_ms(stream, now);
  if (watch.silence.started_ms != 0) {
    const bool given_up_before = watch.silence.given_up;
    const std::optional<uint32_t> attempt =
        watch_stream(watch.silence, judged_now_ms(watch, pipe, now_ms), stream.last_transfer_ms.load(),
                     stream.request_expected_ms.load());
    if (attempt) {
      ++slot.silent_restarts;
      OSTREL_WARN("ostrel",
                  "[scan] no data from the scanner for {} s: starting the stream again (attempt {} of {}) at "
                  "frontier {} px",
                  stream_silence_grace_ms / 1000, *attempt, stream_restart_limit, frontier);
      restart(slot, restart_stream, "The scanner stopped sending images and its stream could not be started again: {}",
              true, now_ms);
      return;
    }
    if (watch.silence.given_up && !given_up_before) {
      OSTREL_ERROR("ostrel", "[scan] the stream is still silent after {} restarts", stream_restart_limit);
      slot.notice =
          "The scanner is not sending images, and starting its stream again did not help. Switch the scanner off "
          "and on again, then start over.";
      return;
    }
  }

  const uint32_t lost = stream.discards_in_a_row.load();
  if (lost < 2) return;
  if (watch.lost_restart_at && now - *watch.lost_restart_at < lost_restart_spacing) return;
  watch.lost_restart_at = now;
  ++slot.lost_restarts;
  OSTREL_WARN("ostrel",
              "[scan] {} consecutive frames lost on the way from the scanner ({} this scan): restarting the stream "
              "(restart #{}) at frontier {} px",
              lost, stream.frames_discarded.load(), slot.lost_restarts, frontier);
  restart(slot, restart_stream,
          "Frames were being lost on the way from the scanner and its stream could not be restarted: {}", false,
          now_ms);
}

}  // namespace ostrel::gui
