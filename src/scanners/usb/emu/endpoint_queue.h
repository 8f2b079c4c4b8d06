// Inside the USB layer only: the transfers the host has queued on one bulk IN
// endpoint of the emulated device. The host submits, waits and cancels; the
// scanner side fills the oldest waiting transfer. Both sides meet only under
// the queue's own mutex, so filling a packet never waits for the device mutex.
#pragma once

#include "scanners/usb/open_device.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace ostrel::usb::emu {

class EndpointQueue {
 public:
  explicit EndpointQueue(uint8_t address) : address_(address) {}

  [[nodiscard]] uint8_t address() const { return address_; }

  // Host side.
  void submit(TransferBuffer buffer);
  size_t queued();
  // Some transfer is complete but the host has not taken it yet.
  bool holds_completions();
  std::optional<Completion> next_completion(std::chrono::nanoseconds timeout);
  void cancel_all();
  // The longest time-out the host has given next_completion so far.
  std::chrono::nanoseconds longest_wait();

  // Device side. Writes into the oldest transfer still waiting, through
  // `fill` (given the buffer, it returns the bytes written), and completes it.
  // Waits for a transfer at most `wait` (none: until one comes or the queue
  // closes). False when no transfer came in time or the queue is closed.
  // Unless `wake` is false the host is woken for the completion; a device
  // that sends a burst of packets wakes it once with `wake_host` after the
  // burst. Before waiting for a transfer the host is always woken, so that
  // it takes the completions it has not been told of.
  template <class Fill>
  bool fill_next(Fill&& fill, std::optional<std::chrono::nanoseconds> wait, bool wake = true);
  void wake_host() { changed_.notify_all(); }

  // The device left the bus: every queued transfer completes disconnected,
  // and so does every later submission.
  void close();

  // Submissions refused (with ENOMEM, as an exhausted USB buffer pool does)
  // from now on, this many.
  void refuse_submissions(uint32_t n);

  // Text lines of the scanner's log waiting for transfers (the log endpoint).
  // Each transfer carries at most one line and at most its size.
  void push_text(std::string_view bytes);

 private:
  struct Entry {
    TransferBuffer buffer;
    bool done = false;
    size_t length = 0;
    std::optional<TransferError> error;
  };
  Entry* first_waiting();  // under mutex_
  void pump_text();        // under mutex_

  const uint8_t address_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Entry> entries_;
  bool closed_ = false;
  uint32_t refuse_ = 0;
  std::string text_;
  std::chrono::nanoseconds longest_wait_{0};
};

template <class Fill>
bool EndpointQueue::fill_next(Fill&& fill, std::optional<std::chrono::nanoseconds> wait, bool wake) {
  std::unique_lock lock(mutex_);
  Entry* e = nullptr;
  auto ready = [&] { return closed_ || (e = first_waiting()) != nullptr; };
  if (!ready()) {
    changed_.notify_all();
    if (wait) {
      if (!changed_.wait_for(lock, *wait, ready)) return false;
    } else {
      changed_.wait(lock, ready);
    }
  }
  if (closed_ || e == nullptr) return false;
  e->length = fill(e->buffer.bytes());
  e->done = true;
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

}  // namespace ostrel::usb::emu
