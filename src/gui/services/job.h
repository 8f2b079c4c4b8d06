// Background jobs of the window. Each job runs on a detached thread of its
// own and sends one JobResult through a channel of its own; the interface
// polls that channel once per frame without waiting.
//
//   GuiJob<Listing> job;
//   if (auto started = start_job(job, repaint, [=] { return list(...); }); !started)
//     state.messages.status = started.error().message;   // shown, never fatal
//   ...each frame: if (poll_job(job)) { use job.value() or job.error_text() }
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "gui/services/background_threads.h"
#include "gui/services/repaint.h"

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel::gui {

// A job's one message: its value, or its error as text (the message and its
// causes, joined by ": ").
template <class T>
using JobResult = std::variant<T, std::string>;

// The interface's handle on one job: idle (nothing), running (a receiver) or
// done (an outcome).
template <class T>
struct GuiJob {
  std::optional<chan::Receiver<JobResult<T>>> rx;
  std::optional<JobResult<T>> outcome;

  [[nodiscard]] bool running() const { return rx.has_value(); }
  [[nodiscard]] const T* value() const { return outcome ? std::get_if<0>(&*outcome) : nullptr; }
  [[nodiscard]] const std::string* error_text() const {
    return outcome ? std::get_if<1>(&*outcome) : nullptr;
  }
};

// Starts `work` on a counted background thread, replacing any job
// the slot ran before (whose result is then lost) and clearing its outcome.
// The thread sends the result, which is dropped when nobody listens any
// more, then asks for a repaint. A thread that cannot start is an error for
// the caller to show; the slot is then idle.
template <class T>
Result<void> start_job(GuiJob<T>& job, RepaintHandle repaint, std::function<Result<T>()> work) {
  auto [tx, rx] = chan::unbounded<JobResult<T>>();
  job.rx.reset();
  job.outcome.reset();
  auto started = spawn_background(ThreadSpec{}, [tx = std::move(tx), repaint = std::move(repaint), work = std::move(work)] {
    Result<T> r = work();
    if (r.ok()) tx.send(JobResult<T>(std::in_place_index<0>, std::move(r).value()));
    else tx.send(JobResult<T>(std::in_place_index<1>, r.error().chain()));
    repaint();
  });
  if (!started.ok()) return started;
  job.rx = std::move(rx);
  return {};
}

// Takes the job's result when it has come: true in the frame it arrives.
template <class T>
bool poll_job(GuiJob<T>& job) {
  if (!job.rx) return false;
  auto got = job.rx->try_recv();
  auto* result = std::get_if<JobResult<T>>(&got);
  if (result == nullptr) return false;
  job.rx.reset();
  job.outcome = std::move(*result);
  return true;
}

// Hands `value` to a background thread that only destroys it, so that
// releasing something that waits (a worker's thread, a scanner session)
// never blocks the interface. When no thread can start, the value is
// destroyed here instead.
template <class T>
void deferred_drop(T value) {
  auto holder = std::make_shared<std::optional<T>>(std::move(value));
  if (spawn_background(ThreadSpec{}, [holder] { holder->reset(); }).ok()) return;
  holder->reset();
}

}  // namespace ostrel::gui
