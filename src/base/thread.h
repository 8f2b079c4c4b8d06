// Named threads with an explicit stack size and nice value. Every thread of
// the program starts here, so that a panic in its body is reported through
// the hook chain and ends only that thread.
#pragma once

#include "base/result.h"

#include <pthread.h>

#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace ostrel {

struct ThreadSpec {
  std::string name;                 // empty: unnamed
  size_t stack_bytes = 2u << 20;    // 2 MiB everywhere; large buffers go on the heap
  std::optional<int> nice;          // applied as the thread's first action
};

// A move-only handle. Dropping it detaches the thread; owners that must wait
// call join() (usually from their destructor).
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  [[nodiscard]] bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  friend Result<Thread> spawn_named(ThreadSpec, std::function<void()>, std::source_location);
  pthread_t handle_{};
  bool joinable_ = false;
};

Result<Thread> spawn_named(ThreadSpec spec, std::function<void()> body,
                           std::source_location where = std::source_location::current());

// The full registered name of the calling thread (longer than the kernel's 15
// bytes), or none for a thread that was not given one.
std::optional<std::string> current_thread_name();

// The same name for a signal handler: no allocation, no lock; "" when the
// thread has none (cut to 63 bytes).
const char* current_thread_name_for_signal();

// The kernel's thread name for a registered name: cut to 15 bytes.
std::string kernel_thread_name(const std::string& name);

// Names the calling thread (used for the main thread and by spawn_named).
void set_current_thread_name(const std::string& name);

}  // namespace ostrel
