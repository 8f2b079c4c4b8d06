#include "base/panic.h"

#include "base/thread.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>

namespace ostrel {
namespace {

struct HookChain {
  std::mutex mutex;  // guards `hook`
  PanicHook hook = default_panic_hook;
};

HookChain& chain() {
  static HookChain& c = *new HookChain;
  return c;
}

std::thread::id& main_thread_id() {
  static std::thread::id& id = *new std::thread::id;
  return id;
}

// The last panic raised on each thread. GCC 12 calls std::terminate without
// the exception when it leaves a noexcept function that has cleanups, so the
// handler falls back on this to say what went wrong.
struct LastPanic {
  std::string location;
  std::string message;
};
thread_local std::optional<LastPanic> t_last_panic;

[[noreturn]] void terminate_handler() {
  std::string location = "<unknown>";
  PanicInfo info;
  if (std::current_exception()) {
    info = panic_info_from_current_exception(location);
  } else {
    info.main_thread = is_main_thread();
    info.thread_name = current_thread_name().value_or(info.main_thread ? "main" : "<unnamed>");
    info.location = t_last_panic ? t_last_panic->location : location;
    info.message = t_last_panic ? t_last_panic->message : "std::terminate called without an active exception";
  }
  report_panic(info);
  // The hooks have reported this panic; abort's SIGABRT must not be reported
  // a second time by the fatal-signal handler.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

void panic_at(std::source_location where, std::string message) {
  t_last_panic = LastPanic{format_location(where), message};
  throw Panic(std::move(message), where);
}

std::string format_location(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void default_panic_hook(const PanicInfo& info) {
  std::string text = fmt::format("thread '{}' panicked at {}:\n{}\n", info.thread_name, info.location, info.message);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(chain().mutex);
  PanicHook taken = std::move(chain().hook);
  chain().hook = default_panic_hook;
  return taken;
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(chain().mutex);
  chain().hook = std::move(hook);
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(chain().mutex);
    hook = chain().hook;
  }
  if (hook) hook(info);
}

PanicInfo panic_info_from_current_exception(const std::string& fallback_location) {
  PanicInfo info;
  info.main_thread = is_main_thread();
  info.thread_name = current_thread_name().value_or(info.main_thread ? "main" : "<unnamed>");
  info.location = fallback_location;
  try {
    throw;
  } catch (const Panic& p) {
    info.location = format_location(p.where());
    info.message = p.what();
  } catch (const cv::Exception& e) {
    info.location = fmt::format("{}:{}:0", e.file, e.line);
    info.message = e.what();
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (...) {
    info.message = "(non-string panic payload)";
  }
  return info;
}

void install_process_panic_handling() {
  main_thread_id() = std::this_thread::get_id();
  std::signal(SIGPIPE, SIG_IGN);
  std::set_terminate(terminate_handler);
}

bool is_main_thread() { return std::this_thread::get_id() == main_thread_id(); }

}  // namespace ostrel
