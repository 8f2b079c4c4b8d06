// The photographer's first roll as a whole, and the window at rest with a
// roll open, each beside a reference measured in the same run:
// - the journey's wall time from the program's start to the last exported
//   file (calibrated, a film zeroed, the emulated roll scanned at the
//   scanner's real pace, graded, exported as JPEG files), beside the emulated
//   scan's own duration within it; the calibration's wall time beside the
//   scanner's own time for what the calibration asked of it (read from its
//   firmware log); the whole run with the second roll and the start again;
//   its peak resident memory beside the process's resident memory before it
//   started;
// - the CPU the program's window uses at rest over 10 s with a roll of 36
//   frames open, beside the program's empty window over the same 10 s.
// Both need an X server: run under xvfb-run with LIBGL_ALWAYS_SOFTWARE=1.
#include "first_roll.h"
#include "library/location.h"
#include "program_process.h"
#include "test_roll.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs an X server (run under xvfb-run)");
  return false;
}

std::filesystem::path fresh_home(const char* name) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("ostrel-bench-{}-{}", name, getpid());
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// A field of /proc/self/status in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return -1;
}

// A firmware log line's local time ("2026-12-19 16:25:29.498 …").
std::optional<std::chrono::system_clock::time_point> log_line_time(const std::string& line) {
  std::tm tm{};
  std::istringstream in(line.substr(0, 19));
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail() || line.size() < 23 || line[19] != '.') return std::nullopt;
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(std::atoi(line.c_str() + 20));
}

// The scanner's own time between two moments, as its firmware log in the
// library tells it: the spans its image stream ran (the exposures, readouts
// and steps it was asked for) and its moves at the transport's 100 units a
// second. Feeds are not logged, so a feed's time is not in it.
double device_seconds(const std::filesystem::path& logs, std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to) {
  double total = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(logs, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || name.find("-velket-") == std::string::npos) continue;
    if (e.file_size(ec) > (64u << 20)) continue;
    std::ifstream in(e.path());
    std::optional<std::chrono::system_clock::time_point> streaming;
    for (std::string line; std::getline(in, line);) {
      const auto at = log_line_time(line);
      if (!at || *at < from || *at > to) continue;
      if (line.find("[fw] stream mode ") != std::string::npos) {
        streaming = at;
      } else if (line.find("[fw] stream stopped") != std::string::npos && streaming) {
        total += std::chrono::duration<double>(*at - *streaming).count();
        streaming.reset();
      } else if (const size_t move = line.find("[fw] move "); move != std::string::npos) {
        total += std::abs(std::atof(line.c_str() + move + 10)) / 100.0;
      }
    }
    if (streaming) total += std::chrono::duration<double>(to - *streaming).count();
  }
  return total;
}

void BM_FirstRollJourney(benchmark::State& state) {
  if (!have_display(state)) return;
  for (auto _ : state) {
    const std::filesystem::path home = fresh_home("first-roll");
    setenv("HOME", home.c_str(), 1);
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      const std::filesystem::path folder = home / "xdg" / xdg;
      std::filesystem::create_directories(folder);
      setenv(xdg, folder.c_str(), 1);
    }
    setenv("OSTREL_EMULATE_SCANNER", "1", 1);
    setenv("OSTREL_UPDATE_URL", "", 1);
    setenv("OSTREL_LOG_UPLOAD_URL", "", 1);
    unsetenv("OSTREL_LINTER");
    library::reset_library_location_cache();
    // The high-water mark starts again from what the process holds now.
    if (std::ofstream clear("/proc/self/clear_refs"); clear) clear << "5";
    const double start_mib = status_mib("VmRSS:");
    const auto started = Clock::now();
    const e2e::FirstRollOutcome out =
        e2e::run_first_roll(home, std::filesystem::path(OSTREL_TEST_OUT) / "first-roll-bench");
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(out.to_last_export_seconds);
    const double calibration_device_s =
        device_seconds(home / ".ostrel" / "logs", out.calibration_began, out.calibration_ended);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (!out.completed) {
      state.SkipWithError(out.failures.empty() ? "the journey did not complete" : out.failures.front().c_str());
      return;
    }
    state.counters["journey_s"] = out.to_last_export_seconds;
    state.counters["with_second_roll_s"] = seconds;
    state.counters["calibration_s"] = out.calibration_seconds;
    state.counters["calibration_device_s"] = calibration_device_s;
    state.counters["scan_s"] = out.first.scan_seconds;
    state.counters["peak_MiB"] = status_mib("VmHWM:");
    state.counters["start_MiB"] = start_mib;
  }
}
BENCHMARK(BM_FirstRollJourney)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

pid_t spawn(std::vector<std::string> args, const std::filesystem::path& home) {
  return bench::spawn_with_home(std::move(args), home.string(), {"OSTREL_UPDATE_URL=", "OSTREL_LOG_UPLOAD_URL="});
}

using bench::cpu_seconds;

// The program with a 36-frame roll open (given on its command line, as a
// file manager opens it) and the program with none, side by side; once the
// roll's window has settled (its frames analysed and their pictures made:
// less than a tenth of a core over 2 s, or two minutes at most), both are
// left alone for 10 s.
void BM_IdleCpuWith36FrameRollOpen(benchmark::State& state) {
  if (!have_display(state)) return;
  testing::TestRollOptions o;
  o.name = "idle-36";
  o.frame_count = 36;
  o.frame_width = 1200;
  o.gap = 128;
  o.leader = 128;
  o.dense_cycle = 8;
  o.reduced_only = true;
  auto roll = testing::make_test_roll(o);
  if (!roll.ok()) {
    state.SkipWithError("the roll could not be written");
    return;
  }
  for (auto _ : state) {
    const auto roll_home = fresh_home("idle-roll");
    const auto empty_home = fresh_home("idle-empty");
    const pid_t with_roll = spawn({OSTREL_BINARY, roll.value().folder.string()}, roll_home);
    const pid_t empty = spawn({OSTREL_BINARY}, empty_home);
    double last = cpu_seconds(with_roll);
    for (const auto until = Clock::now() + std::chrono::minutes(2); Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double now = cpu_seconds(with_roll);
      if (now < 0 || now - last < 0.2) break;
      last = now;
    }
    const double r0 = cpu_seconds(with_roll), e0 = cpu_seconds(empty);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double r1 = cpu_seconds(with_roll), e1 = cpu_seconds(empty);
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(span);
    for (pid_t p : {with_roll, empty}) {
      if (p <= 0) continue;  // kill(-1) would signal every process of the user
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(roll_home, ec);
    std::filesystem::remove_all(empty_home, ec);
    if (r0 < 0 || r1 < 0 || e0 < 0 || e1 < 0) {
      state.SkipWithError("a program did not keep running");
      return;
    }
    state.counters["roll_cpu_pct"] = 100.0 * (r1 - r0) / span;
    state.counters["empty_cpu_pct"] = 100.0 * (e1 - e0) / span;
  }
}
BENCHMARK(BM_IdleCpuWith36FrameRollOpen)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
