/*
 * Gathers facts about the computer and this process for the worker's log, chiefly from the text
 * files Linux offers under /proc and /sys. The functions that parse take the text as an argument,
 * while thin wrappers read the files, so the parsing can be run on any sample. What cannot be read
 * becomes an empty optional or string, or a fallback count, and does not stop the worker.
 */
#include "worker/machine_report.h"

#include "base/file_io.h"
#include "base/version.h"
#include "worker/worker_text.h"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <utility>

namespace ostrel::worker {
namespace {

std::optional<int64_t> signed_decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const auto v = unsigned_decimal(s);
  // The limit keeps both the cast and the negation in range; the price is that INT64_MIN itself is
  // refused.
  if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
}

std::optional<uint64_t> whole_cpus(uint64_t quota, uint64_t period) {
  if (quota == 0 || period == 0) return std::nullopt;
  // Rounds up, so a part of a processor counts as a whole one: 150000 over 100000 gives 2. The
  // test above keeps the division from a zero period.
  return (quota + period - 1) / period;
}

// Each line of `text`, a carriage return before the line feed dropped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further line feed `end` is npos and substr takes the rest. Text that ends in a
    // line feed yields no extra empty line.
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The control group's quota: v2 through the process's own group, then the
// root of the v2 tree, then the v1 processor controller.
std::optional<uint64_t> control_group_quota() {
  const std::optional<std::string> groups = read_whole_file("/proc/self/cgroup");
  if (groups) {
    std::optional<uint64_t> quota;
    for_each_line(*groups, [&](std::string_view line) {
      // The version 2 entry starts with "0::"; lines of version 1 controllers carry other numbers
      // and are passed over.
      if (quota || line.rfind("0::", 0) != 0) return;
      // The leading slash has to go: joining an absolute path would replace /sys/fs/cgroup instead
      // of extending it. "0::/a/b" gives /sys/fs/cgroup/a/b.
      const std::filesystem::path folder =
          std::filesystem::path("/sys/fs/cgroup") / std::string(line.substr(3)).erase(0, 1);
      if (auto text = read_whole_file(folder / "cpu.max")) quota = cpu_quota_from_cpu_max(*text);
    });
    if (quota) return quota;
  }
  // Once this file can be read its answer is final, even when it sets no limit; the version 1
  // folders are tried only without it.
  if (auto text = read_whole_file("/sys/fs/cgroup/cpu.max")) return cpu_quota_from_cpu_max(*text);
  for (const char* folder : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    const std::filesystem::path f(folder);
    auto quota = read_whole_file(f / "cpu.cfs_quota_us");
    auto period = read_whole_file(f / "cpu.cfs_period_us");
    if (quota && period) return cpu_quota_from_cfs(*quota, *period);
  }
  return std::nullopt;
}

uint64_t affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // cpu_set_t has room for 1,024 processors, and the call fails where the kernel's mask is larger.
  // The 0 then tells count_cpus to fall back to the online count.
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return static_cast<uint64_t>(CPU_COUNT(&set));
}

// Distinct (package, core) pairs of the online processors.
uint64_t physical_cores() {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/devices/system/cpu", ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps "cpu0" and "cpu12" but drops neighbours such as "cpufreq", whose tail is not a number.
    if (name.size() < 4 || name.rfind("cpu", 0) != 0 || !unsigned_decimal(name.substr(3))) continue;
    auto package = read_whole_file(entry.path() / "topology/physical_package_id");
    auto core = read_whole_file(entry.path() / "topology/core_id");
    // Hardware threads of one core share both numbers and fall together in the set. The package is
    // part of the key because core numbers repeat from one package to the next.
    if (package && core) cores.emplace(std::string(trim_blanks(*package)), std::string(trim_blanks(*core)));
  }
  if (!cores.empty()) return cores.size();
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint64_t>(online) : 1;
}

}  // namespace

std::string banner_text() { return fmt::format("ostrel {} | pid {} | linux x86_64", program_version, ::getpid()); }

// "200000 100000" gives 2, and "max 100000" gives nothing, which callers take as no limit.
std::optional<uint64_t> cpu_quota_from_cpu_max(std::string_view cpu_max) {
  cpu_max = trim_blanks(cpu_max);
  const size_t blank = cpu_max.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto quota = unsigned_decimal(cpu_max.substr(0, blank));  // "max" has none
  const auto period = unsigned_decimal(trim_blanks(cpu_max.substr(blank + 1)));
  if (!quota || !period) return std::nullopt;
  return whole_cpus(*quota, *period);
}

std::optional<uint64_t> cpu_quota_from_cfs(std::string_view quota_us, std::string_view period_us) {
  const auto quota = signed_decimal(trim_blanks(quota_us));
  const auto period = unsigned_decimal(trim_blanks(period_us));
  // Version 1 writes -1 for no limit, which is why the quota is parsed with a sign.
  if (!quota || *quota <= 0 || !period) return std::nullopt;
  return whole_cpus(static_cast<uint64_t>(*quota), *period);
}

CpuCounts count_cpus() {
  CpuCounts counts;
  counts.physical = physical_cores();
  // A quota takes precedence over the affinity mask and is used as it stands, even where the mask
  // allows fewer processors.
  if (auto quota = control_group_quota()) {
    counts.logical = *quota;
  } else if (const uint64_t affinity = affinity_cpus(); affinity > 0) {
    counts.logical = affinity;
  } else {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    counts.logical = online > 0 ? static_cast<uint64_t>(online) : 1;
  }
  if (counts.logical == 0) counts.logical = 1;
  // The standard library may return 0 here when it does not know, and that 0 is reported
  // unchanged.
  counts.available = std::thread::hardware_concurrency();
  return counts;
}

std::string cpus_text(const CpuCounts& counts) {
  return fmt::format("cpus physical={} logical={} available={}", counts.physical, counts.logical, counts.available);
}

std::optional<uint64_t> kb_field_value(std::string_view rest) {
  rest = trim_blanks(rest);
  if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "kB") rest.remove_suffix(2);
  return unsigned_decimal(trim_blanks(rest));
}

// `key` must include its colon, as the rest of the line is parsed as the value. The first line
// that matches decides, even if its number cannot be read. Whole MiB are rounded down: 2047 kB
// gives 1.
std::optional<uint64_t> meminfo_mib(std::string_view meminfo, std::string_view key) {
  std::optional<uint64_t> found;
  bool seen = false;
  for_each_line(meminfo, [&](std::string_view line) {
    if (seen || line.rfind(key, 0) != 0) return;
    seen = true;
    if (auto kb = kb_field_value(line.substr(key.size()))) found = *kb / 1024;
  });
  return found;
}

std::string memory_text(std::string_view meminfo) {
  std::string text;
  const auto total = meminfo_mib(meminfo, "MemTotal:");
  const auto available = meminfo_mib(meminfo, "MemAvailable:");
  // The two figures appear together or not at all, and the swap pair below follows the same rule
  // on its own.
  if (total && available) text = fmt::format("ram total={}MiB available={}MiB", *total, *available);
  const auto swap_total = meminfo_mib(meminfo, "SwapTotal:");
  const auto swap_free = meminfo_mib(meminfo, "SwapFree:");
  if (swap_total && swap_free) text += fmt::format(" swap total={}MiB free={}MiB", *swap_total, *swap_free);
  return text;
}

std::string memory_text_of_this_computer() {
  const std::optional<std::string> meminfo = read_whole_file("/proc/meminfo");
  return meminfo ? memory_text(*meminfo) : std::string();
}

std::string memory_summary_from(std::string_view status) {
  std::optional<uint64_t> rss;
  std::optional<uint64_t> hwm;
  for_each_line(status, [&](std::string_view line) {
    if (line.rfind("VmRSS:", 0) == 0) rss = kb_field_value(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) hwm = kb_field_value(line.substr(6));
  });
  // Both fields are needed; otherwise the summary is empty and the log lines that append it simply
  // end earlier.
  if (!rss || !hwm) return {};
  return fmt::format("rss={}MiB hwm={}MiB", *rss / 1024, *hwm / 1024);
}

std::string process_memory_summary() {
  const std::optional<std::string> status = read_whole_file("/proc/self/status");
  return status ? memory_summary_from(*status) : std::string();
}

std::optional<std::string> executable_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.string();
}

}  // namespace ostrel::worker
