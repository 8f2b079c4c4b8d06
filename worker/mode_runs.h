// The two runs that carry a worker's real work, started once the worker is
// set up: the stream of a roll's columns, and one picture.
#pragma once

#include "base/result.h"
#include "worker/lint_backend.h"
#include "worker/linter_config.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::worker {

// One model of a stream run and the heat-map file it fills.
struct LintModel {
  std::string name;
  std::unique_ptr<LintBackend> backend;
  std::filesystem::path heatmap_path;
};

// Reads the host's stream from standard input and writes the heat maps.
Result<void> run_lint_stream(const LinterConfig& config, std::vector<LintModel> models,
                             std::optional<uint64_t> patch_width);

// Turns one picture into a heat-map PNG with one model.
Result<void> run_one_shot_heatmap(const std::filesystem::path& models_dir, const LinterConfig& config,
                                  const std::string& model, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const std::optional<std::string>& device);

}  // namespace ostrel::worker
