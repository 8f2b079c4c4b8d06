// Panics: programming errors and unrecoverable states. `panic(...)` throws
// `Panic`; every thread runs its body through one wrapper (see thread.h) that
// catches it and runs the process-wide hook chain. On the main thread the
// terminate handler runs the chain and aborts.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {

class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location where)
      : std::runtime_error(std::move(message)), where_(where) {}
  [[nodiscard]] const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic_at(std::source_location where, std::string message);

// ostrel::panic("frame {} is missing", n);
template <class... Args>
struct panic {
  [[noreturn]] panic(fmt::format_string<Args...> f, Args&&... args,
                     std::source_location where = std::source_location::current()) {
    panic_at(where, fmt::format(f, std::forward<Args>(args)...));
  }
};
template <class... Args>
panic(fmt::format_string<Args...>, Args&&...) -> panic<Args...>;

struct PanicInfo {
  std::string thread_name;  // "<unnamed>" when the thread has no name
  std::string location;     // "file:line:column"
  std::string message;
  bool main_thread = false;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The default hook: "thread '{}' panicked at {}:\n{}" on standard error.
void default_panic_hook(const PanicInfo& info);

// The process-wide chain. A new hook usually keeps the one it replaces and
// calls it, so the chain grows outward.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Runs the installed hook outside any lock.
void report_panic(const PanicInfo& info);

// Builds the report for the exception currently being handled (call inside a
// catch block). `fallback_location` is used when the exception carries none.
PanicInfo panic_info_from_current_exception(const std::string& fallback_location);

// First statement of main: records the main thread, installs the terminate
// handler (hook chain, then abort) and ignores SIGPIPE.
void install_process_panic_handling();
bool is_main_thread();

std::string format_location(const std::source_location& where);

}  // namespace ostrel
