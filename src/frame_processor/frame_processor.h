// Every open roll has one frame processor: a thread at nice 10 that turns the
// roll's render requests into finished pictures. Requests that pile up while
// it works are merged, so that only the newest one for each frame and kind
// (plain or converted) is served. A batch is served by the shared pool's
// workers while the thread waits, so that no frame is rendered at the
// thread's lowered pace; each result is sent as soon as its frame is done,
// in no set order, and followed by a repaint, so that the roll takes it
// while the rest of the batch is still being rendered.
// It ends when the roll drops its request channel, or when nobody takes the
// results any more. It writes nothing to disk.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "frame_processor/frame_render.h"
#include "frame_processor/frame_request.h"
#include "pipeline/scan_file/scan_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel::frame_processor {

inline constexpr const char* thread_name = "frame-processor";

struct FrameProcessorInputs {
  pipeline::ScanFile scan;
  // The roll's width in level-0 columns; read once at the start of each batch,
  // so a roll still being scanned is read only as far as it is written.
  std::shared_ptr<const std::atomic<uint32_t>> roll_width;
  std::function<void()> repaint;
  chan::Receiver<FrameRenderRequest> requests;
  chan::Sender<FrameRenderResult> results;
  DetectorFactory new_detector;  // empty: the built-in model
};

// The main loop, on the calling thread, until the request channel closes or
// the result receiver is gone.
void run_frame_processor(FrameProcessorInputs in);

// The roll's side of a running frame processor: the request sender, the
// result receiver and the thread. Dropping it closes the request channel
// and waits for the thread.
class FrameProcessor {
 public:
  // Starts the thread. The roll's scan file and width are shared with it.
  static Result<std::unique_ptr<FrameProcessor>> start(pipeline::ScanFile scan,
                                                       std::shared_ptr<const std::atomic<uint32_t>> roll_width,
                                                       std::function<void()> repaint,
                                                       DetectorFactory new_detector = {});
  FrameProcessor(const FrameProcessor&) = delete;
  FrameProcessor& operator=(const FrameProcessor&) = delete;
  ~FrameProcessor();

  // False once the thread has ended.
  bool request(FrameRenderRequest request) const;
  // Several requests queued at once, so that the thread finds them all in
  // one batch; false (none queued) once the thread has ended.
  bool request_all(std::vector<FrameRenderRequest> requests) const;
  // The next finished result, if any; never waits.
  std::optional<FrameRenderResult> take_result();

  // Closes the request channel: the thread ends when it next waits.
  void close();
  // Closes and waits for the thread until `deadline`; true when it ended
  // (it is then joined).
  bool close_and_wait(std::chrono::steady_clock::time_point deadline);
  // Leaves a thread that has not ended to itself (the process is about to
  // end without running its static destructors).
  void abandon();

 private:
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  FrameProcessor() = default;
  chan::Sender<FrameRenderRequest> requests_;
  chan::Receiver<FrameRenderResult> results_;
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  Thread thread_;
};

// How many frame processor threads of this process are still running.
size_t running_frame_processors();

}  // namespace ostrel::frame_processor
