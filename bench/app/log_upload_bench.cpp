// Preparing a log for upload: reading it, decoding, scrubbing the user's
// folders, cutting and gzip-compressing the body. References on the same
// data in the same run: a plain read of the file, and zlib's compress2 at
// the same level over the same bytes. A 1 GB sparse log shows that memory
// stays bounded: its peak resident size is reported as a counter.
#include "app/log_post.h"
#include "app/log_upload.h"

#include "../library/removed_at_exit.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace ostrel::app;

// The logs of this run, in a folder of its own that goes when it ends.
const fs::path bench_dir = fs::temp_directory_path() / ("ostrel_log_upload_bench-" + std::to_string(::getpid()));
const ostrel::bench::RemovedAtExit removed_at_exit{bench_dir};
const std::vector<ScrubRule> rules = {{"/home/photographer", "~"}};

std::string generated_log(size_t bytes) {
  std::string text = "# ostrel 2.1.0 (2.1.0-0-gc2a1368, linux x86_64) log, started 2026-12-17 10:00:00\n";
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += fmt::format("2026-12-17 10:00:{:02}.{:03} INFO  frame {} written to /home/photographer/scans/roll-{}/frame_{:02}.tiff\n",
                        i / 1000 % 60, i % 1000, i, i / 36, i % 36);
  }
  text.resize(bytes);
  return text;
}

const fs::path& ten_mb_log() {
  static const fs::path path = [] {
    fs::create_directories(bench_dir);
    const fs::path p = bench_dir / "20261217-100000-ostrel.log";
    std::ofstream(p, std::ios::binary) << generated_log(10u << 20);
    return p;
  }();
  return path;
}

std::string read_plain(const fs::path& path) {
  std::string out(fs::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return out;
}

// Peak resident size since the last reset, in MiB (VmHWM).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_PrepareLog10MB(benchmark::State& state) {
  for (auto _ : state) {
    auto file = read_log_file_text(ten_mb_log());
    const std::string body = prepare_log_body(file.value(), rules, "photographer");
    benchmark::DoNotOptimize(gzip_compress(body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_PrepareLog10MB)->Unit(benchmark::kMillisecond);

void BM_Reference_PlainRead10MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_plain(ten_mb_log()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_Reference_PlainRead10MB)->Unit(benchmark::kMillisecond);

void BM_Reference_ZlibCompress10MB(benchmark::State& state) {
  const std::string bytes = read_plain(ten_mb_log());
  std::string out(compressBound(bytes.size()), '\0');
  for (auto _ : state) {
    uLongf size = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6);
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (10 << 20));
}
BENCHMARK(BM_Reference_ZlibCompress10MB)->Unit(benchmark::kMillisecond);

// 1 GB, sparse in the middle, with real lines at both ends.
const fs::path& one_gb_log() {
  static const fs::path path = [] {
    fs::create_directories(bench_dir);
    const fs::path p = bench_dir / "20261217-110000-ostrel.log";
    const std::string ends = generated_log(12u << 20);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const off_t size = off_t{1} << 30;
    (void)!::pwrite(fd, ends.data(), ends.size(), 0);
    (void)!::pwrite(fd, ends.data(), ends.size(), size - static_cast<off_t>(ends.size()));
    ::close(fd);
    return p;
  }();
  return path;
}

void BM_PrepareLog1GBSparse(benchmark::State& state) {
  const fs::path& path = one_gb_log();
  reset_peak_rss();
  const double before = peak_rss_mib();
  for (auto _ : state) {
    auto file = read_log_file_text(path);
    const std::string body = prepare_log_body(file.value(), rules, "photographer");
    benchmark::DoNotOptimize(gzip_compress(body));
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_before_MiB"] = before;
}
BENCHMARK(BM_PrepareLog1GBSparse)->Unit(benchmark::kMillisecond);

// The reference for the 1 GB case: a bare pread of the same two windows.
void BM_Reference_PreadWindows1GB(benchmark::State& state) {
  const fs::path& path = one_gb_log();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string head(2u << 20, '\0'), tail(8u << 20, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(fd, head.data(), head.size(), 0));
    benchmark::DoNotOptimize(::pread(fd, tail.data(), tail.size(), (off_t{1} << 30) - static_cast<off_t>(tail.size())));
  }
  ::close(fd);
}
BENCHMARK(BM_Reference_PreadWindows1GB)->Unit(benchmark::kMillisecond);

}  // namespace
