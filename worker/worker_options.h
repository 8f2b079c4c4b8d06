// The worker's command line (the words after "__lint-worker") and the mode
// it resolves to.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::worker {

struct LintWorkerOptions {
  std::optional<std::filesystem::path> input;
  std::optional<std::filesystem::path> output;
  std::optional<std::filesystem::path> out_dir;
  std::vector<std::string> models;
  bool half_res = true;
  bool stream = false;
  bool check = false;
  bool probe = false;
  std::optional<uint64_t> patch_width;
};

struct OneShotMode {
  std::string model;
  std::filesystem::path input;
  std::filesystem::path output;
};
struct StreamMode {
  std::filesystem::path out_dir;
  std::vector<std::string> models;
};
struct CheckMode {};
struct ProbeMode {};
using LintWorkerMode = std::variant<OneShotMode, StreamMode, CheckMode, ProbeMode>;

// The four usage lines, each ended by a line feed.
extern const std::string_view lint_worker_usage;

// What the words ask for: the usage text, or a run with its options.
struct HelpRequest {};
using ParsedWorkerArgs = std::variant<HelpRequest, LintWorkerOptions>;

// Left to right, stopping at the first error ("unknown argument: {}",
// "--model needs a value") or at "-h"/"--help". An empty model list stays
// empty here; resolve_lint_worker_mode puts "dust" in it.
Result<ParsedWorkerArgs> parse_lint_worker_args(const std::vector<std::string>& words);

// "--patch": an unsigned decimal with one optional leading "+", at most
// 64 bits; anything else is none.
std::optional<uint64_t> parse_patch_width(std::string_view word);

// Model names become file names and JSON text: lower-case letters, digits,
// "_" and "-" only.
bool is_model_name(std::string_view name);

// Fills an empty model list with "dust", then picks the mode: probe, check,
// stream (needs an out-dir), else one-shot (needs input, then output).
Result<LintWorkerMode> resolve_lint_worker_mode(LintWorkerOptions& options);

}  // namespace ostrel::worker
