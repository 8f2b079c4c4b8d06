// Starting the detection worker for a roll and collecting it: the child in
// stream or patch mode, the thread that copies its standard error into the
// log, and the wait at the end of a run.
#pragma once

#include "base/child_process.h"
#include "base/result.h"
#include "base/thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace ostrel::defects {

inline constexpr std::string_view dust_log_target = "ostrel::dust";

// How a detection run went, one byte shared by its starter, its feed thread
// and the window.
enum class DustWorkerState : uint8_t { idle = 0, running = 1, finished = 2, failed = 3, unsupported = 4 };
using DustWorkerStateCell = std::atomic<uint8_t>;

inline DustWorkerState load_state(const DustWorkerStateCell& cell) {
  return static_cast<DustWorkerState>(cell.load(std::memory_order_relaxed));
}
inline void store_state(DustWorkerStateCell& cell, DustWorkerState s) {
  cell.store(static_cast<uint8_t>(s), std::memory_order_relaxed);
}

// The program started as the worker: the running program itself, unless a
// test names another (an empty path puts the default back).
void set_lint_worker_program(const std::filesystem::path& program);
Result<std::filesystem::path> lint_worker_program();

// The steady-clock instant (in nanoseconds since its epoch) of the worker's
// latest line on standard error: a sign of life while its input is full.
using WorkerActivity = std::atomic<int64_t>;

struct LintWorkerHandle {
  ChildProcess child;
  UniqueFd stdin_pipe;  // the host's end of the worker's standard input
  Thread relay;         // "lint-worker-log", or an empty thread
  std::shared_ptr<WorkerActivity> activity = std::make_shared<WorkerActivity>(0);
};

// Starts the worker on `folder` (patch mode with the roll's width when
// `patch_width` is given), logging the command and its process id. Every
// failure is logged here and gives none.
std::optional<LintWorkerHandle> spawn_lint_worker(const std::filesystem::path& folder,
                                                  std::optional<uint64_t> patch_width);

// Body of "lint-worker-log": every line of `err` at INFO under
// ostrel::dust as "    {line}". Reads to the end whatever comes: invalid
// bytes are replaced and a line longer than 64 KiB is cut with "…", since
// closing the pipe early would end the worker with SIGPIPE.
void lint_worker_log_relay(UniqueFd err, std::shared_ptr<WorkerActivity> activity);
inline constexpr size_t relay_line_max_bytes = 64 * 1024;

// Closes the worker's input if still held, waits for the worker, then joins
// the relay: the raw wait status.
Result<int> wait_lint_worker(LintWorkerHandle& worker);

// A KeepWaiting for writes to the worker: gives up once neither a byte was
// taken nor a line written on standard error for `limit`.
KeepWaiting worker_progress_guard(const LintWorkerHandle& worker, std::chrono::milliseconds limit);

// "[dust] the detection worker made no progress for {} s; it was stopped",
// after the kill.
void stop_stalled_worker(LintWorkerHandle& worker, std::chrono::milliseconds limit);

}  // namespace ostrel::defects
