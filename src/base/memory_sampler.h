// The host memory sampler: a thread "ostrel-memory" that measures once a
// second how much memory the host has left and how much the program and its
// detection workers hold, and publishes the latest sample. The window's state
// starts it and stops it by dropping the MemorySampler; the scan screens read
// the sample every frame and keep the list of worker ids current.
#pragma once

#include "base/platform.h"
#include "base/thread.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ostrel {

struct MemorySample {
  std::optional<uint64_t> own;      // bytes resident in this process
  std::optional<uint64_t> workers;  // sum over the workers that could be read; none when none could
  HostMemory host;
};

// Shared by the sampler thread and the screens. Two locks, never held
// together, each only for a copy or a store.
class MemoryMonitor {
 public:
  [[nodiscard]] std::optional<MemorySample> latest() const;
  void publish(std::optional<MemorySample> sample);

  [[nodiscard]] std::vector<pid_t> worker_ids() const;
  void set_worker_ids(std::vector<pid_t> ids);

  void request_stop();
  [[nodiscard]] bool stop_requested() const { return stop_.load(); }
  // Waits up to `period` or until stop is requested; true when stopping.
  bool wait_for_stop(std::chrono::milliseconds period);

 private:
  mutable std::mutex sample_mutex_;  // guards sample_
  std::optional<MemorySample> sample_;
  mutable std::mutex ids_mutex_;     // guards worker_ids_
  std::vector<pid_t> worker_ids_;
  std::atomic<bool> stop_{false};
  std::mutex wake_mutex_;            // pairs with wake_ so that a stop ends the wait at once
  std::condition_variable wake_;
};

// What the window's state keeps. Dropping it stops the thread and waits for it.
class MemorySampler {
 public:
  MemorySampler(std::shared_ptr<MemoryMonitor> monitor, Thread thread)
      : monitor_(std::move(monitor)), thread_(std::move(thread)) {}
  MemorySampler(MemorySampler&&) = default;
  MemorySampler& operator=(MemorySampler&&) = delete;
  ~MemorySampler();

  [[nodiscard]] const std::shared_ptr<MemoryMonitor>& monitor() const { return monitor_; }
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<MemoryMonitor> monitor_;
  Thread thread_;
};

using RepaintRequest = std::function<void()>;

inline constexpr std::chrono::milliseconds memory_sample_period{1000};

// Starts the thread; when it cannot start, logs an ERROR and returns a
// sampler without a thread whose sample stays empty.
MemorySampler start_memory_sampler(RepaintRequest request_repaint,
                                   std::chrono::milliseconds period = memory_sample_period);

// The thread's body: one pass, then a wait of `period`, until stopped.
void run_memory_sampler(const std::shared_ptr<MemoryMonitor>& monitor, const RepaintRequest& request_repaint,
                        std::chrono::milliseconds period);

// One pass's measurement, or none when the host's memory cannot be read.
std::optional<MemorySample> take_memory_sample(const std::vector<pid_t>& worker_ids);

// "VmRSS:" of "/proc/{pid}/status" in bytes (the first such line counts).
std::optional<uint64_t> read_process_rss(pid_t pid);

}  // namespace ostrel
