// Repaint requests from any thread. A RepaintHandle is a small copyable
// value: calling it marks the window dirty and wakes the frame loop;
// `after(d)` asks for a frame no later than d from now. The window's loop
// owns the shared state and reads the earliest deadline before it sleeps.
//
// Only the earliest timed request is kept, and it is forgotten once its frame
// has run: a screen that needs a later repaint asks again in each frame it
// draws. Without a waker (tests, the bench) calls only count and keep
// deadlines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel::gui {

class RepaintState {
 public:
  using Clock = std::chrono::steady_clock;

  // `wake` must be safe to call from any thread (glfwPostEmptyEvent is).
  explicit RepaintState(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  void request();
  void request_at(Clock::time_point when);

  // Taken by the loop at the start of a frame: whether a repaint was asked
  // for since the last take.
  bool take_dirty() { return dirty_.exchange(false); }
  // The earliest pending deadline, cleared when taken once it has passed.
  std::optional<Clock::time_point> deadline() const;
  void clear_deadline_if_passed(Clock::time_point now);
  [[nodiscard]] uint64_t requests() const { return requests_.load(); }

 private:
  static constexpr int64_t none = INT64_MAX;
  std::function<void()> wake_;
  std::atomic<bool> dirty_{false};
  std::atomic<int64_t> deadline_ns_{none};  // steady-clock nanoseconds since its epoch
  std::atomic<uint64_t> requests_{0};
};

class RepaintHandle {
 public:
  RepaintHandle() = default;  // a handle that does nothing
  explicit RepaintHandle(std::shared_ptr<RepaintState> state) : state_(std::move(state)) {}

  void operator()() const {
    if (state_) state_->request();
  }
  void after(std::chrono::milliseconds delay) const {
    if (state_) state_->request_at(RepaintState::Clock::now() + delay);
  }
  [[nodiscard]] const std::shared_ptr<RepaintState>& state() const { return state_; }

 private:
  std::shared_ptr<RepaintState> state_;
};

}  // namespace ostrel::gui
