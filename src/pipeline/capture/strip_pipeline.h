// The strip pipeline: the spine of a scan. Its thread takes the scanner's
// captures one by one, corrects each into a float image (exposure merge,
// flat field, rotation, infrared channel with its unread marks), hands it
// to the stitcher one by one, sharpens every finished 512-column
// strip once its right neighbour exists and passes it to the strip sink
// (the scan file writer and the infrared sink). With the scan flag off it
// delivers each corrected capture as it is (the live preview).
//
//   auto handle = OSTREL_TRY(start_scan_pipeline(uuid, true, 0, true, sink));
//   ... start the scanner's stream on *handle.session ...
//   handle.end(true);  // stop the stream, take what is on its way, flush
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/capture/capture_corrections.h"
#include "pipeline/capture/recycled_image.h"
#include "pipeline/capture/stitcher.h"
#include "pipeline/capture/strip_sharpen.h"
#include "scanners/scanner_uuid.h"
#include "scanners/stream_state.h"
#include "scanners/velket_session.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace ostrel::pipeline {

inline constexpr const char* stitcher_log_target = "ostrel::pipeline::stitcher";

// The bytes of captures waiting in the session's queue at which the
// pipeline pauses the scanner's stream until it has caught up: two
// negative-hdr captures (27.5 MB of planes each), five colour ones. Counted
// in bytes, so that the heaviest kind holds no more than the others. And
// the most strips the writer may hold unwritten: a strip is handed on only
// while the writer holds fewer.
inline constexpr uint64_t CAPTURE_BACKLOG_PAUSE_BYTES = scanners::capture_channel_bytes / 3;
inline constexpr uint64_t WRITER_BACKLOG_LIMIT = 2;

// How finished strips leave the pipeline. Each callback takes its image and
// answers whether its consumer still takes strips; a consumer that has gone
// (the writer failed) stops the scan. `backlog` tells how many strips the
// consumers hold unwritten (0 once they have gone); at WRITER_BACKLOG_LIMIT
// the next strip waits until they have written one.
struct StripSink {
  std::function<bool(cv::Mat)> colour;    // always present
  std::function<bool(cv::Mat)> infrared;  // optional; given each strip before `colour` is
  std::function<uint64_t()> backlog;      // optional
};

// Shared between the caller and the pipeline's thread.
struct PipelineFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> drain{false};
  std::atomic<int64_t> resume_marker{-1};  // captures counted above it follow a restart of the stream
  std::atomic<bool> ending{false};         // the caller is stopping the stream: never restart it
  std::atomic<bool> paused{false};         // the pipeline paused the stream to catch up
  std::atomic<bool> consumer_lost{false};  // a strip could not be handed on: the scan is stopped
  std::atomic<uint64_t> strips_delivered{0};
  std::atomic<uint64_t> writer_waits{0};  // strips held back until the writer caught up
  std::atomic<uint64_t> captures_taken{0};
  // Bytes of captures waiting at which the stream pauses (tests raise it so
  // that only a forced pause happens), and a test's forced pause: once the
  // scanner has sent this many captures the stream pauses once as if the
  // queue were long (0: never).
  std::atomic<uint64_t> backlog_pause_bytes{CAPTURE_BACKLOG_PAUSE_BYTES};
  std::atomic<uint64_t> pause_after_captures{0};
};

// Whether a pipeline corrects its captures by the scanner's flat field: not
// at all (the live preview), when the scanner has one, or only so: a scan
// that must be corrected is refused when the scanner holds none.
enum class FlatFieldUse : uint8_t { off, when_held, required };

// The refusal of a scan that must be corrected by a flat field the scanner
// does not hold.
inline constexpr ErrorKind no_flat_field_kind{"no flat field"};
inline constexpr std::string_view no_flat_field_text =
    "This scanner holds no flat field, so the scan would not be corrected for the uneven light of its backlight. "
    "Calibrate it first.";

// What start_scan_pipeline returns. Ending it (end(), or the destructor)
// stops the stream first, then the thread, and waits for it.
class PipelineHandle {
 public:
  PipelineHandle() = default;
  PipelineHandle(PipelineHandle&&) noexcept = default;
  PipelineHandle& operator=(PipelineHandle&& other) noexcept;
  ~PipelineHandle();

  std::shared_ptr<PipelineFlags> flags;
  std::shared_ptr<scanners::SharedVelketSession> session;
  std::shared_ptr<scanners::StreamState> stream;  // for the scan view
  scanners::SharedFlag stream_dead;

  // Stops the scanner's stream for good: the pipeline will not restart it.
  void stop_stream();
  // Stops the stream, then the thread: with `drain`, captures still on their
  // way are processed first. Flushes the stitcher and the held strip and
  // waits until the thread has ended (its strip sink is then dropped).
  void end(bool drain);
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  friend Result<PipelineHandle> start_scan_pipeline(const scanners::ScannerUuid&, bool, uint8_t, FlatFieldUse,
                                                    StripSink);
  Thread thread_;
};

// The stitcher and the resume check's memory of the last two captures.
struct PipelineStitch {
  StitcherState stitcher;
  bool resume = false;  // the first capture after a restart is on its way
  std::shared_ptr<const cv::Mat> last_grey;
  std::shared_ptr<const cv::Mat> grey_before_last;
};

// Everything the pipeline's thread owns.
struct StripPipeline {
  RecycledImageKeeper keep_images;  // the capture images' pool lives while a pipeline does
  PipelineCalibration calibration;
  uint8_t capture_index = 0;  // 0 colour negative, 1 slide, 2 black and white
  bool scan = true;
  PipelineStitch stitch;
  SharpenState sharpen;
  StripSink sink;
  std::shared_ptr<PipelineFlags> flags = std::make_shared<PipelineFlags>();
  std::function<void()> while_waiting;  // runs while a strip waits for the writer (the capture queue's watch)
  bool warned_sharpen = false;
  bool warned_infrared = false;
};

// The pipeline for a scan of this capture index, before any capture: the
// stitcher's default overlap and log prefix set, the sharpening's domain
// chosen (gamma for slides).
StripPipeline new_strip_pipeline(PipelineCalibration calibration, uint8_t capture_index, bool scan, StripSink sink,
                                 uint32_t default_overlap, const std::string& label);

// A capture counted after the resume marker is the first after a restart
// of the stream: the marker goes back to -1 and, in a scan, the resume
// check runs on this capture.
void note_capture_count(const scanners::CaptureFrame& capture, StripPipeline& p);

// One capture: corrected, then delivered (scan flag off) or stitched. Every
// failure is logged and drops at most this capture.
void process_strip(const scanners::CaptureFrame& capture, StripPipeline& p);

// A finished strip through the sharpening to the sink.
void emit_strip(cv::Mat strip, StripPipeline& p);
// Hands an image to the sink: four channels are split into colour and
// infrared when the sink takes infrared. Waits first while the writer holds
// WRITER_BACKLOG_LIMIT strips unwritten.
void deliver_strip(StripPipeline& p, cv::Mat image);
// End of the scan: the stitcher's last strips, then the held strip.
void flush_strip_pipeline(StripPipeline& p);

// The resume check's rule: the first capture after a restart repeats the
// film position before it when its match with the last capture scores at
// least 0.2 and at least 0.15 above the sensor's own baseline.
bool repeats_previous_position(double score, double baseline);

// Opens the scanner's session, brings its calibration up to date, prepares
// the corrections and starts the pipeline's thread, which then waits for
// captures. The caller starts the scanner's stream afterwards. With the
// flat field required, a scanner that holds none is refused before its
// calibration is brought up to date, so the library's copy is left as it is.
Result<PipelineHandle> start_scan_pipeline(const scanners::ScannerUuid& uuid, bool scan, uint8_t capture_index,
                                           FlatFieldUse flat_field, StripSink sink);

}  // namespace ostrel::pipeline
