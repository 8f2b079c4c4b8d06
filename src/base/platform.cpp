/*
 * Answers questions about the machine from environment variables, kernel text files and libc
 * calls, and starts xdg-open for pages and folders. Reading is kept apart from parsing: the
 * readers fetch a text and pass it to functions that work on a plain string view, so the rules for
 * the text need no real file. Text that is absent or malformed comes back as an empty optional,
 * while the path and home lookups return a message. The launch functions check their argument
 * first and report a failure only in the log.
 */
#include "base/platform.h"

#include "base/environment.h"
#include "base/file_io.h"
#include "base/launch.h"
#include "base/log.h"
#include "base/text.h"
#include "base/version.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ostrel {
namespace {

constexpr const char* platform_log = "ostrel::platform";

// The result is a view into the caller's characters, so it lives no longer than they do.
std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal digits with an optional leading "+", no overflow.
template <class Int>
std::optional<Int> parse_unsigned(std::string_view s) {
  // One sign is dropped, because from_chars accepts no plus: "+64" gives 64, while "++64" fails at
  // the second sign and a lone "+" is left empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone can still be too large: "4294967296" passes the loop above, but from_chars
  // reports it as out of range for 32 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::string> env_text(const char* name) {
  auto v = env_var(name);
  // A value that is not UTF-8 looks the same as an unset variable, so make_writer_record goes on
  // to its next name.
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool has_control_character(std::string_view s) {
  // Reading the bytes as unsigned lets UTF-8 bytes from 0x80 up pass; as negative chars they would
  // count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Only `s` is folded, and only its ASCII letters, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<uint64_t> free_disk_space(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return fail("non-UTF-8 path");
  // c_str() would end at the NUL, and statvfs would then measure a different, shorter path.
  if (text.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  struct statvfs info {};
  if (statvfs(text.c_str(), &info) != 0) return fail_fmt("statvfs failed: {}", os_error_text(errno));
  // Both factors are widened before the product: 2,000,000 blocks of 4096 bytes make
  // 8,192,000,000, which 32 bits cannot hold.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

std::optional<uint32_t> parse_usbfs_memory_mb(std::string_view text) {
  return parse_unsigned<uint32_t>(trim(text));
}

std::optional<uint32_t> usbfs_memory_mb() {
  const auto text = read_whole_file("/sys/module/usbcore/parameters/usbfs_memory_mb");
  if (!text) return std::nullopt;
  return parse_usbfs_memory_mb(*text);
}

void raise_usb_reader_priority() {
  static std::atomic<bool> warned{false};
  // On Linux a thread id given with PRIO_PROCESS changes that one thread, not the whole process.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10) == 0) return;
  // Saved at once, since later calls may overwrite errno before the message is built.
  const int err = errno;
  // exchange returns the old value, so of several threads failing together just one sees false and
  // logs.
  if (!warned.exchange(true)) {
    OSTREL_WARN(platform_log,
                "[platform] cannot raise the USB reader's priority ({}); background threads are lowered instead",
                os_error_text(err));
  }
}

bool is_openable_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_ignoring_case(url, scheme))
      return url.size() > scheme.size() && !has_control_character(url);
  }
  return false;
}

void open_url(std::string_view url) {
  if (!is_openable_url(url)) {
    // The refused text may hold the very control characters it was refused for, hence the escaping
    // before it is logged.
    OSTREL_WARN(platform_log, "[platform] refused to open {}: only http and https addresses are opened",
                log::escape_outside_text(url));
    return;
  }
  // The address is an argument of its own and begins with its scheme, so xdg-open cannot read it
  // as an option.
  auto started = start_program_detached({"xdg-open", std::string(url)});
  if (!started.ok()) {
    OSTREL_WARN(platform_log, "[platform] could not open {}: {}", log::escape_outside_text(url), started.error());
  }
}

void open_folder_in_file_manager(const std::filesystem::path& folder) {
  const std::string& text = folder.native();
  // An absolute path never begins with "-", so xdg-open cannot take it for an option.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) {
    OSTREL_WARN(platform_log, "[platform] refused to open the file manager for {}: the folder must be an absolute path",
                log::escape_outside_text(text));
    return;
  }
  auto started = start_program_detached({"xdg-open", text});
  if (!started.ok()) OSTREL_WARN(platform_log, "[platform] could not open the file manager: {}", started.error());
}

std::string os_description() {
  struct utsname u {};
  if (uname(&u) != 0) return "linux x86_64";
  return fmt::format("{} {} {}", utf8_lossy(u.sysname), utf8_lossy(u.release), utf8_lossy(u.machine));
}

std::string format_low_memory_note(uint64_t available) {
  constexpr uint64_t gib = uint64_t{1} << 30;
  // The shift drops the fraction: 1,073,741,823 bytes read "1023 MB", one byte more reads "1.0
  // GB", and 1,610,612,736 read "1.5 GB".
  const std::string amount = available < gib
                                 ? fmt::format("{} MB", available >> 20)
                                 : fmt::format("{:.1f} GB", static_cast<double>(available) / static_cast<double>(gib));
  return fmt::format("low memory ({} available)", amount);
}

Writer make_writer_record() {
  Writer w;
  w.tool = fmt::format("ostrel {}", build_description);
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    auto v = env_text(name);
    if (v && !v->empty()) {
      w.user = *v;
      break;
    }
  }
  struct utsname u {};
  if (uname(&u) == 0) w.host = utf8_lossy(u.nodename);
  w.os = os_description();
  return w;
}

Result<std::filesystem::path> home_folder() {
  // An empty or relative HOME would scatter the library into the working folder.
  const auto home = env_var("HOME");
  if (home && home->starts_with('/')) return std::filesystem::path(*home);

  // sysconf gives -1 when the system names no size, and the buffer then starts at 16384 bytes.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // ERANGE means that the entry's strings did not fit, so the lookup is repeated with twice the
  // room. The pointers in `entry` lead into `buffer`, which must stay unchanged until the path is
  // copied out.
  while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0) {
    const char* name = strerrorname_np(rc);
    return fail_fmt("cannot determine home directory: {}: {}", name ? name : "unknown error", std::strerror(rc));
  }
  // A user id without an entry is not an error to getpwuid_r: it returns 0 and leaves `found`
  // null.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return fail("home directory unknown");
  return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> ostrel_user_dir() {
  auto home = OSTREL_TRY(home_folder());
  return home / ".ostrel";
}

std::string_view memory_pressure_name(MemoryPressure pressure) {
  switch (pressure) {
    case MemoryPressure::normal: return "normal";
    case MemoryPressure::warn: return "warn";
    case MemoryPressure::critical: return "critical";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "normal";
}

std::optional<uint64_t> parse_kb_value(std::string_view text) {
  text = trim(text);
  const auto kb = text.find("kB");
  if (kb == std::string_view::npos) return std::nullopt;
  const auto number = parse_unsigned<uint64_t>(trim(text.substr(0, kb)));
  // The largest number accepted is 18,014,398,509,481,983; anything above it would lose its top
  // bits in the shift by 10.
  if (!number || *number > (UINT64_MAX >> 10)) return std::nullopt;
  return *number << 10;
}

// The key is compared as a plain prefix, so callers include the colon to keep a longer name from
// matching.
std::optional<uint64_t> find_meminfo_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    // On a last line without a newline `eol` is npos, and substr takes all that is left.
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, key.size()) == key) return parse_kb_value(line.substr(key.size()));
  }
  return std::nullopt;
}

std::optional<HostMemory> host_memory_from(std::string_view meminfo) {
  const auto total = find_meminfo_value(meminfo, "MemTotal:");
  if (!total) return std::nullopt;
  const auto available = find_meminfo_value(meminfo, "MemAvailable:");
  if (!available) return std::nullopt;
  return HostMemory{*total, *available, std::nullopt};
}

std::optional<HostMemory> read_host_memory() {
  const auto text = read_whole_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return host_memory_from(*text);
}

}  // namespace ostrel
