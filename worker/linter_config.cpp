/*
 * Builds the worker's configuration from the one value the command line sets, and renders a
 * configuration as text for the log.
 */
#include "worker/linter_config.h"

#include "base/text.h"

#include <fmt/format.h>

namespace ostrel::worker {

LinterConfig worker_linter_config(bool half_res) {
  LinterConfig config;
  // The remaining fields keep the defaults declared in LinterConfig, so changing a default there
  // changes the worker.
  config.half_res = half_res;
  return config;
}

std::string batch_sizing_text(const BatchSizing& batch) {
  if (const auto* fixed = std::get_if<FixedBatch>(&batch)) return fmt::format("Fixed({})", fixed->count);
  const auto& automatic = std::get<AutoBatch>(batch);
  return fmt::format("Auto({}, {})", disp(automatic.available_ram_gb), disp(automatic.ort_overhead_factor));
}

std::string linter_config_text(const LinterConfig& config) {
  return fmt::format("patch={} overlap={} half_res={} batch={}", config.patch_size, disp(config.overlap_ratio),
                     config.half_res ? "true" : "false", batch_sizing_text(config.batch));
}

}  // namespace ostrel::worker
