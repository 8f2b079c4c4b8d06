// The cost of a log call: one whose level is switched off (it must format
// nothing), and one that writes its line to the log file and to standard
// error (here /dev/null, so the terminal is not flooded).
#include "base/log.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

using ostrel::log::Level;

void BM_DisabledDebugCall(benchmark::State& state) {
  ostrel::log::set_max_level(Level::info);
  const std::string serial = "VK135-000123";
  for (auto _ : state) {
    OSTREL_DEBUG("ostrel::scanners::velket", "packet {} of {} from {}", 17, 4096, serial);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledDebugCall);

void BM_ForeignInfoCall(benchmark::State& state) {
  ostrel::log::set_max_level(Level::trace);
  for (auto _ : state) {
    OSTREL_INFO("nusb::platform", "transfer {} done", 17);
    benchmark::ClobberMemory();
  }
  ostrel::log::set_max_level(Level::info);
}
BENCHMARK(BM_ForeignInfoCall);

void BM_EnabledLineToFileAndStderr(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/ostrel_logging_bench.log";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  // The logger is installed once per process; later runs only swap the file.
  if (ostrel::log::logger_installed()) ostrel::log::replace_log_file(file);
  else ostrel::log::install_logger(file);
  const int saved_stderr = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  ostrel::log::set_max_level(Level::info);
  const std::string serial = "VK135-000123";
  for (auto _ : state) {
    OSTREL_INFO("ostrel::scanners::velket", "packet {} of {} from {}", 17, 4096, serial);
  }
  ::dup2(saved_stderr, STDERR_FILENO);
  ::close(saved_stderr);
  ::close(null);
  ostrel::log::close_log_file();
  ::unlink(path.c_str());
}
BENCHMARK(BM_EnabledLineToFileAndStderr);

// References: the floor of an empty iteration for the switched-off call, and
// for the written one the same kind of line formatted by snprintf and written
// with a bare write() to a file and to /dev/null.
void BM_ReferenceEmptyIteration(benchmark::State& state) {
  for (auto _ : state) benchmark::ClobberMemory();
}
BENCHMARK(BM_ReferenceEmptyIteration);

void BM_ReferencePlainWrite(benchmark::State& state) {
  const std::string path = std::string(P_tmpdir) + "/ostrel_logging_bench_plain.log";
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string serial = "VK135-000123";
  char line[256];
  for (auto _ : state) {
    const int n = std::snprintf(line, sizeof line, "2026-01-01 00:00:00.000 INFO ostrel::scanners::velket packet %d of %d from %s\n",
                                17, 4096, serial.c_str());
    benchmark::DoNotOptimize(::write(file, line, static_cast<size_t>(n)));
    benchmark::DoNotOptimize(::write(null, line, static_cast<size_t>(n)));
  }
  ::close(null);
  ::close(file);
  ::unlink(path.c_str());
}
BENCHMARK(BM_ReferencePlainWrite);

}  // namespace
