// The stream run: the host's records read from a descriptor (standard input
// in the worker), each message handled whole before the next is read, and
// the heat maps written once the stream ends.
#pragma once

#include "base/result.h"
#include "worker/linter_config.h"
#include "worker/mode_runs.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::worker {

// The tallest column a stream may carry: four times the scanner's line of
// 3,840 pixels. A header that claims more is refused before anything is
// reserved for it.
inline constexpr uint32_t lint_stream_max_height = 16'384;
// The most intervals one frame message may name.
inline constexpr uint32_t lint_stream_max_intervals = 65'536;

// Reads the stream from `fd` to its end and writes the maps. A stream error
// after at least one inferred interval still writes what was inferred, then
// returns the error.
Result<void> read_lint_stream(int fd, const LinterConfig& config, std::vector<LintModel> models,
                              std::optional<uint64_t> patch_width);

}  // namespace ostrel::worker
