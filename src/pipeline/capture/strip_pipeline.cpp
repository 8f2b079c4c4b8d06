#include "pipeline/capture/strip_pipeline.h"

#include "base/log.h"
#include "base/switches.h"
#include "base/text.h"
#include "pipeline/capture/float_image.h"
#include "pipeline/capture/infrared_marks.h"
#include "pipeline/capture/stitcher_overlap.h"
#include "pipeline/capture/strip_dump.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/calibration_hdr_ratios.h"
#include "pipeline/control/calibration_record.h"
#include "pipeline/control/calibration_sync.h"
#include "pipeline/control/flat_field.h"
#include "scanners/capture_requests.h"
#include "scanners/velket_fs.h"

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <variant>

namespace ostrel::pipeline {

using scanners::CaptureFrame;
using scanners::SharedVelketSession;
using scanners::VelketSession;
using namespace std::chrono_literals;

namespace {

constexpr auto idle_poll = 10ms;
constexpr auto drain_poll = 100ms;
constexpr int drain_empty_tries = 5;
constexpr int still_shift = 4;  // a match moved this far or more is no repeat of the position

// The next capture of the session's queue, without waiting.
std::optional<CaptureFrame> take_capture(SharedVelketSession& shared) {
  std::lock_guard lock(shared.mutex);
  VelketSession& s = *shared.session;
  auto outcome = s.captures.try_recv();
  auto* capture = std::get_if<CaptureFrame>(&outcome);
  if (capture == nullptr) return std::nullopt;
  s.stream->queued_captures.fetch_sub(1);
  return std::move(*capture);
}

bool small_shift(const OverlapShift& a) { return std::abs(a.dx) < still_shift && std::abs(a.dy) < still_shift; }

// The resume check of the first capture after a restart of the stream:
// false drops the capture.
bool keep_after_resume(PipelineStitch& st, const cv::Mat& grey) {
  if (!st.last_grey) return true;
  auto now = phase_shift_whole(*st.last_grey, grey);
  if (!now.ok()) {
    OSTREL_ERROR(pipeline_log_target, "stitcher error: {}", now.error());
    return false;
  }
  const std::optional<OverlapShift> a = *now;
  const double score = a && small_shift(*a) ? a->score : 0.0;
  double baseline = 0.0;
  if (st.grey_before_last) {
    auto before = phase_shift_whole(*st.grey_before_last, *st.last_grey);
    if (!before.ok()) {
      OSTREL_ERROR(pipeline_log_target, "stitcher error: {}", before.error());
      return false;
    }
    if (*before && small_shift(**before)) baseline = (*before)->score;
  }
  const uint64_t number = st.stitcher.strip_counter + st.stitcher.pending.size() + 1;
  const int32_t dx = a ? a->dx : 0, dy = a ? a->dy : 0;
  const double shown = a ? a->score : 0.0;
  const std::string& prefix = st.stitcher.log_prefix;
  if (repeats_previous_position(score, baseline)) {
    OSTREL_WARN(stitcher_log_target,
                "{}stitcher [{}]: first strip after resume repeats the previous film position (shift {},{} score {} vs "
                "sensor baseline {}); the transport step had not fired, so the strip was dropped",
                prefix, number, dx, dy, fixed(shown, 3), fixed(baseline, 3));
    return false;
  }
  OSTREL_INFO(stitcher_log_target,
              "{}stitcher [{}]: first strip after resume kept as new film (shift {},{} score {} vs sensor baseline {})",
              prefix, number, dx, dy, fixed(shown, 3), fixed(baseline, 3));
  return true;
}

// The stitcher has logged each of its errors already, with the capture it
// concerns: only the strips go on.
void emit_all(StitchOutput out, StripPipeline& p) {
  for (cv::Mat& strip : out.strips) emit_strip(std::move(strip), p);
}

// The colour of a four-channel strip whose infrared could not be detached,
// so that the roll keeps its columns; the infrared channel is then unread.
Result<Detached> colour_without_infrared(const cv::Mat& image) {
  return opencv_result([&] {
    Detached parts;
    cv::cvtColor(image, parts.colour, cv::COLOR_BGRA2BGR);
    parts.infrared = cv::Mat::zeros(image.rows, image.cols, CV_32FC1);
    return parts;
  });
}

// Pauses the scanner's stream while the queue of captures is too long, and
// starts it again once the queue is empty, so that memory stays flat when
// the pipeline or the writer falls behind.
void watch_capture_queue(SharedVelketSession& shared, PipelineFlags& f) {
  scanners::StreamState& stream = *shared.session->stream;
  const uint64_t queued = stream.queued_captures.load();
  const scanners::CaptureKind kind = scanners::capture_kind_from_index(stream.request_kind.load());
  const uint64_t queued_bytes = queued * scanners::capture_bytes(stream.model, kind);
  const uint64_t forced_at = f.pause_after_captures.load();
  const bool forced = forced_at != 0 && stream.captures_sent.load() >= forced_at;
  if (!f.paused.load() && ((queued > 0 && queued_bytes >= f.backlog_pause_bytes.load()) || forced)) {
    std::lock_guard lock(shared.mutex);
    if (f.ending.load() || stream.request_started_ms.load() == 0) return;
    if (forced) f.pause_after_captures = 0;
    if (auto stopped = scanners::velket_stop_stream(*shared.session); !stopped.ok()) {
      OSTREL_WARN(pipeline_log_target, "the scanner's stream could not be paused: {}", stopped.error().text());
      return;
    }
    f.paused = true;
    OSTREL_WARN(pipeline_log_target,
                "the scan is {} captures behind; the scanner's stream is paused until they are processed", queued);
  } else if (f.paused.load() && queued == 0) {
    std::lock_guard lock(shared.mutex);
    f.paused = false;
    if (f.ending.load() || f.stop.load()) return;
    scanners::drain_stream(stream);
    if (stream.queued_captures.load() > 0) {
      f.paused = true;  // a last capture came in: take it first
      return;
    }
    f.resume_marker = static_cast<int64_t>(stream.captures_sent.load());
    // A live view is resumed as it was started: the gate watched, the film
    // left where it stands.
    const bool step = kind != scanners::CaptureKind::live;
    if (auto started =
            scanners::velket_start_stream(*shared.session, static_cast<uint8_t>(stream.request_kind.load()), step);
        !started.ok()) {
      f.resume_marker = -1;
      OSTREL_ERROR(pipeline_log_target, "the scanner's stream could not be resumed: {}", started.error().text());
      return;
    }
    OSTREL_INFO(pipeline_log_target, "the scan has caught up; the scanner's stream is running again");
  }
}

void stop_stream_after_loss(SharedVelketSession& shared, PipelineFlags& f) {
  f.ending = true;
  std::lock_guard lock(shared.mutex);
  if (auto stopped = scanners::velket_stop_stream(*shared.session); !stopped.ok())
    OSTREL_WARN(pipeline_log_target, "the scanner's stream could not be stopped: {}", stopped.error().text());
}

void stitcher_thread(StripPipeline& p, SharedVelketSession& shared) {
  PipelineFlags& f = *p.flags;
  p.while_waiting = [&shared, &f] { watch_capture_queue(shared, f); };
  while (!f.stop.load() && !f.consumer_lost.load()) {
    watch_capture_queue(shared, f);
    if (p.sink.backlog && p.sink.backlog() > WRITER_BACKLOG_LIMIT) {
      std::this_thread::sleep_for(idle_poll);  // the writer catches up; captures wait in the queue
      continue;
    }
    std::optional<CaptureFrame> capture = take_capture(shared);
    if (!capture) {
      std::this_thread::sleep_for(idle_poll);
      continue;
    }
    p.flags->captures_taken.fetch_add(1);
    note_capture_count(*capture, p);
    process_strip(*capture, p);
  }
  if (f.consumer_lost.load()) {
    stop_stream_after_loss(shared, f);
    return;
  }
  if (f.drain.load()) {
    for (int empty = 0; empty < drain_empty_tries && !f.consumer_lost.load();) {
      if (std::optional<CaptureFrame> capture = take_capture(shared)) {
        p.flags->captures_taken.fetch_add(1);
        process_strip(*capture, p);
        empty = 0;
      } else {
        std::this_thread::sleep_for(drain_poll);
        ++empty;
      }
    }
  }
  if (!f.consumer_lost.load()) flush_strip_pipeline(p);
}

}  // namespace

void note_capture_count(const CaptureFrame& capture, StripPipeline& p) {
  PipelineFlags& f = *p.flags;
  const int64_t marker = f.resume_marker.load();
  if (marker != -1 && marker < static_cast<int64_t>(capture.capture_serial)) {
    f.resume_marker = -1;
    if (p.scan) p.stitch.resume = true;
  }
}

bool repeats_previous_position(double score, double baseline) { return score >= 0.2 && score >= baseline + 0.15; }

StripPipeline new_strip_pipeline(PipelineCalibration calibration, uint8_t capture_index, bool scan, StripSink sink,
                                 uint32_t default_overlap, const std::string& label) {
  StripPipeline p;
  p.calibration = std::move(calibration);
  p.capture_index = capture_index;
  p.scan = scan;
  p.sink = std::move(sink);
  p.stitch.stitcher.default_overlap = default_overlap;
  p.stitch.stitcher.log_prefix = "[" + label + "] ";
  p.sharpen.gamma_domain = capture_index == 1;
  return p;
}

namespace {

// The writer has gone (it failed): the scan cannot go on.
void lose_consumer(PipelineFlags& f) {
  if (!f.consumer_lost.exchange(true))
    OSTREL_ERROR(pipeline_log_target, "a finished strip could not be handed to the scan file writer; the scan stops");
}

// Holds the next strip back while the writer has WRITER_BACKLOG_LIMIT strips
// unwritten, so that it never holds more: the strips (31 MB each) wait here
// one at a time, the captures in the scanner's queue, which the watch run
// meanwhile keeps short by pausing the stream.
void wait_for_writer(StripPipeline& p) {
  if (!p.sink.backlog) return;
  PipelineFlags& f = *p.flags;
  for (bool counted = false; p.sink.backlog() >= WRITER_BACKLOG_LIMIT && !f.consumer_lost.load();) {
    if (!counted) f.writer_waits.fetch_add(1);
    counted = true;
    if (p.while_waiting) p.while_waiting();
    std::this_thread::sleep_for(idle_poll);
  }
}

}  // namespace

void deliver_strip(StripPipeline& p, cv::Mat image) {
  PipelineFlags& f = *p.flags;
  if (f.consumer_lost.load()) return;
  wait_for_writer(p);
  bool taken = true;
  if (!p.sink.infrared || image.channels() != 4) {
    taken = p.sink.colour(std::move(image));
  } else {
    Result<Detached> parts = detach(image);
    if (!parts.ok()) {
      OSTREL_WARN(pipeline_log_target, "infrared: {}; the strip goes on with its infrared unread", parts.error());
      parts = colour_without_infrared(image);
      if (!parts.ok()) {
        OSTREL_ERROR(pipeline_log_target, "infrared: {}", parts.error());
        return;
      }
    }
    // The infrared first: its sink has stored it once the call returns, so
    // the scan file never holds a strip whose infrared is not kept.
    (void)p.sink.infrared(std::move(parts->infrared));  // without its sink the scan goes on, with no dust map
    taken = p.sink.colour(std::move(parts->colour));
  }
  if (taken) {
    f.strips_delivered.fetch_add(1);
  } else {
    lose_consumer(f);
  }
}

void emit_strip(cv::Mat strip, StripPipeline& p) {
  if (!sharpen_enabled()) {
    deliver_strip(p, std::move(strip));
    return;
  }
  if (!p.sharpen.held) {
    p.sharpen.held = std::move(strip);
    return;
  }
  cv::Mat held = std::move(*p.sharpen.held);
  Result<cv::Mat> sharpened = sharpen_strip(p.sharpen, held, &strip);
  p.sharpen.held = std::move(strip);
  if (!sharpened.ok()) {
    // The strip is untouched by a failed sharpening: it goes on as it is.
    OSTREL_WARN(pipeline_log_target, "sharpen error: {:#}; the strip goes on unsharpened", sharpened.error());
    deliver_strip(p, std::move(held));
    return;
  }
  deliver_strip(p, std::move(sharpened).value());
}

void flush_strip_pipeline(StripPipeline& p) {
  if (p.scan) emit_all(flush_stitcher(p.stitch.stitcher), p);
  if (!p.sharpen.held) return;
  cv::Mat held = std::move(*p.sharpen.held);
  p.sharpen.held.reset();
  Result<cv::Mat> sharpened = sharpen_strip(p.sharpen, held, nullptr);
  if (!sharpened.ok()) {
    OSTREL_WARN(pipeline_log_target, "sharpen error: {:#}; the strip goes on unsharpened", sharpened.error());
    deliver_strip(p, std::move(held));
    return;
  }
  deliver_strip(p, std::move(sharpened).value());
}

void process_strip(const CaptureFrame& capture, StripPipeline& p) {
  const bool infrared_wanted = static_cast<bool>(p.sink.infrared);
  Result<cv::Mat> corrected = correct_capture(capture, p.calibration, p.capture_index, p.scan, infrared_wanted);
  if (!corrected.ok()) {
    OSTREL_ERROR(pipeline_log_target, "frame error: {:#}", corrected.error());
    return;
  }
  cv::Mat image = std::move(corrected).value();
  if (!p.scan) {
    dump_strip(image);
    deliver_strip(p, std::move(image));
    return;
  }
  if (p.calibration.unread_mask && image.channels() == 4) {
    if (auto marked = mark_unread(image, *p.calibration.unread_mask); !marked.ok())
      OSTREL_ERROR(pipeline_log_target, "infrared patches: {}", marked.error());
  }
  dump_strip(image);
  Result<cv::Mat> detail = grey_detail_image(image);
  if (!detail.ok()) {
    OSTREL_ERROR(pipeline_log_target, "stitcher error: {}", detail.error());
    return;
  }
  auto grey = std::make_shared<const cv::Mat>(std::move(detail).value());
  PipelineStitch& st = p.stitch;
  if (st.resume) {
    st.resume = false;
    if (!keep_after_resume(st, *grey)) return;
  }
  st.grey_before_last = std::move(st.last_grey);
  st.last_grey = grey;
  // Placed at once: each capture waiting for the stitcher holds 31 MB of
  // float image, and placing it alone gives the same roll as any batch.
  st.stitcher.pending.push_back({std::move(grey), std::move(image)});
  emit_all(stitch_strips(st.stitcher), p);
}

PipelineHandle& PipelineHandle::operator=(PipelineHandle&& other) noexcept {
  if (this != &other) {
    if (running()) end(false);
    flags = std::move(other.flags);
    session = std::move(other.session);
    stream = std::move(other.stream);
    stream_dead = std::move(other.stream_dead);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PipelineHandle::~PipelineHandle() {
  if (running()) end(false);
}

void PipelineHandle::stop_stream() {
  if (!flags || !session) return;
  flags->ending = true;
  std::lock_guard lock(session->mutex);
  if (auto stopped = scanners::velket_stop_stream(*session->session); !stopped.ok())
    OSTREL_WARN(pipeline_log_target, "the scanner's stream could not be stopped: {}", stopped.error().text());
}

void PipelineHandle::end(bool drain) {
  if (!flags) return;
  stop_stream();
  if (drain) flags->drain = true;
  flags->stop = true;
  if (thread_.joinable()) thread_.join();
}

namespace {

Error no_flat_field() {
  Error e{std::string(no_flat_field_text)};
  e.kind = &no_flat_field_kind;
  return e;
}

// False only when the scanner answers that it holds no calibration record,
// or one without a flat field. A record that cannot be read or checked is
// left to the synchronisation, which keeps the library's copy on a read
// failure and reports a record it cannot use.
bool scanner_may_hold_flat_field(const scanners::ScannerUuid& uuid, const ScannerFileReader& read) {
  auto text = read(std::string(calibration_file_name), scanners::calibration_record_max_bytes);
  if (!text.ok()) return !is_missing(text.error());
  auto record =
      parse_calibration_record(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), uuid);
  return !record.ok() || record->uniformity.has_value();
}

}  // namespace

Result<PipelineHandle> start_scan_pipeline(const scanners::ScannerUuid& uuid, bool scan, uint8_t capture_index,
                                           FlatFieldUse flat_field, StripSink sink) {
  if (!sink.colour) return fail("a strip pipeline needs somewhere to send its strips");
  auto opened = scanners::open_velket_session(uuid, true);
  if (!opened.ok()) return fail(opened.error().text());
  std::unique_ptr<VelketSession> session = std::move(opened).value();

  const ScannerFileReader read = scanner_file_reader(session->runtime, session->interface);
  if (flat_field == FlatFieldUse::required && !scanner_may_hold_flat_field(uuid, read)) return fail(no_flat_field());
  auto synced = sync_calibration_from_scanner(uuid, read);
  if (!synced.ok()) {
    OSTREL_WARN(pipeline_log_target, "calibration: {:#}", synced.error());
  } else if (synced->kind == SyncOutcome::Kind::FlatFieldFetched) {
    OSTREL_INFO(pipeline_log_target, "calibration: {} bytes fetched from the scanner", synced->fetched_bytes);
  }
  const scanners::VelketModel& model = session->model;
  auto shared = std::make_shared<SharedVelketSession>(std::move(session));

  CorrectionInputs inputs;
  inputs.flat_field_wanted = flat_field != FlatFieldUse::off;
  if (inputs.flat_field_wanted) inputs.flat_field = OSTREL_TRY(load_flat_field(uuid));
  // The scanner's image was missing or did not match its record.
  if (flat_field == FlatFieldUse::required && !inputs.flat_field) return fail(no_flat_field());
  if (const std::shared_ptr<const Calibration> record = load_cached_calibration(uuid); record && record->rotation)
    inputs.rotation_degrees = record->rotation->degrees;
  inputs.ratios = load_hdr_ratios(uuid);
  inputs.capture_index = capture_index;
  inputs.infrared_callback = static_cast<bool>(sink.infrared);
  inputs.capture_width = model.capture_rows;
  inputs.capture_height = model.row_pixels;
  PipelineCalibration calibration = OSTREL_TRY(prepare_capture_corrections(std::move(inputs)));

  const auto overlap = static_cast<uint32_t>(std::min<uint64_t>(model.expected_overlap_px, UINT32_MAX));
  auto pipeline = std::make_shared<StripPipeline>(new_strip_pipeline(
      std::move(calibration), capture_index, scan, std::move(sink), overlap, fmt::format("{:08X}", uuid.w0)));

  PipelineHandle handle;
  handle.flags = pipeline->flags;
  handle.session = shared;
  {
    std::lock_guard lock(shared->mutex);
    handle.stream = shared->session->stream;
    handle.stream_dead = shared->session->stream_dead;
  }
  // The thread owns the pipeline and drops it (and with it the sink's
  // senders) as it ends, so the writer and the infrared sink see their
  // channels close at once.
  handle.thread_ = OSTREL_TRY(spawn_named(ThreadSpec{.name = "strip-stitcher"}, [pipeline, shared]() mutable {
                                StripPipeline own = std::move(*pipeline);
                                pipeline.reset();
                                stitcher_thread(own, *shared);
                              }).context("could not start a thread"));
  return handle;
}

}  // namespace ostrel::pipeline
