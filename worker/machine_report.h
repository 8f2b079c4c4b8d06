// What the worker tells the host about the computer at start: its banner,
// processors, memory and executable, and the process's own memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::worker {

// "ostrel 2.1.0 | pid {} | linux x86_64"
std::string banner_text();

struct CpuCounts {
  uint64_t physical = 0;
  uint64_t logical = 0;    // what this process may use: quota, else affinity, else online; at least 1
  uint64_t available = 0;  // the system's reported parallelism, 0 when unknown
};
CpuCounts count_cpus();
// "cpus physical={} logical={} available={}"
std::string cpus_text(const CpuCounts& counts);

// A control group's processor quota, rounded up to whole processors: from
// cgroup v2 "cpu.max" ("max 100000" has none), or from v1's quota and period
// (a negative quota has none).
std::optional<uint64_t> cpu_quota_from_cpu_max(std::string_view cpu_max);
std::optional<uint64_t> cpu_quota_from_cfs(std::string_view quota_us, std::string_view period_us);

// The rest of a "Key:  1234 kB" line: trimmed, a trailing "kB" removed,
// trimmed again, read as an unsigned decimal.
std::optional<uint64_t> kb_field_value(std::string_view rest);

// The value of the first line of "/proc/meminfo" text that begins with
// `key`, in MiB; no later line is tried when that one does not read.
std::optional<uint64_t> meminfo_mib(std::string_view meminfo, std::string_view key);

// "ram total={}MiB available={}MiB" and/or " swap total={}MiB free={}MiB";
// empty when neither pair is there.
std::string memory_text(std::string_view meminfo);
std::string memory_text_of_this_computer();

// "rss={}MiB hwm={}MiB" from "/proc/self/status" text, the last line of
// each kind counting; empty when either is missing.
std::string memory_summary_from(std::string_view status);
std::string process_memory_summary();

// The running executable's path, when the system tells it.
std::optional<std::string> executable_path();

}  // namespace ostrel::worker
