/*
 * Feeds literal texts of Linux status files to the parsers behind the worker's machine report and
 * compares the finished report text or number. Because the parsers take text rather than paths,
 * these expectations hold on any machine. Only process_memory_summary and count_cpus look at the
 * running machine, so they get loose checks.
 */
#include "worker/machine_report.h"

#include <gtest/gtest.h>

namespace ostrel::worker {
namespace {

TEST(MachineReport, MemoryLineFromMeminfoTexts) {
  struct Case {
    const char* meminfo;
    const char* text;
  };
  // Sizes are whole MiB rounded down: 16384000 kB / 1024 = 16000, and 1023 kB gives 0. A part
  // needs both of its lines, so without MemAvailable the ram part is left out and the swap part
  // keeps its leading space.
  const Case cases[] = {
      {"MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8192000 kB\nSwapTotal: 2097152 kB\nSwapFree: "
       "1048576 kB\n",
       "ram total=16000MiB available=8000MiB swap total=2048MiB free=1024MiB"},
      {"MemTotal: 16384000 kB\nMemAvailable: 8192000 kB\n", "ram total=16000MiB available=8000MiB"},
      {"MemTotal: 16384000 kB\nSwapTotal: 2048 kB\nSwapFree: 1023 kB\n", " swap total=2MiB free=0MiB"},
      // Without "kB", and with a carriage return.
      {"MemTotal: 2048\r\nMemAvailable: 1024 kB\r\n", "ram total=2MiB available=1MiB"},
      // The first matching line counts, even when it does not read.
      {"MemTotal: lots kB\nMemTotal: 2048 kB\nMemAvailable: 1024 kB\n", ""},
      {"MemAvailable: 1024 kB\nMemTotal: 2048 kB\n", "ram total=2MiB available=1MiB"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_text(c.meminfo), c.text) << c.meminfo;
}

TEST(MachineReport, MemorySummaryTakesTheLastLineOfEachKind) {
  struct Case {
    const char* status;
    const char* text;
  };
  // Both kinds must be present and readable, or the text is empty. In the second case the later
  // VmRSS of 3072 kB replaces 1 kB and gives 3MiB.
  const Case cases[] = {
      {"Name: ostrel\nVmHWM:\t  204800 kB\nVmRSS:\t  102400 kB\n", "rss=100MiB hwm=200MiB"},
      {"VmRSS: 1 kB\nVmHWM: 4096 kB\nVmRSS: 3072 kB\r\n", "rss=3MiB hwm=4MiB"},
      {"VmRSS: 1023 kB\nVmHWM: 1023 kB\n", "rss=0MiB hwm=0MiB"},
      {"VmRSS: 1024 kB\n", ""},
      {"VmRSS: x kB\nVmHWM: 1024 kB\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_summary_from(c.status), c.text) << c.status;
  EXPECT_NE(process_memory_summary().find("rss="), std::string::npos);
}

TEST(MachineReport, ControlGroupQuotaInWholeProcessors) {
  EXPECT_EQ(cpu_quota_from_cpu_max("max 100000\n"), std::nullopt);
  EXPECT_EQ(cpu_quota_from_cpu_max("200000 100000\n"), 2u);
  // Quota divided by period is rounded up, so 1.5 processors count as 2 and half a processor as 1.
  EXPECT_EQ(cpu_quota_from_cpu_max("150000 100000"), 2u);
  EXPECT_EQ(cpu_quota_from_cpu_max("50000 100000"), 1u);
  EXPECT_EQ(cpu_quota_from_cpu_max("0 100000"), std::nullopt);
  EXPECT_EQ(cpu_quota_from_cpu_max("garbage"), std::nullopt);
  EXPECT_EQ(cpu_quota_from_cfs("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(cpu_quota_from_cfs("400000\n", "100000\n"), 4u);
  EXPECT_EQ(cpu_quota_from_cfs("250000", "100000"), 3u);
  // A period of zero gives no quota instead of a division by zero.
  EXPECT_EQ(cpu_quota_from_cfs("250000", "0"), std::nullopt);
}

TEST(MachineReport, CountsAreSane) {
  const CpuCounts counts = count_cpus();
  EXPECT_GE(counts.physical, 1u);
  EXPECT_GE(counts.logical, 1u);
  EXPECT_EQ(cpus_text({4, 8, 6}), "cpus physical=4 logical=8 available=6");
}

TEST(MachineReport, KilobyteFields) {
  EXPECT_EQ(kb_field_value("   2048 kB "), 2048u);
  EXPECT_EQ(kb_field_value("2048"), 2048u);
  EXPECT_EQ(kb_field_value(" 2048 kB kB"), std::nullopt);
  EXPECT_EQ(kb_field_value(" -5 kB"), std::nullopt);
  EXPECT_EQ(kb_field_value(" kB"), std::nullopt);
  // The number does not fit in 64 bits, and overflow must give no value rather than a wrapped one.
  EXPECT_EQ(meminfo_mib("Key: 99999999999999999999999 kB\n", "Key:"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::worker
