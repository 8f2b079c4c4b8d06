/*
 * Runs the worker from its command line to its exit status. lint_worker_main parses the words,
 * reports the computer, locates OpenVINO, writes the embedded models to a temporary folder and
 * then branches to the check, the stream or a single heat map. Errors travel back as Result
 * values. run_lint_worker prints the unsupported kind and lint_worker_exit_status prints the
 * others, so the status is to be taken from the result of run_lint_worker.
 */
#include "worker/lint_worker.h"

#include "base/file_io.h"
#include "worker/embedded_models.h"
#include "worker/lint_models.h"
#include "worker/linter_config.h"
#include "worker/machine_report.h"
#include "worker/mode_runs.h"
#include "worker/model_loading.h"
#include "worker/openvino_locate.h"
#include "worker/worker_errors.h"
#include "worker/worker_options.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <chrono>
#include <type_traits>

namespace ostrel::worker {
namespace {

using Clock = std::chrono::steady_clock;

double lint_ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report_machine() {
  write_worker_line(fmt::format("[linter-worker] {}", banner_text()));
  write_worker_line(fmt::format("[linter-worker] {}", cpus_text(count_cpus())));
  if (const std::string memory = memory_text_of_this_computer(); !memory.empty())
    write_worker_line(fmt::format("[linter-worker] {}", memory));
  if (const auto exe = executable_path()) write_worker_line(fmt::format("[linter-worker] exe {}", *exe));
}

Result<void> run_check(const std::optional<std::string>& device, TempModelsDir& models, Clock::time_point start) {
  // The host's pre-flight: both models, whatever "--model" said.
  for (const char* name : {"dust", "scratches"}) {
    auto backend = OSTREL_TRY(load_lint_model(models.path(), name, device));
    // Released before the next model loads, so the check does not hold both back ends in memory at
    // once.
    backend.reset();
  }
  models.remove();
  write_worker_line(
      fmt::format("[linter-worker] check: ok ({:.0f} ms) {}", lint_ms_since(start), process_memory_summary()));
  return {};
}

Result<void> run_stream(const StreamMode& mode, const LinterConfig& config, const std::optional<uint64_t>& patch_width,
                        const std::optional<std::string>& device, TempModelsDir& models, Clock::time_point start) {
  std::error_code ec;
  // Done before the models load, so an unusable output folder fails early. A folder that already
  // exists is no error.
  std::filesystem::create_directories(mode.out_dir, ec);
  if (ec)
    return fail(error_with_formatted_context(ec.value(), fmt::format("creating out-dir {}", mode.out_dir.string())));
  std::vector<LintModel> loaded;
  for (const std::string& name : mode.models) {
    write_worker_line(fmt::format("[linter-worker] loading {} model", name));
    auto backend = OSTREL_TRY(load_lint_model(models.path(), name, device));
    // The map's path is fixed here from the model's name: "dust" gives heatmap_dust.raw in the
    // output folder.
    loaded.push_back({name, std::move(backend), mode.out_dir / fmt::format("heatmap_{}.raw", name)});
  }
  // Every model is compiled: nothing reads the files again, and a worker
  // killed from here on leaves nothing behind in the temporary folder.
  models.remove();
  write_worker_line(fmt::format("[linter-worker] ready for stream after {:.0f} ms {}", lint_ms_since(start),
                                process_memory_summary()));
  // An error returns from here, so the "finished" line stands only for a stream that ended well.
  OSTREL_TRY(run_lint_stream(config, std::move(loaded), patch_width));
  write_worker_line(fmt::format("[linter-worker] finished after {:.1f} s {}", lint_ms_since(start) / 1000.0,
                                process_memory_summary()));
  return {};
}

}  // namespace

Result<void> lint_worker_main(const std::vector<std::string>& words) {
  const Clock::time_point start = Clock::now();
  auto parsed = OSTREL_TRY(parse_lint_worker_args(words));
  if (std::holds_alternative<HelpRequest>(parsed)) {
    // Descriptor 2 is standard error. Asking for help counts as success, so the exit status is 0.
    write_all(2, lint_worker_usage);
    return {};
  }
  LintWorkerOptions options = std::get<LintWorkerOptions>(std::move(parsed));
  // Resolved before any set-up, so a command line that names no valid mode fails without writing
  // the models out.
  const LintWorkerMode mode = OSTREL_TRY(resolve_lint_worker_mode(options));

  report_machine();
  OSTREL_TRY(locate_openvino_runtime());
  const std::optional<LintModelBytes> bytes = embedded_lint_models();
  // This is the unsupported kind of error, which ends in exit status 3 rather than 1.
  if (!bytes) return fail(lint_unsupported_from_text("the dust and scratch models are not part of this build"));
  // Removed when this function returns, on success and on error alike.
  TempModelsDir models = OSTREL_TRY(write_lint_models(*bytes));
  const std::optional<std::string> device = choose_openvino_device();
  const LinterConfig config = worker_linter_config(options.half_res);
  write_worker_line(fmt::format("[linter-worker] config: {}", linter_config_text(config)));

  // Reached only after the runtime was located and the models written, so a failure in either
  // comes back before this answer.
  if (std::holds_alternative<ProbeMode>(mode)) {
    write_worker_line("[probe] the CoreML probe only applies to macOS");
    return {};
  }
  if (std::holds_alternative<CheckMode>(mode)) return run_check(device, models, start);
  if (const auto* stream = std::get_if<StreamMode>(&mode))
    return run_stream(*stream, config, options.patch_width, device, models, start);
  // The one mode left. A mode added to LintWorkerMode needs its own branch above, since std::get
  // throws on any other alternative.
  const auto& one_shot = std::get<OneShotMode>(mode);
  return run_one_shot_heatmap(models.path(), config, one_shot.model, one_shot.input, one_shot.output, device);
}

Result<void> run_lint_worker(const std::vector<std::string>& words) {
  Result<void> result = lint_worker_main(words);
  if (!result.ok() && is_lint_unsupported(result.error()))
    write_worker_line(fmt::format("[linter-worker] ✗ {}", result.error().message));
  return result;
}

int lint_worker_exit_status(const Result<void>& result) {
  if (result.ok()) return 0;
  // Writes nothing, because run_lint_worker has already printed the reason; a line here would
  // repeat it.
  if (is_lint_unsupported(result.error())) return 3;
  write_worker_line(fmt::format("[linter-worker] {:#}", result.error()));
  return 1;
}

}  // namespace ostrel::worker
