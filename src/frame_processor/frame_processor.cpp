#include "frame_processor/frame_processor.h"

#include "base/as_done_pool.h"
#include "base/log.h"
#include "base/pool_workers.h"
#include "frame_processor/frame_render_steps.h"

#include <tbb/task_arena.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::frame_processor {
namespace {

std::atomic<size_t> running{0};

// The batch: the newest request for each frame and kind.
using Batch = std::map<std::pair<uint32_t, bool>, FrameRenderRequest>;

void put(Batch& batch, FrameRenderRequest request) {
  const std::pair<uint32_t, bool> key{request.frame, request.plain};
  batch.insert_or_assign(key, std::move(request));
}

// The batch's frames read side by side on the pool, as many at once as it
// has threads; each is then finished (the one detector's guess, the turn),
// sent as soon as it is read, whatever its place in the batch, and
// followed by a repaint, so that the grid takes each picture while the
// rest are still being read rather than all of them at the batch's end.
// False when a result could not be sent: the frames still in hand are
// dropped.
bool serve_batch(const Batch& batch, FrameProcessorInputs& in, uint32_t roll_width, DetectorSlot& detector) {
  std::vector<const FrameRenderRequest*> requests;
  requests.reserve(batch.size());
  for (const auto& [key, request] : batch) requests.push_back(&request);
  // A worker that waits for the rest of its own frame's bands takes no
  // other frame meanwhile: it would finish that one first, and its own
  // frame, all but done, would wait for it.
  const auto read_one = [&](size_t i) {
    return tbb::this_task_arena::isolate([&] { return read_frame_for_request(*requests[i], in.scan, roll_width); });
  };
  return run_on_pool_as_done<Result<ReadFrame>>(
      requests.size(), read_one,
      [&](size_t i, Result<ReadFrame> read) {
        if (!read.ok()) {
          OSTREL_ERROR(kLogTarget, "[frame_processor] frame {} failed: {}", requests[i]->frame, read.error());
          return true;
        }
        if (!in.results.send(finish_frame_render(std::move(read).value(), detector))) return false;
        if (in.repaint) in.repaint();
        return true;
      });
}

// Runs `serve` on the pool's workers and waits for it. This thread runs at
// nice 10: a frame it read itself, while other programs keep the cores
// busy, would go at a tenth of their pace, and the batch would wait for
// it. The workers run at the program's own pace, as every other render
// does.
template <class Serve>
bool serve_on_workers(tbb::task_arena& pool, Serve serve) {
  return on_workers_of(pool, serve);
}

}  // namespace

void run_frame_processor(FrameProcessorInputs in) {
  DetectorSlot detector(std::move(in.new_detector));
  // The pool's workers, without this thread among them.
  tbb::task_arena pool(tbb::task_arena::automatic, 0);
  while (true) {
    std::optional<FrameRenderRequest> first = in.requests.recv();
    if (!first) return;  // every sender is gone: the roll was closed
    Batch batch;
    put(batch, std::move(*first));
    while (true) {
      auto next = in.requests.try_recv();
      auto* request = std::get_if<FrameRenderRequest>(&next);
      if (request == nullptr) break;
      put(batch, std::move(*request));
    }
    const uint32_t roll_width = in.roll_width ? in.roll_width->load() : 0;
    if (!serve_on_workers(pool, [&] { return serve_batch(batch, in, roll_width, detector); }))
      return;  // nobody takes results any more
    batch.clear();
  }
}

Result<std::unique_ptr<FrameProcessor>> FrameProcessor::start(pipeline::ScanFile scan,
                                                              std::shared_ptr<const std::atomic<uint32_t>> roll_width,
                                                              std::function<void()> repaint,
                                                              DetectorFactory new_detector) {
  std::unique_ptr<FrameProcessor> processor(new FrameProcessor);
  auto [request_tx, request_rx] = chan::unbounded<FrameRenderRequest>();
  auto [result_tx, result_rx] = chan::unbounded<FrameRenderResult>();
  processor->requests_ = std::move(request_tx);
  processor->results_ = std::move(result_rx);

  // The inputs go to the thread through a shared box, since the thread's
  // body must be copyable and the receiver is not.
  auto inputs = std::make_shared<FrameProcessorInputs>(
      FrameProcessorInputs{std::move(scan), std::move(roll_width), std::move(repaint), std::move(request_rx),
                           std::move(result_tx), std::move(new_detector)});
  std::shared_ptr<Ended> ended = processor->ended_;
  running.fetch_add(1);
  auto spawned = spawn_named({.name = thread_name, .nice = 10}, [inputs, ended] {
    struct Finish {
      std::shared_ptr<Ended> ended;
      ~Finish() {
        running.fetch_sub(1);
        std::lock_guard lock(ended->mutex);
        ended->ended = true;
        ended->changed.notify_all();
      }
    } finish{ended};
    FrameProcessorInputs mine = std::move(*inputs);
    run_frame_processor(std::move(mine));
  });
  if (!spawned.ok()) {
    running.fetch_sub(1);
    return fail(std::move(spawned).error().context("the frame processor could not start"));
  }
  processor->thread_ = std::move(spawned).value();
  return processor;
}

FrameProcessor::~FrameProcessor() {
  close();
  thread_.join();
}

bool FrameProcessor::request(FrameRenderRequest request) const { return requests_.send(std::move(request)); }

bool FrameProcessor::request_all(std::vector<FrameRenderRequest> requests) const {
  return requests_.send_all(std::move(requests));
}

std::optional<FrameRenderResult> FrameProcessor::take_result() {
  auto next = results_.try_recv();
  if (auto* result = std::get_if<FrameRenderResult>(&next)) return std::move(*result);
  return std::nullopt;
}

void FrameProcessor::close() { requests_ = {}; }

bool FrameProcessor::close_and_wait(std::chrono::steady_clock::time_point deadline) {
  close();
  std::unique_lock lock(ended_->mutex);
  if (!ended_->changed.wait_until(lock, deadline, [&] { return ended_->ended; })) return false;
  lock.unlock();
  thread_.join();
  return true;
}

void FrameProcessor::abandon() { thread_.detach(); }

size_t running_frame_processors() { return running.load(); }

}  // namespace ostrel::frame_processor
