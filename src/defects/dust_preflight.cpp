/*
 * Runs the detection worker in its self-check mode and turns its exit code and error output into a
 * passed or unusable result with a short text. run_dust_preflight finds the program, has
 * run_self_test collect the output under a deadline, logs it, and picks the line that explains the
 * outcome. dust_preflight_thread does the same off the caller's thread and hands the result over a
 * channel.
 */
#include "defects/dust_preflight.h"

#include "base/child_process.h"
#include "base/log.h"
#include "base/text.h"
#include "defects/dust_worker.h"
#include "defects/lint_stream_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ostrel::defects {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view worker_prefix = "[linter-worker] ";

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// closing newline adds no empty line, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct SelfTest {
  std::optional<int> status;  // none: stopped for taking too long
  std::string output;
};

// Runs the check, reading its standard error while it runs (a full pipe
// would otherwise hold it up) and keeping the last 64 KiB.
Result<SelfTest> run_self_test(const std::filesystem::path& program, const DustPreflightLimits& limits) {
  ChildCommand command;
  command.argv = lint_check_argv(program);
  command.err = ChildStream::pipe;
  ChildProcess child = OSTREL_TRY(spawn_child(command));
  // One deadline covers both the reading and the wait for the exit.
  const auto deadline = Clock::now() + limits.self_test;
  SelfTest run;
  char buf[8192];
  UniqueFd err = std::move(child.err);
  while (err.valid()) {
    // Rounded up, so that a last fraction of a millisecond still counts as 1 and the loop stops
    // only once the deadline has passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{err.get(), POLLIN, 0};
    // The cap keeps the cast to int in range; a poll that ends at the cap merely goes round and
    // measures the time left again.
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = ::read(err.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file or a read error. The invalid descriptor also tells the wait below that the
      // reading ended before the deadline.
      err.reset();
      break;
    }
    run.output.append(buf, static_cast<size_t>(n));
    // Trimmed only past twice the limit, so that the costly move of the kept bytes does not happen
    // on every read; the exact cut follows the loop.
    if (run.output.size() > 2 * preflight_output_max_bytes) {
      run.output.erase(0, run.output.size() - preflight_output_max_bytes);
    }
  }
  if (run.output.size() > preflight_output_max_bytes) {
    run.output.erase(0, run.output.size() - preflight_output_max_bytes);
  }
  // A descriptor still open means that time ran out or poll failed, so the child gets no more
  // time. Otherwise it has the rest of the deadline to exit.
  auto status = OSTREL_TRY(child.wait_until(err.valid() ? Clock::now() : deadline));
  if (!status) {
    // The wait after the kill reaps the child. The run goes back with no status but with the
    // output read so far.
    child.kill();
    (void)OSTREL_TRY(child.wait());
    return run;
  }
  run.status = *status;
  return run;
}

}  // namespace

// Takes the first line that holds the needle and strips the prefix however often it is repeated.
// The result is a copy, so it may outlive `text`.
std::optional<std::string> find_worker_line(std::string_view text, std::string_view needle) {
  for (std::string_view line : split_lines(text)) {
    if (line.find(needle) == std::string_view::npos) continue;
    while (line.starts_with(worker_prefix)) line.remove_prefix(worker_prefix.size());
    return std::string(trim_blanks(line));
  }
  return std::nullopt;
}

DustPreflightResult run_dust_preflight(const DustPreflightLimits& limits) {
  using Kind = DustPreflightResult::Kind;
  auto program = lint_worker_program();
  if (!program) return {Kind::unusable, fmt::format("cannot locate the ostrel executable: {}", program.error())};
  const auto t0 = Clock::now();
  OSTREL_INFO(dust_log_target, "[dust] pre-flight: {} {} --check", program->string(), lint_worker_mode);
  auto run = run_self_test(*program, limits);
  if (!run) return {Kind::unusable, fmt::format("the detection worker could not be started: {}", run.error())};
  // The trimming cuts at a byte and may split a character, hence the conversion. The string is
  // kept in a variable because the line views below point into it.
  const std::string text = utf8_lossy(run->output);
  for (std::string_view line : split_lines(text)) OSTREL_INFO(dust_log_target, "    {}", line);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  // Must precede exit_code_of, which needs a status to read.
  if (!run->status) {
    std::string reason = "the detection worker did not finish its self-test in time";
    OSTREL_WARN(dust_log_target, "[dust] pre-flight failed ({} ms): {}", ms, reason);
    return {Kind::unusable, reason};
  }
  const std::optional<int> code = exit_code_of(*run->status);
  // The same code that the feed thread reports as unsupported. The general reason stands unless
  // the worker printed a marked line of its own.
  if (code == 3) {
    std::string reason = "the linter's runtime is unusable on this computer";
    if (auto line = find_worker_line(text, "✗")) {
      std::string_view r = *line;
      while (r.starts_with("✗ ")) r.remove_prefix(std::string_view("✗ ").size());
      reason = std::string(r);
    }
    OSTREL_WARN(dust_log_target, "[dust] pre-flight: linter UNSUPPORTED on this machine ({} ms): {}", ms, reason);
    return {Kind::unusable, reason};
  }
  if (code == 0) {
    std::string passed = find_worker_line(text, "check: ok").value_or("ok");
    OSTREL_INFO(dust_log_target, "[dust] pre-flight passed in {} ms: {}", ms, passed);
    return {Kind::passed, passed};
  }
  const std::vector<std::string_view> lines = split_lines(text);
  std::string tail;
  // The last three lines at most: of five lines, those at index 2, 3 and 4 are joined with bars.
  const size_t from = lines.size() > 3 ? lines.size() - 3 : 0;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) tail += " | ";
    tail += lines[i];
  }
  std::string reason = fmt::format("the detection worker failed its self-test (exit {}): {}",
                                   code ? fmt::format("Some({})", *code) : std::string("None"), tail);
  OSTREL_WARN(dust_log_target, "[dust] pre-flight failed ({} ms): {}", ms, reason);
  return {Kind::unusable, reason};
}

// The result is sent before the repaint is asked for, so that the redraw can find it in the
// channel. `repaint` may be empty.
void dust_preflight_thread(chan::Sender<DustPreflightResult> tx, std::function<void()> repaint,
                           DustPreflightLimits limits) {
  (void)tx.send(run_dust_preflight(limits));  // a window already gone is no error
  if (repaint) repaint();
}

}  // namespace ostrel::defects
