// The stream reader and the one-shot run are not built yet: a worker asked
// for either is fully set up, then says so and ends with status 1, so that
// the host never mistakes it for a finished run.
#include "worker/mode_runs.h"

namespace ostrel::worker {

Result<void> run_lint_stream(const LinterConfig&, std::vector<LintModel>, std::optional<uint64_t>) {
  return fail("the stream run is not part of this build of ostrel yet");
}

Result<void> run_one_shot_heatmap(const std::filesystem::path&, const LinterConfig&, const std::string&,
                                  const std::filesystem::path&, const std::filesystem::path&,
                                  const std::optional<std::string>&) {
  return fail("the one-shot heat-map run is not part of this build of ostrel yet");
}

}  // namespace ostrel::worker
