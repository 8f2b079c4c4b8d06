#include "gui/services/background_threads.h"

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace ostrel::gui {
namespace {

struct Registry {
  std::mutex mutex;  // guards running and next
  std::condition_variable changed;
  std::map<uint64_t, std::string> running;  // by start order
  uint64_t next = 0;
};

// Never destroyed: a thread left running at the end may still finish while
// the static objects are being torn down.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

uint64_t enter(std::string name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const uint64_t id = r.next++;
  r.running.emplace(id, std::move(name));
  return id;
}

void leave(uint64_t id) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.running.erase(id);
  }
  r.changed.notify_all();
}

// Leaves the registry however the body ends, a panic included.
struct Leave {
  explicit Leave(uint64_t id) : id(id) {}
  uint64_t id;
  Leave(const Leave&) = delete;
  Leave& operator=(const Leave&) = delete;
  ~Leave() { leave(id); }
};

std::string place_name(const std::source_location& where) {
  return fmt::format("{}:{}", std::filesystem::path(where.file_name()).filename().string(), where.line());
}

}  // namespace

Result<void> spawn_background(ThreadSpec spec, std::function<void()> body, std::source_location where) {
  const uint64_t id = enter(spec.name.empty() ? place_name(where) : spec.name);
  auto thread = spawn_named(
      std::move(spec),
      [id, body = std::move(body)] {
        const Leave counted{id};
        body();
      },
      where);
  if (!thread.ok()) {
    leave(id);
    return fail_fmt("failed to spawn thread: {}", thread.error());
  }
  thread.value().detach();
  return {};
}

Result<void> adopt_background(Thread thread, std::string name) {
  auto held = std::make_shared<Thread>(std::move(thread));
  // The watcher does nothing but wait; a small stack is plenty.
  ThreadSpec spec{.name = std::move(name), .stack_bytes = 256u << 10};
  auto started = spawn_background(std::move(spec), [held] {
    if (held->joinable()) held->join();
  });
  if (!started.ok()) held->detach();  // uncounted, as before, rather than blocking here
  return started;
}

size_t background_threads_running() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.running.size();
}

std::vector<std::string> background_thread_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  names.reserve(r.running.size());
  for (const auto& [id, name] : r.running) names.push_back(name);
  return names;
}

bool wait_for_background_threads(std::chrono::steady_clock::time_point deadline) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.changed.wait_until(lock, deadline, [&r] { return r.running.empty(); });
}

}  // namespace ostrel::gui
