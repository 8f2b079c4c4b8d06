/*
 * Builds each log line once and sends it to standard error, the log file and the registered sinks,
 * each under a lock of its own. Output to the first two starts with install_logger, while sinks
 * receive lines even before that. The log file lives in one slot that is swapped whole, with an
 * atomic copy of its descriptor for the fatal signal handler, which bypasses the locks and formats
 * its line without allocating. Panics reach the same file through a hook that wraps the previous
 * one.
 */
#include "base/log.h"

#include "base/file_io.h"
#include "base/text.h"
#include "base/thread.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace ostrel::log {
namespace {

std::atomic<bool> g_stderr{true};
std::atomic<bool> g_installed{false};

// The registered sinks, called in the order they were added. `any` mirrors whether `list` is
// non-empty, so that write can skip the mutex when nobody listens.
struct Sinks {
  std::mutex mutex;  // guards `list` and `next_id`; held while a sink runs
  std::vector<std::pair<int, Sink>> list;
  int next_id = 1;
  std::atomic<bool> any{false};
};

Sinks& sinks() {
  // Allocated and never deleted, so that logging from destructors of other static objects still
  // finds it at exit.
  static Sinks& s = *new Sinks;
  return s;
}

// The standard-error lock and the file slot are taken one after the other and
// never together, so each line reaches each destination whole.
std::mutex& stderr_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

// Owns the log file's descriptor; -1 means no file.
struct FileSlot {
  std::mutex mutex;      // guards `fd`; held for each write and each swap
  int fd = -1;
  std::atomic<int> fd_for_crash{-1};  // a copy for signal handlers, which take no lock
};

FileSlot& slot() {
  static FileSlot& s = *new FileSlot;
  return s;
}

// Compares the whole first segment: "ostrel" and "ostrel::x" match, "ostrelx" does not. Without a
// separator `sep` is npos and substr keeps the whole target.
bool is_own_target(std::string_view target) {
  const auto sep = target.find("::");
  return target.substr(0, sep) == "ostrel";
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Swaps the slot's file under its lock; the old one is closed after.
void swap_slot_file(int fd) {
  int old = -1;
  {
    std::lock_guard lock(slot().mutex);
    old = slot().fd;
    slot().fd = fd;
    // The copy changes before the old descriptor is closed, so a handler that loads it later does
    // not get a closed number.
    slot().fd_for_crash.store(fd);
  }
  close_fd(old);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// --- Fatal signals: everything below runs in a signal handler, so it only
// reads plain memory, formats into a stack buffer and calls write().

std::atomic<long> g_utc_offset{0};  // local time minus UTC, taken at installation

// Appends to a caller's buffer and silently drops what does not fit; no terminating NUL is
// written.
struct SignalBuffer {
  char* data;
  size_t capacity;
  size_t length = 0;
  void add(const char* text) {
    while (*text != '\0' && length < capacity) data[length++] = *text++;
  }
  // Collects the digits from the lowest up, pads with zeros, then copies them in reverse: 7 at
  // width 3 is stored as 7, 0, 0 and comes out as "007". A negative value is written as 0.
  void add_number(int64_t value, int width) {
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    while (n < width && n < 20) digits[n++] = '0';
    while (n > 0 && length < capacity) data[length++] = digits[--n];
  }
};

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGNAL";
  }
}

constexpr int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Writes one line to the log file, if there is one, then raises the signal again so the process
// still ends by its default action. A failed write ends the loop, since nothing more can be done
// here.
void fatal_signal_handler(int sig) {
  const int saved_errno = errno;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t millis = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const char* name = current_thread_name_for_signal();
  if (name[0] == '\0') name = is_main_thread() ? "main" : "<unnamed>";
  char line[512];
  const size_t n = format_signal_panic_line(line, sizeof line, millis, g_utc_offset.load(), name, sig);
  const int fd = slot().fd_for_crash.load();
  if (fd >= 0) {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, line + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
  errno = saved_errno;
  // SA_RESETHAND has put the default action back; the signal is blocked
  // while this handler runs, so it takes effect as the handler returns.
  ::raise(sig);
}

}  // namespace

// Does its own calendar arithmetic because localtime_r and strftime are not async-signal-safe.
// `capacity` must be at least 1, as the newline is stored in any case.
size_t format_signal_panic_line(char* buffer, size_t capacity, int64_t unix_millis, long utc_offset_seconds,
                                const char* thread_name, int signal_number) {
  SignalBuffer out{buffer, capacity};
  const int64_t local_seconds = unix_millis / 1000 + utc_offset_seconds;
  int64_t days = local_seconds / 86400;
  int64_t rest = local_seconds % 86400;
  // Division truncates towards zero, so a time before the epoch needs a borrow: 0 ms at offset
  // -3600 gives `rest` -3600, which becomes 82800 (23:00) on day -1.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  const int64_t z = days + 719468;
  // Counts from 1 March of year 0 in eras of 400 years (146097 days), so a leap day falls at the
  // end of its year. Day 0 gives `z` 719468, `era` 4, `doe` 135080, `yoe` 369, `doy` 306 and `mp`
  // 10: 1 January, and with the carry for January and February, 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.add_number(year, 4);
  out.add("-");
  out.add_number(month, 2);
  out.add("-");
  out.add_number(day, 2);
  out.add(" ");
  out.add_number(rest / 3600, 2);
  out.add(":");
  out.add_number(rest / 60 % 60, 2);
  out.add(":");
  out.add_number(rest % 60, 2);
  out.add(".");
  out.add_number(((unix_millis % 1000) + 1000) % 1000, 3);
  out.add(" ERROR thread '");
  out.add(thread_name);
  out.add("' panicked at <signal>: ");
  out.add(signal_name(signal_number));
  // A full buffer gives up its last character, so that even a cut line ends in a newline.
  if (out.length == capacity) out.length = capacity - 1;
  out.data[out.length++] = '\n';
  return out.length;
}

// Takes the UTC offset before the handlers are in place, so a crash line uses the offset of this
// moment even if local time shifts later in the run.
void install_fatal_signal_log_lines() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  g_utc_offset.store(tm.tm_gmtoff);
  // An alternate stack, so a stack overflow on this (the main) thread can
  // still be reported. It is never freed.
  static char* const alt_stack = new char[1 << 16];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = 1 << 16;
  ::sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_handler = fatal_signal_handler;
  sigemptyset(&action.sa_mask);
  // SA_ONSTACK makes the handler use the alternate stack; SA_RESETHAND keeps the second raise from
  // entering the handler again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : fatal_signals) ::sigaction(sig, &action, nullptr);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::off: return "OFF";
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

// Matches the level names in either case, so "Warn" gives warn; an unset, badly encoded or unknown
// value falls back to info.
Level level_limit_from(const std::optional<std::string>& value) {
  if (!value || !is_valid_utf8(*value)) return Level::info;
  for (Level l : {Level::off, Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
    if (ascii_iequals(*value, level_name(l))) return l;
  }
  return Level::info;
}

Level max_level() { return static_cast<Level>(detail::level_limit.load()); }
void set_max_level(Level level) { detail::level_limit.store(static_cast<int>(level)); }

// The global limit comes first; beyond it, targets outside the program pass only at warn or error,
// so their info lines are dropped even when the limit is trace.
bool enabled(Level level, std::string_view target) {
  if (!passes_limit(level)) return false;
  return is_own_target(target) || static_cast<int>(level) <= static_cast<int>(Level::warn);
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  // Rounds down rather than towards zero, so the milliseconds are never negative: -1 ms becomes
  // second -1 and 999.
  const auto secs = floor<seconds>(since_epoch);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  const auto millis = (since_epoch - secs).count();
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03}", buf, millis);
}

std::string log_timestamp() { return format_log_timestamp(std::chrono::system_clock::now()); }

// Pads the level to five characters so that messages line up, and names the target only when it is
// not the program's own.
std::string format_line(std::string_view stamp, Level level, std::string_view target, std::string_view message) {
  if (is_own_target(target)) return fmt::format("{} {:<5} {}", stamp, level_name(level), message);
  return fmt::format("{} {:<5} {}: {}", stamp, level_name(level), target, message);
}

// Does not test the level itself; that is left to the caller.
void write(Level level, std::string_view target, std::string_view message) {
  const bool installed = g_installed.load();
  if (!installed && !sinks().any.load()) return;
  // The line is complete before any lock is taken.
  std::string line = format_line(log_timestamp(), level, target, message);
  line += '\n';
  const std::string_view text = line;
  if (installed) {
    if (g_stderr.load()) {
      std::lock_guard lock(stderr_mutex());
      write_all(STDERR_FILENO, text);  // errors, a closed standard error among them, are ignored
    }
    write_to_log_file(text);
  }
  if (sinks().any.load()) {
    const Record record{level, target, message};
    // Held while the sinks run, and not recursive: a sink must not log, add or remove a sink from
    // its own call.
    std::lock_guard lock(sinks().mutex);
    for (auto& [id, sink] : sinks().list) sink(text.substr(0, text.size() - 1), record);
  }
}

// Ids count up from 1 and are not reused, so an old id cannot remove a newer sink.
int add_sink(Sink sink) {
  std::lock_guard lock(sinks().mutex);
  const int id = sinks().next_id++;
  sinks().list.emplace_back(id, std::move(sink));
  sinks().any.store(true);
  return id;
}

// Waits for a running sink to finish, so once this returns the removed one is not called again. An
// unknown id changes nothing.
void remove_sink(int id) {
  std::lock_guard lock(sinks().mutex);
  auto& l = sinks().list;
  for (auto it = l.begin(); it != l.end(); ++it) {
    if (it->first == id) {
      l.erase(it);
      break;
    }
  }
  sinks().any.store(!l.empty());
}

void set_stderr_enabled(bool on) { g_stderr.store(on); }

std::string escape_outside_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The byte must be unsigned: as negative chars, the bytes of UTF-8 text would fall below 0x20
  // and be escaped. The backslash is doubled so that an escape can be told from the same
  // characters in the text.
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool logger_installed() { return g_installed.load(); }

// Takes ownership of `file_fd` whatever the outcome: a later call closes it and returns false. -1
// installs the logger without a file.
bool install_logger(int file_fd) {
  static std::mutex& once = *new std::mutex;  // makes the first installation the only one
  std::lock_guard lock(once);
  if (g_installed.load()) {
    close_fd(file_fd);
    return false;
  }
  // The file goes in before the flag is set, so a thread that sees the logger installed also finds
  // its file.
  swap_slot_file(file_fd);
  g_installed.store(true);
  return true;
}

// Owns `file_fd` from the call on, and closes it when no logger is installed.
void replace_log_file(int file_fd) {
  if (!g_installed.load()) {
    close_fd(file_fd);
    return;
  }
  swap_slot_file(file_fd);
}

// Only the file ends here; lines still go to standard error and the sinks.
void close_log_file() {
  if (!g_installed.load()) return;
  swap_slot_file(-1);
}

int log_file_descriptor() { return slot().fd_for_crash.load(); }

void write_to_log_file(std::string_view text) {
  std::lock_guard lock(slot().mutex);
  if (slot().fd >= 0) write_all(slot().fd, text);
}

std::string panic_log_line(std::string_view stamp, const PanicInfo& info) {
  return fmt::format("{} ERROR thread '{}' panicked at {}: {}\n", stamp, info.thread_name, info.location,
                     info.message);
}

// The line is written before `previous` runs, so it is in the file even if that hook does not
// return. It goes to the file alone, not to standard error or the sinks.
PanicHook logging_panic_hook(PanicHook previous) {
  return [previous = std::move(previous)](const PanicInfo& info) {
    if (logger_installed()) write_to_log_file(panic_log_line(log_timestamp(), info));
    if (previous) previous(info);
  };
}

}  // namespace ostrel::log
