/*
 * Checks how command words become options and then a single run mode, without starting the worker.
 * Words go through parse_lint_worker_args, which gives options, a help request or an error;
 * parsed() unwraps the options where parsing should succeed. resolve_lint_worker_mode then picks
 * the mode, and complaints about absent paths come from that second step. Both steps are compared
 * by exact values and messages.
 */
#include "worker/worker_options.h"

#include <gtest/gtest.h>

namespace ostrel::worker {
namespace {

// A failed parse is recorded as a test failure and gives default options, so the caller can go on.
// A help request also gives defaults, but without a failure.
LintWorkerOptions parsed(const std::vector<std::string>& words) {
  auto r = parse_lint_worker_args(words);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  if (!r.ok() || !std::holds_alternative<LintWorkerOptions>(r.value())) return {};
  return std::get<LintWorkerOptions>(r.value());
}

TEST(WorkerOptions, PatchWidthReadsDecimalsAndClearsOnAnythingElse) {
  struct Case {
    std::vector<std::string> words;
    std::optional<uint64_t> patch;
  };
  // The refused values mostly follow a good 640, which shows that a bad or absent value clears the
  // earlier width and does not keep it. The largest 64-bit number is taken; one more overflows and
  // counts as no width.
  const Case cases[] = {
      {{"--patch", "640"}, 640},
      {{"--patch", "+640"}, 640},
      {{"--patch", "640", "--patch", "abc"}, std::nullopt},
      {{"--patch", "640", "--patch", "-1"}, std::nullopt},
      {{"--patch", "640", "--patch", "+"}, std::nullopt},
      {{"--patch", "640", "--patch", ""}, std::nullopt},
      {{"--patch", "18446744073709551615"}, 18446744073709551615ull},
      {{"--patch", "18446744073709551616"}, std::nullopt},
      {{"--patch", "640", "--patch"}, std::nullopt},
      {{"--patch", "1", "--patch", "2"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.words).patch_width, c.patch) << c.words.back();
}

TEST(WorkerOptions, ModelListsSplitTrimAndAccumulate) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> models;
  };
  // A list with nothing between its commas falls back to dust. Repeated names are kept, in the
  // order given.
  const Case cases[] = {
      {{"--model", ",,"}, {"dust"}},
      {{"--model", "dust", "--model", "scratches,dust"}, {"dust", "scratches", "dust"}},
      {{"-m", " dust , scratches "}, {"dust", "scratches"}},
      {{"-m", "my_model-2"}, {"my_model-2"}},
      {{}, {"dust"}},
  };
  for (const auto& c : cases) {
    LintWorkerOptions options = parsed(c.words);
    // These words choose no mode by themselves, so resolving would fail on the absent input.
    // Setting check avoids that.
    options.check = true;
    ASSERT_TRUE(resolve_lint_worker_mode(options).ok());
    EXPECT_EQ(options.models, c.models);
  }
}

TEST(WorkerOptions, ErrorsNameTheWord) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // "--input" swallows "-o" as its value, which leaves x.png as a loose word. Exactly 200
  // characters are shown whole; the ellipsis appears just for longer words.
  const Case cases[] = {
      {{""}, "unknown argument: "},
      {{"--input", "-o", "x.png"}, "unknown argument: x.png"},
      {{"--check", "--model"}, "--model needs a value"},
      {{"--model", "Dust"}, "unknown argument: Dust"},
      {{"--model", "dust,../x"}, "unknown argument: ../x"},
      {{"--model", "du st"}, "unknown argument: du st"},
      {{"--input=x"}, "unknown argument: --input=x"},
      {{"-io"}, "unknown argument: -io"},
      {{"bogus", "--help"}, "unknown argument: bogus"},
      // A long word is cut to its first 200 characters.
      {{std::string(100000, 'w')}, "unknown argument: " + std::string(200, 'w') + "…"},
      {{"--model", std::string(300, 'W')}, "unknown argument: " + std::string(200, 'W') + "…"},
      {{std::string(200, 'x')}, "unknown argument: " + std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    auto r = parse_lint_worker_args(c.words);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(WorkerOptions, ValuesTakeTheNextWordWhateverItIs) {
  // "-o" and "--stream" are consumed as values here, so stream stays false. The later "-i"
  // replaces the first input.
  const LintWorkerOptions options = parsed({"--input", "-o", "--out-dir", "--stream", "-o", "a.png", "-i", "b.png"});
  EXPECT_EQ(options.input, std::filesystem::path("b.png"));
  EXPECT_EQ(options.out_dir, std::filesystem::path("--stream"));
  EXPECT_EQ(options.output, std::filesystem::path("a.png"));
  EXPECT_FALSE(options.stream);
  // A closing "--input" with no word after it clears the path set before it.
  EXPECT_EQ(parsed({"--input", "a", "--input"}).input, std::nullopt);
}

TEST(WorkerOptions, HelpStopsParsingAfterValidWords) {
  // "bogus" comes after "--help" and is not looked at; placed before it, the same word is an
  // error.
  auto r = parse_lint_worker_args({"--check", "--help", "bogus"});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(r.value()));
  EXPECT_EQ(lint_worker_usage.size(), 284u);
}

TEST(WorkerOptions, ModesResolveInTheirOrder) {
  struct Case {
    std::vector<std::string> words;
    size_t mode;  // index in LintWorkerMode, or npos for an error
    const char* error;
  };
  constexpr size_t error = std::string::npos;
  // Probe wins over check, check over stream, and stream over the one-shot mode. An "--input"
  // without a value is reported the same way as none at all.
  const Case cases[] = {
      {{"--probe", "--check", "--stream"}, 3, ""},
      {{"--check", "--stream"}, 2, ""},
      {{"--stream", "-d", "out"}, 1, ""},
      {{"--stream"}, error, "--stream needs --out-dir <scan-dir>"},
      {{}, error, "missing --input <image>"},
      {{"--input"}, error, "missing --input <image>"},
      {{"-i", "a.png"}, error, "missing --output <heatmap.png>"},
      {{"-i", "a.png", "-o", "b.png", "-m", "scratches,dust"}, 0, ""},
  };
  for (const auto& c : cases) {
    LintWorkerOptions options = parsed(c.words);
    auto mode = resolve_lint_worker_mode(options);
    if (c.mode == error) {
      ASSERT_FALSE(mode.ok()) << c.error;
      EXPECT_EQ(mode.error().message, c.error);
      // The result holds no mode in this branch, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(mode.ok()) << mode.error().message;
    EXPECT_EQ(mode.value().index(), c.mode);
    if (const auto* one_shot = std::get_if<OneShotMode>(&mode.value())) {
      // The one-shot mode runs a single model and takes the first of the list, here scratches and
      // not dust.
      EXPECT_EQ(one_shot->model, "scratches");
    }
  }
}

}  // namespace
}  // namespace ostrel::worker
