/*
 * Gathers the system's name, the usable threads and the memory and logs them as one line. A name,
 * thread count or memory size that cannot be learned is left out, and the rest is still logged.
 */
#include "app/system_line.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"

#include <sched.h>

#include <thread>
#include <vector>

namespace ostrel::app {

std::optional<std::string> os_pretty_name_from(std::string_view os_release) {
  constexpr std::string_view key = "PRETTY_NAME=";
  // Each round takes one line off the front; a last line without a newline is read too.
  while (!os_release.empty()) {
    const auto eol = os_release.find('\n');
    std::string_view line = os_release.substr(0, eol);
    os_release = eol == std::string_view::npos ? std::string_view{} : os_release.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The key must open the line, and the first match wins: PRETTY_NAME="Some Linux 1" gives Some
    // Linux 1.
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = line.substr(key.size());
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::string system_description(const std::optional<std::string>& pretty_name, const std::string& os,
                               std::optional<unsigned> threads, const std::optional<HostMemory>& memory) {
  std::vector<std::string> parts;
  if (pretty_name) parts.push_back(*pretty_name);
  parts.push_back(os);
  if (threads) parts.push_back(fmt::format("{} threads", *threads));
  // Divides by 2^30, so 16,000,000,000 bytes read as 14.9 GiB.
  if (memory) parts.push_back(fmt::format("{:.1f} GiB memory", static_cast<double>(memory->total) / 1073741824.0));
  return fmt::format("{}", fmt::join(parts, ", "));
}

void log_system_line() {
  // Asked first, so nothing is read for a line that would be dropped.
  if (!log::enabled(log::Level::info, "ostrel")) return;
  std::optional<std::string> pretty_name;
  if (auto text = read_whole_file("/etc/os-release"); text && is_valid_utf8(*text)) {
    pretty_name = os_pretty_name_from(*text);
  }
  std::optional<unsigned> threads;
  cpu_set_t usable;
  // The affinity mask counts the processors this process may use, perhaps 4 of 16. The call fails
  // when the kernel's mask is larger than cpu_set_t; the library's count then stands in, where 0
  // means unknown.
  if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0) {
    threads = static_cast<unsigned>(CPU_COUNT(&usable));
  } else if (const unsigned n = std::thread::hardware_concurrency(); n > 0) {
    threads = n;
  }
  OSTREL_INFO("ostrel", "system: {}",
              log::escape_outside_text(system_description(pretty_name, os_description(), threads, read_host_memory())));
}

}  // namespace ostrel::app
