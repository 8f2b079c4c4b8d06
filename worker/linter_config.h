// The worker's inference configuration, filled once at start.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ostrel::worker {

// Patches per back-end call: a fixed count, or derived from the memory at
// hand (the forward pass works the count out).
struct FixedBatch {
  uint64_t count = 8;
};
struct AutoBatch {
  double available_ram_gb = 0;
  double ort_overhead_factor = 0;
};
using BatchSizing = std::variant<FixedBatch, AutoBatch>;

// The shape of the weights a patch's map is blended with, stored as one byte.
enum class BlendWindow : uint8_t { Gaussian = 0, Exponential = 1, Triangular = 2, Uniform = 3 };

struct LinterConfig {
  BatchSizing batch = FixedBatch{8};
  uint64_t patch_size = 512;
  float overlap_ratio = 0.1f;
  float sigma_ratio = 1.0f / 3.0f;
  float gaussian_cutoff = 2.0f;
  bool half_res = true;
  BlendWindow blend_window = BlendWindow::Exponential;
};

// The worker's values, half resolution as the command line says.
LinterConfig worker_linter_config(bool half_res);

// "Fixed(8)", "Auto(8, 3)"
std::string batch_sizing_text(const BatchSizing& batch);

// "patch=512 overlap=0.1 half_res=true batch=Fixed(8)"
std::string linter_config_text(const LinterConfig& config);

}  // namespace ostrel::worker
