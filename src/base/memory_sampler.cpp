#include "base/memory_sampler.h"

#include "base/file_io.h"
#include "base/log.h"

#include <unistd.h>


namespace ostrel {
namespace {

constexpr const char* target = "ostrel::memory";

}  // namespace

std::optional<MemorySample> MemoryMonitor::latest() const {
  std::lock_guard lock(sample_mutex_);
  return sample_;
}

void MemoryMonitor::publish(std::optional<MemorySample> sample) {
  std::lock_guard lock(sample_mutex_);
  sample_ = std::move(sample);
}

std::vector<pid_t> MemoryMonitor::worker_ids() const {
  std::lock_guard lock(ids_mutex_);
  return worker_ids_;
}

void MemoryMonitor::set_worker_ids(std::vector<pid_t> ids) {
  std::lock_guard lock(ids_mutex_);
  worker_ids_ = std::move(ids);
}

void MemoryMonitor::request_stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
}

bool MemoryMonitor::wait_for_stop(std::chrono::milliseconds period) {
  std::unique_lock lock(wake_mutex_);
  return wake_.wait_for(lock, period, [this] { return stop_.load(); });
}

MemorySampler::~MemorySampler() {
  if (!monitor_) return;  // moved from
  monitor_->request_stop();
  thread_.join();  // a panic of the thread was already reported by its wrapper
}

std::optional<uint64_t> read_process_rss(pid_t pid) {
  const auto status = read_whole_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  return find_meminfo_value(*status, "VmRSS:");
}

std::optional<MemorySample> take_memory_sample(const std::vector<pid_t>& worker_ids) {
  auto host = read_host_memory();
  if (!host) return std::nullopt;
  MemorySample sample;
  sample.host = *host;
  for (pid_t id : worker_ids) {
    // A worker that has ended has no status any more and is left out.
    if (auto rss = read_process_rss(id)) sample.workers = sample.workers.value_or(0) + *rss;
  }
  sample.own = read_process_rss(getpid());
  return sample;
}

void run_memory_sampler(const std::shared_ptr<MemoryMonitor>& monitor, const RepaintRequest& request_repaint,
                        std::chrono::milliseconds period) {
  bool warned = false;
  while (!monitor->stop_requested()) {
    auto sample = take_memory_sample(monitor->worker_ids());
    if (!sample && !warned) {
      warned = true;
      OSTREL_WARN(target, "[memory] host memory probe unavailable; nothing will pause a scan that runs short of memory");
    }
    monitor->publish(std::move(sample));
    if (request_repaint) request_repaint();
    if (monitor->wait_for_stop(period)) break;
  }
}

MemorySampler start_memory_sampler(RepaintRequest request_repaint, std::chrono::milliseconds period) {
  auto monitor = std::make_shared<MemoryMonitor>();
  auto thread = spawn_named(ThreadSpec{"ostrel-memory"},
                            [monitor, repaint = std::move(request_repaint), period] {
                              run_memory_sampler(monitor, repaint, period);
                            });
  if (!thread.ok()) {
    OSTREL_ERROR(target, "[memory] sampler thread failed to start: {}", thread.error());
    return MemorySampler(std::move(monitor), Thread());
  }
  return MemorySampler(std::move(monitor), std::move(thread).value());
}

}  // namespace ostrel
