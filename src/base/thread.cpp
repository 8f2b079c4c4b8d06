/*
 * Starts pthreads that run a std::function and contain its exceptions. spawn_named packs the spec,
 * body and call site into a heap-allocated Start, which passes to thread_main once the thread
 * exists. thread_main applies the nice value, the name and an alternate signal stack before it
 * runs the body. Names live in thread-local storage, once as an optional string and once as a
 * plain char array.
 */
#include "base/thread.h"

#include "base/panic.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ostrel {
namespace {

thread_local std::optional<std::string> t_name;
// A copy of the name that a signal handler can read without allocating.
thread_local char t_name_for_signal[64] = {};

struct Start {
  ThreadSpec spec;
  std::function<void()> body;
  std::string spawn_site;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux keeps a nice value per thread, so passing the kernel thread id changes this thread
  // alone.
  if (start->spec.nice) {
    // Best effort; callers that care log the failure themselves.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), *start->spec.nice);
  }
  if (start->spec.name.empty()) {
    pthread_setname_np(pthread_self(), "ostrel");  // no registry name: panics say "<unnamed>"
  } else {
    set_current_thread_name(start->spec.name);
  }
  // Room for the fatal-signal handler when this thread's own stack has
  // overflowed; taken down before it is freed.
  constexpr size_t signal_stack_bytes = 64u << 10;
  std::unique_ptr<char[]> signal_stack(new char[signal_stack_bytes]);
  stack_t alt{};
  alt.ss_sp = signal_stack.get();
  alt.ss_size = signal_stack_bytes;
  const bool have_alt = sigaltstack(&alt, nullptr) == 0;
  try {
    start->body();
  } catch (...) {
    // An exception leaving a thread's start function would terminate the whole process, so it
    // stops here.
    report_panic(panic_info_from_current_exception(start->spawn_site));
  }
  if (have_alt) {
    alt.ss_flags = SS_DISABLE;
    sigaltstack(&alt, nullptr);
  }
  return nullptr;
}

}  // namespace

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
  other.joinable_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Lets go of a thread this handle already owns; overwriting the handle would leave that thread
    // neither joined nor detached, and its resources unreclaimed.
    detach();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

Result<Thread> spawn_named(ThreadSpec spec, std::function<void()> body, std::source_location where) {
  auto start = std::make_unique<Start>(Start{std::move(spec), std::move(body), format_location(where)});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, start->spec.stack_bytes);
  Thread t;
  int rc = pthread_create(&t.handle_, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  // Until here the unique_ptr frees the block when pthread_create fails. release() only drops the
  // pointer, so it does not matter if thread_main has already deleted the block.
  start.release();  // owned by the new thread now
  // Set only after a successful create, so on failure t's destructor does not detach an unset
  // handle.
  t.joinable_ = true;
  return t;
}

std::optional<std::string> current_thread_name() { return t_name; }

const char* current_thread_name_for_signal() { return t_name_for_signal; }

std::string kernel_thread_name(const std::string& name) {
  if (name.empty()) return "ostrel";
  // pthread_setname_np rejects a longer name instead of cutting it.
  return name.substr(0, 15);
}

void set_current_thread_name(const std::string& name) {
  t_name = name;
  const size_t n = std::min(name.size(), sizeof t_name_for_signal - 1);
  std::memcpy(t_name_for_signal, name.data(), n);
  t_name_for_signal[n] = '\0';
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

}  // namespace ostrel
