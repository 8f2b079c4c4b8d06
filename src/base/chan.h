// Channels between threads: a mutex, two condition variables and a deque.
//
//   auto [tx, rx] = chan::unbounded<Event>();
//   tx.send(e);            // false once the receiver is gone
//   tx.send_all({e, f});   // both waiting at once
//   auto v = rx.recv();    // none once every sender is gone and the queue is empty
//
// A bounded channel holds at most `capacity` values, or, made with a weight,
// values whose weights add up to at most `capacity` (always at least one, so
// that a value heavier than the whole capacity still passes alone).
//
// Senders are copyable and counted; the receiver is move-only and dropping it
// makes every later send fail.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::chan {

enum class RecvError { empty, timeout, disconnected };

namespace detail {

template <class T>
struct State {
  std::mutex mutex;  // guards everything below
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  size_t capacity = 0;                    // 0: unbounded
  std::function<size_t(const T&)> weigh;  // empty: each value weighs 1
  size_t weight = 0;                      // of the values queued
  size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(const Sender& o) {
    if (this != &o) { release(); s_ = o.s_; attach(); }
    return *this;
  }
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) { release(); s_ = std::move(o.s_); }
    return *this;
  }
  ~Sender() { release(); }

  // Blocks while a bounded channel is full. False when the receiver is gone.
  bool send(T value) const {
    if (!s_) return false;
    std::unique_lock lock(s_->mutex);
    const size_t w = s_->weigh ? s_->weigh(value) : 1;
    if (s_->capacity > 0) {
      s_->not_full.wait(lock,
                        [&] { return !s_->receiver_alive || s_->queue.empty() || s_->weight + w <= s_->capacity; });
    }
    if (!s_->receiver_alive) return false;
    s_->weight += w;
    s_->queue.push_back(std::move(value));
    lock.unlock();
    s_->not_empty.notify_one();
    return true;
  }

  // Sends the values in order under one hold of the queue, so that a
  // receiver woken by the first finds every one of them waiting. On a
  // bounded channel they go one at a time as room comes. False when the
  // receiver is gone; an unbounded channel then took none of them.
  bool send_all(std::vector<T> values) const {
    if (!s_) return false;
    if (s_->capacity > 0) {
      for (T& v : values)
        if (!send(std::move(v))) return false;
      return true;
    }
    {
      std::lock_guard lock(s_->mutex);
      if (!s_->receiver_alive) return false;
      for (T& v : values) s_->queue.push_back(std::move(v));
    }
    s_->not_empty.notify_one();
    return true;
  }

  [[nodiscard]] bool receiver_alive() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_alive;
  }

  [[nodiscard]] bool valid() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      --s_->senders;
    }
    s_->not_empty.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  using Outcome = std::variant<T, RecvError>;

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) { close(); s_ = std::move(o.s_); }
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks for the next value; none once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->not_empty.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop(lock);
  }

  Outcome try_recv() {
    if (!s_) return RecvError::disconnected;
    std::unique_lock lock(s_->mutex);
    if (auto v = pop(lock)) return std::move(*v);
    return s_->senders == 0 ? RecvError::disconnected : RecvError::empty;
  }

  template <class Rep, class Period>
  Outcome recv_for(std::chrono::duration<Rep, Period> d) {
    return recv_until(std::chrono::steady_clock::now() + d);
  }

  template <class Clock, class Dur>
  Outcome recv_until(std::chrono::time_point<Clock, Dur> deadline) {
    if (!s_) return RecvError::disconnected;
    std::unique_lock lock(s_->mutex);
    bool ready = s_->not_empty.wait_until(lock, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (auto v = pop(lock)) return std::move(*v);
    return ready ? RecvError::disconnected : RecvError::timeout;
  }

  // Empties the queue and returns only its newest value (none when empty).
  std::optional<T> drain_latest() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    if (s_->queue.empty()) return std::nullopt;
    T last = std::move(s_->queue.back());
    s_->queue.clear();
    s_->weight = 0;
    lock.unlock();
    s_->not_full.notify_all();
    return last;
  }

  [[nodiscard]] bool valid() const { return s_ != nullptr; }

  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      s_->queue.clear();
      s_->weight = 0;
    }
    s_->not_full.notify_all();
    s_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    s_->weight -= s_->weigh ? s_->weigh(v) : 1;
    lock.unlock();
    s_->not_full.notify_one();
    return v;
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) {
  auto s = std::make_shared<detail::State<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// Bounded by the values' weights: `weigh` must give a value the same weight
// each time it is asked (it is asked as the value goes in and as it comes out).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_by_weight(size_t capacity, std::function<size_t(const T&)> weigh) {
  auto s = std::make_shared<detail::State<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  s->weigh = std::move(weigh);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace ostrel::chan
