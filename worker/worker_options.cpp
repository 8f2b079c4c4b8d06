/*
 * Reads the command line in two steps. parse_lint_worker_args collects the words into options
 * without checking that they fit together; resolve_lint_worker_mode then fills in the default
 * model, picks one mode and reports what that mode lacks. half_res and patch_width are not copied
 * into a mode, so they must be read from the options.
 */
#include "worker/worker_options.h"

#include "base/text_cut.h"
#include "worker/worker_text.h"

namespace ostrel::worker {
const std::string_view lint_worker_usage =
    "linter-worker (one-shot):  --input <image> --output <heatmap.png> [--model dust|scratches] [--full-res]\n"
    "linter-worker (streaming): --stream --out-dir <scan-dir> [--model dust,scratches] [--full-res]\n"
    "linter-worker (pre-flight): --check\n"
    "linter-worker (macOS CoreML diagnostic): --probe\n";

std::optional<uint64_t> parse_patch_width(std::string_view word) { return unsigned_decimal(word, true); }

bool is_model_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Explicit ranges keep the test independent of the locale and shut out dots and slashes:
    // "dust_2" passes, "Dust" and "../dust" do not.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// An unknown word is echoed to say which one it was, but a word of any
// length may come in: its first characters tell it well enough.
constexpr size_t echoed_argument_chars = 200;

Error unknown_argument(std::string_view word) {
  return Error(fmt::format("unknown argument: {}", first_chars(word, echoed_argument_chars)));
}

}  // namespace

Result<ParsedWorkerArgs> parse_lint_worker_args(const std::vector<std::string>& words) {
  LintWorkerOptions options;
  // An option with a value takes the next word whatever it is; with no next
  // word the value becomes none and parsing ends.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const bool has_next = i + 1 < words.size();
    // Advancing i here makes the loop skip the value. "--input --stream" therefore takes
    // "--stream" as a path, and "-i a -i" ends with no input, which surfaces later as a missing
    // one.
    auto take_path = [&](std::optional<std::filesystem::path>& into) {
      if (has_next) {
        into = std::filesystem::path(words[++i]);
      } else {
        into.reset();
      }
    };
    if (word == "-i" || word == "--input") {
      take_path(options.input);
    } else if (word == "-o" || word == "--output") {
      take_path(options.output);
    } else if (word == "-d" || word == "--out-dir") {
      take_path(options.out_dir);
    } else if (word == "-m" || word == "--model") {
      if (!has_next) return fail("--model needs a value");
      std::string_view rest = words[++i];
      // Blank pieces are skipped, so "dust,,scratches" gives two models and "," gives none. Names
      // are appended, so a repeated --model adds to the list, and duplicates stay.
      while (true) {
        const size_t comma = rest.find(',');
        const std::string_view piece = trim_blanks(rest.substr(0, comma));
        if (!piece.empty()) {
          if (!is_model_name(piece)) return fail(unknown_argument(piece));
          options.models.emplace_back(piece);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (word == "--full-res") {
      options.half_res = false;
    } else if (word == "--stream") {
      options.stream = true;
    } else if (word == "--check") {
      options.check = true;
    } else if (word == "--probe") {
      options.probe = true;
    } else if (word == "--patch") {
      // A value that does not parse is no error: it leaves the width unset, even if an earlier
      // --patch had set it.
      options.patch_width = has_next ? parse_patch_width(words[++i]) : std::nullopt;
    } else if (word == "-h" || word == "--help") {
      return ParsedWorkerArgs(HelpRequest{});
    } else {
      return fail(unknown_argument(word));
    }
  }
  return ParsedWorkerArgs(std::move(options));
}

Result<LintWorkerMode> resolve_lint_worker_mode(LintWorkerOptions& options) {
  // Must come first: the one-shot mode takes front(), which needs a non-empty list.
  if (options.models.empty()) options.models.emplace_back("dust");
  // The order settles conflicts: "--stream --check" runs the check and never asks for an out-dir.
  if (options.probe) return LintWorkerMode(ProbeMode{});
  if (options.check) return LintWorkerMode(CheckMode{});
  if (options.stream) {
    if (!options.out_dir) return fail("--stream needs --out-dir <scan-dir>");
    return LintWorkerMode(StreamMode{*options.out_dir, options.models});
  }
  if (!options.input) return fail("missing --input <image>");
  if (!options.output) return fail("missing --output <heatmap.png>");
  // Only the first model is used here; "dust,scratches" runs dust.
  return LintWorkerMode(OneShotMode{options.models.front(), *options.input, *options.output});
}

}  // namespace ostrel::worker
