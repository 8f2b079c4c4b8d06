/*
 * Starts the worker as a child with its standard input and error piped, and returns both in one
 * handle. A relay thread copies the error pipe into the log and stamps the time of each line into
 * an atomic shared by the handle, the relay and the progress guards. Once feeding is over, or a
 * stalled worker has been killed, wait_lint_worker collects the child and then the relay.
 */
#include "defects/dust_worker.h"

#include "base/log.h"
#include "base/text.h"
#include "defects/lint_stream_writer.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace ostrel::defects {

namespace {

// Guards the path behind program_override(); hold it for as long as the returned reference is in
// use.
std::mutex program_mutex;
std::filesystem::path& program_override() {
  static std::filesystem::path p;
  return p;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void relay_line(std::string& line, bool cut, WorkerActivity& activity) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string text = utf8_lossy(line);
  if (cut) text += "…";
  OSTREL_INFO(dust_log_target, "    {}", text);
  // An empty line counts as a sign of life too. Relaxed order is enough, as no other data is
  // published through the stamp.
  activity.store(steady_now_ns(), std::memory_order_relaxed);
  line.clear();
}

}  // namespace

void set_lint_worker_program(const std::filesystem::path& program) {
  std::lock_guard lock(program_mutex);
  program_override() = program;
}

Result<std::filesystem::path> lint_worker_program() {
  {
    std::lock_guard lock(program_mutex);
    if (!program_override().empty()) return program_override();
  }
  return own_executable_path();
}

void lint_worker_log_relay(UniqueFd err, std::shared_ptr<WorkerActivity> activity) {
  std::string line;
  bool cut = false;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        relay_line(line, cut, *activity);
        cut = false;
      } else if (line.size() < relay_line_max_bytes) {
        line.push_back(buf[i]);
      } else {
        // Bytes past the limit are still read but dropped until the next newline, so the pipe
        // keeps draining while memory stays bounded. A line of exactly 65536 bytes is not marked
        // as cut.
        cut = true;
      }
    }
  }
  if (!line.empty() || cut) relay_line(line, cut, *activity);
}

std::optional<LintWorkerHandle> spawn_lint_worker(const std::filesystem::path& folder,
                                                  std::optional<uint64_t> patch_width) {
  auto program = lint_worker_program();
  if (!program) {
    OSTREL_ERROR(dust_log_target, "[dust] cannot locate own executable: {}", program.error());
    return std::nullopt;
  }
  ChildCommand command;
  command.argv = lint_stream_argv(*program, folder, patch_width);
  command.in = ChildStream::pipe;
  command.err = ChildStream::pipe;
  command.nice = 10;
  OSTREL_INFO(dust_log_target, "[dust] spawning worker: {} {} --stream --out-dir {} --model {}{}", program->string(),
              lint_worker_mode, folder.string(), lint_models,
              patch_width ? fmt::format(" --patch {}", *patch_width) : std::string());
  auto child = spawn_child(command);
  if (!child) {
    OSTREL_ERROR(dust_log_target, "[dust] failed to spawn worker {}: {}", program->string(), child.error());
    return std::nullopt;
  }
  OSTREL_INFO(dust_log_target, "[dust] worker pid {}", child->pid());

  LintWorkerHandle handle;
  handle.child = std::move(*child);
  handle.stdin_pipe = std::move(handle.child.in);
  if (!handle.stdin_pipe.valid()) {
    OSTREL_ERROR(dust_log_target, "[dust] worker stdin unavailable");
    // The child is already running, so it is killed and reaped before the caller gets none.
    handle.child.kill();
    (void)handle.child.wait();
    return std::nullopt;
  }
  // The cell starts at 0, the clock's epoch; stamping it now gives the worker a full limit to
  // write its first line.
  handle.activity->store(steady_now_ns(), std::memory_order_relaxed);
  if (handle.child.err.valid()) {
    auto relay =
        spawn_named(ThreadSpec{"lint-worker-log"},
                    [err = std::make_shared<UniqueFd>(std::move(handle.child.err)),
                     activity = handle.activity]() mutable { lint_worker_log_relay(std::move(*err), activity); });
    if (relay) {
      handle.relay = std::move(*relay);
      return handle;
    }
    OSTREL_WARN(dust_log_target, "[dust] worker log relay thread failed to start: {}", relay.error());
  }
  // The handle always holds a thread to join.
  if (auto idle = spawn_named(ThreadSpec{}, [] {})) handle.relay = std::move(*idle);
  return handle;
}

Result<int> wait_lint_worker(LintWorkerHandle& worker) {
  // Closing comes first: a worker that reads to the end of its input would otherwise never reach
  // it, and the wait would block. The relay is joined last, so the final lines are in the log
  // before the status is returned.
  worker.stdin_pipe.reset();
  auto status = worker.child.wait();
  if (worker.relay.joinable()) worker.relay.join();
  return status;
}

KeepWaiting worker_progress_guard(const LintWorkerHandle& worker, std::chrono::milliseconds limit) {
  // The later sign counts: with a limit of 30 s, a byte accepted 40 s ago and a line written 10 s
  // ago, 10 < 30 keeps waiting. The guard shares ownership of the stamp, so it does not depend on
  // the handle's lifetime.
  return [activity = worker.activity, limit](std::chrono::steady_clock::time_point last_accepted) {
    const auto last_line =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(activity->load(std::memory_order_relaxed)));
    return std::chrono::steady_clock::now() - std::max(last_accepted, last_line) < limit;
  };
}

void stop_stalled_worker(LintWorkerHandle& worker, std::chrono::milliseconds limit) {
  // The child is not waited for here; wait_lint_worker still has to collect it.
  worker.child.kill();
  OSTREL_WARN(dust_log_target, "[dust] the detection worker made no progress for {} s; it was stopped",
              fmt::format("{:g}", static_cast<double>(limit.count()) / 1000.0));
}

}  // namespace ostrel::defects
