// The heat-map files a stream run leaves in the roll folder, and
// "heatmap.json" beside them. Each is written whole through the durable
// writer (a temporary file, synced, renamed), so an interrupted run leaves
// the earlier file as it was.
#pragma once

#include "base/result.h"
#include "worker/lint_stream_state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::worker {

struct ModelCount {
  std::string name;
  uint64_t above_128 = 0;
};

// The cell size the files were written with, and each model's count.
struct WrittenHeatmaps {
  uint64_t map_width = 0;
  uint64_t map_height = 0;
  std::vector<ModelCount> counts;
};

// The whole map of every model: W the longest accumulated map, the same W
// for all; cells are the largest byte of their 2x2 block. Counts the
// full-resolution bytes above 128.
Result<WrittenHeatmaps> write_full_heatmaps(const LintStreamState& state);

// Rewrites the cells of the intervals inferred in this run over each
// model's existing file (taken only when its length is exactly what its
// header says and its heights match), for a scan `patch_width` wide. Counts
// the cells above 128. The width is at most a scan's (the stream checks it).
Result<WrittenHeatmaps> write_patched_heatmaps(const LintStreamState& state, uint64_t patch_width);

// FNV-1a, 64 bits, continued from `hash`.
uint64_t fnv1a_64(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull);

// The model build's name: FNV-1a over the built-in dust then scratch ONNX
// models, as 16 lower-case hexadecimal digits.
std::string model_version_text(std::string_view dust_onnx, std::string_view scratches_onnx);

// The text of "heatmap.json".
std::string heatmap_json_text(std::string_view model_version, const WrittenHeatmaps& written,
                              const LinterConfig& config, uint64_t created_utc);

// Writes "heatmap.json" beside the first model's map (nothing without models).
Result<void> write_heatmap_json(const LintStreamState& state, const WrittenHeatmaps& written);

}  // namespace ostrel::worker
