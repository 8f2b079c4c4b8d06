// The OpenVINO back end over the stand-in library, in this process: how a
// batch is shared out over the requests, and what each failure returns.
#include "worker/openvino_backend.h"
#include "worker/openvino_runtime.h"

#include "support/scoped_env.h"
#include "worker_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace ostrel::worker {
namespace {

using ostrel::testing::fresh_test_folder;
using ostrel::testing::ScopedEnv;

// Patches are 3 x 4 x 4, so one patch fills one output row of 16 floats; the refusal test below
// expects that 16 in its error text.
constexpr size_t C = 3;
constexpr size_t P = 4;

// Patch i: its first value is i (the stand-in's mark), the others tell
// patch, channel and pixel apart.
float value_at(size_t patch, size_t channel, size_t pixel) {
  // The mark is a whole number, and the 0.5 added to the other values keeps them from equalling
  // one. Patch 2, channel 1, pixel 3 gives 2103.5, which a float holds exactly, so results can be
  // compared with ==.
  if (channel == 0 && pixel == 0) return static_cast<float>(patch);
  return static_cast<float>(1000 * patch + 100 * channel + pixel) + 0.5f;
}

// The patches point into data and the rows into output. Moving a Batch keeps those buffers in
// place, but a copy would still point at the original's, and resizing either vector breaks its
// views.
struct Batch {
  std::vector<float> data;
  std::vector<PatchView> patches;
  std::vector<float> output;
  OutputRows rows;
};

Batch make_batch(size_t n) {
  Batch b;
  b.data.resize(n * C * P * P);
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < C; ++c)
      for (size_t k = 0; k < P * P; ++k) b.data[(i * C + c) * P * P + k] = value_at(i, c, k);
  for (size_t i = 0; i < n; ++i) b.patches.push_back(contiguous_patch(b.data.data() + i * C * P * P, C, P, P));
  // No value_at result is negative, so -1 shows a row that was never written.
  b.output.assign(n * P * P, -1.0f);
  b.rows = {b.output.data(), n, P * P, static_cast<ptrdiff_t>(P * P), 1};
  return b;
}

// A log that does not exist gives no lines, which is how a test sees that no call was made.
std::vector<std::string> log_lines(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class InferencePool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load_openvino(ostrel::testing::fake_openvino_dir() + "/libopenvino_c.so").ok());
    folder_ = fresh_test_folder("models");
    log_ = folder_ / "calls.log";
    env_.set("FAKE_OV_LOG", log_.string());
    for (const char* knob : {"FAKE_OV_OPTIMAL", "FAKE_OV_FAIL_MARKS", "FAKE_OV_THROW_MARKS", "FAKE_OV_OUTPUT_ELEMS",
                             "FAKE_OV_FAIL_AFTER", "FAKE_OV_INFER"})
      env_.set(knob, std::nullopt);
  }

  std::unique_ptr<OpenVinoBackend> backend(const std::string& optimal, const std::string& model = "dust_test.xml") {
    env_.set("FAKE_OV_OPTIMAL", optimal);
    std::ofstream(folder_ / model) << "model";
    ::testing::internal::CaptureStderr();
    auto compiled = compile_openvino_model(folder_ / model, "CPU");
    streams_line_ = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(compiled.ok()) << compiled.error().chain();
    // Dropping the calls made while compiling lets the tests read the log as the record of what
    // they did themselves.
    std::filesystem::remove(log_);
    return compiled.ok() ? std::move(compiled).value() : nullptr;
  }

  // The marks of the patches each request ran, by request in creation order.
  std::vector<std::vector<int>> marks_by_request() const {
    // Integer keys keep r10 after r9. A request that ran nothing has no entry, so four requests
    // with three patches give three lists.
    std::map<int, std::vector<int>> by_id;
    const std::regex infer(R"(ov_infer_request_infer r([0-9]+) mark (-?[0-9]+))");
    for (const auto& line : log_lines(log_)) {
      std::smatch m;
      if (std::regex_match(line, m, infer)) by_id[std::stoi(m[1])].push_back(std::stoi(m[2]));
    }
    std::vector<std::vector<int>> out;
    for (auto& [id, marks] : by_id) {
      // Sorting discards the order inside a request; only which patches it ran is compared.
      std::sort(marks.begin(), marks.end());
      out.push_back(marks);
    }
    return out;
  }

  // Every tensor and shape made since the log began is freed.
  void expect_all_freed() const {
    // A multiset lets a name be handed out more than once: each creation then needs its own free,
    // and erasing by iterator removes just one copy.
    std::multiset<std::string> open;
    const std::regex made(R"(ov_(tensor_create|infer_request_get_output_tensor|shape_create) ([ts][0-9]+).*)");
    const std::regex freed(R"(ov_(tensor_free|shape_free) ([ts][0-9]+))");
    size_t made_count = 0;
    for (const auto& line : log_lines(log_)) {
      std::smatch m;
      if (std::regex_match(line, m, made)) {
        open.insert(m[2]);
        ++made_count;
      } else if (std::regex_match(line, m, freed)) {
        auto it = open.find(m[2]);
        EXPECT_NE(it, open.end()) << "freed twice or never made: " << line;
        if (it != open.end()) open.erase(it);
      }
    }
    // Without this an empty log would pass as everything freed.
    EXPECT_GT(made_count, 0u);
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(open.empty()) << *open.begin();
  }

  ScopedEnv env_;
  std::filesystem::path folder_;
  std::filesystem::path log_;
  std::string streams_line_;
};

TEST_F(InferencePool, RunsAreEqualConsecutiveShares) {
  struct Case {
    std::string requests;
    size_t patches;
    std::vector<std::vector<int>> runs;
  };
  // Eight patches over three requests split as 3, 3 and 2, with the shorter run last; requests
  // beyond the number of patches stay idle.
  const Case cases[] = {
      {"2", 8, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {"3", 8, {{0, 1, 2}, {3, 4, 5}, {6, 7}}},
      {"4", 3, {{0}, {1}, {2}}},
      {"1", 3, {{0, 1, 2}}},
  };
  for (const auto& c : cases) {
    auto b = backend(c.requests);
    ASSERT_NE(b, nullptr);
    Batch batch = make_batch(c.patches);
    ASSERT_TRUE(b->infer_batch(batch.patches, batch.rows).ok());
    EXPECT_EQ(marks_by_request(), c.runs) << c.requests << " x " << c.patches;
    // The dust model's map is the red channel of each patch.
    for (size_t i = 0; i < c.patches; ++i)
      for (size_t k = 0; k < P * P; ++k) ASSERT_EQ(batch.output[i * P * P + k], value_at(i, 0, k)) << i << " " << k;
    // The back end is still alive here, so the call itself must have freed its tensors and shapes.
    expect_all_freed();
  }
  EXPECT_EQ(patch_runs(2, 8), (std::vector<size_t>{4, 4}));
  EXPECT_EQ(patch_runs(3, 8), (std::vector<size_t>{3, 3, 2}));
  EXPECT_EQ(patch_runs(4, 3), (std::vector<size_t>{1, 1, 1}));
  // Zero requests are treated as one run of everything, while zero patches give no run at all, not
  // an empty one.
  EXPECT_EQ(patch_runs(0, 5), (std::vector<size_t>{5}));
  EXPECT_EQ(patch_runs(3, 0), (std::vector<size_t>{}));
}

TEST_F(InferencePool, ScratchModelGivesTheGreenChannel) {
  auto b = backend("2", "scratches_test.onnx");
  Batch batch = make_batch(3);
  ASSERT_TRUE(b->infer_batch(batch.patches, batch.rows).ok());
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < P * P; ++k) ASSERT_EQ(batch.output[i * P * P + k], value_at(i, 1, k));
}

TEST_F(InferencePool, RequestCountFollowsTheDevicesAnswer) {
  struct Case {
    std::string answer;
    size_t requests;
  };
  // Zero is raised to one request, a leading plus is accepted, and a failed query, a word or a
  // negative number falls back to two.
  for (const Case& c :
       {Case{"0", 1}, Case{"x", 2}, Case{"fail", 2}, Case{"+3", 3}, Case{"", 2}, Case{"2", 2}, Case{"-1", 2}}) {
    auto b = backend(c.answer);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->request_count(), c.requests) << c.answer;
    EXPECT_EQ(streams_line_, fmt::format("[OpenVINO] {} parallel streams\n", c.requests));
  }
}

TEST_F(InferencePool, FirstFailureInRunOrderWins) {
  struct Case {
    std::string fail_marks;
    std::string throw_marks;
    std::string error;
    std::vector<std::vector<int>> ran;
  };
  // With two requests the runs are 0 to 3 and 4 to 7. Marks 6 and 2 stop both runs, and the error
  // is that of 2, from the earlier run, whichever failed first in time. A failing patch still
  // appears in the log, hence {0, 1, 2}.
  const Case cases[] = {
      {"6,2", "", "GENERAL_ERROR: the stand-in fails on the patch marked 2", {{0, 1, 2}, {4, 5, 6}}},
      {"7", "", "GENERAL_ERROR: the stand-in fails on the patch marked 7", {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {"", "5", "OpenVINO worker thread panicked", {{0, 1, 2, 3}, {4, 5}}},
      {"1", "5", "GENERAL_ERROR: the stand-in fails on the patch marked 1", {{0, 1}, {4, 5}}},
  };
  for (const auto& c : cases) {
    auto b = backend("2");
    env_.set("FAKE_OV_FAIL_MARKS", c.fail_marks);
    env_.set("FAKE_OV_THROW_MARKS", c.throw_marks);
    Batch batch = make_batch(8);
    auto result = b->infer_batch(batch.patches, batch.rows);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), c.error);
    EXPECT_EQ(marks_by_request(), c.ran);
    if (c.throw_marks.empty()) expect_all_freed();
  }
}

TEST_F(InferencePool, PatchesAfterAFailureAreNotRunAndEverythingIsFreed) {
  auto b = backend("1");
  // Three patches succeed and the fourth call fails, so mark 3 is logged but row 3 stays
  // unwritten. A single request keeps this order fixed.
  env_.set("FAKE_OV_FAIL_AFTER", "3");
  Batch batch = make_batch(6);
  auto result = b->infer_batch(batch.patches, batch.rows);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().chain(), "GENERAL_ERROR: the stand-in fails after 3 patches");
  EXPECT_EQ(marks_by_request(), (std::vector<std::vector<int>>{{0, 1, 2, 3}}));
  // Rows 3 to 5 keep what they held; row 2 was written.
  for (size_t k = 3 * P * P; k < 6 * P * P; ++k) EXPECT_EQ(batch.output[k], -1.0f) << k;
  EXPECT_EQ(batch.output[2 * P * P], value_at(2, 0, 0));
  expect_all_freed();
}

TEST_F(InferencePool, ShapesThatDoNotFitAreRefused) {
  {
    auto b = backend("2");
    env_.set("FAKE_OV_OUTPUT_ELEMS", "10");
    Batch batch = make_batch(2);
    auto result = b->infer_batch(batch.patches, batch.rows);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), "OpenVINO output size 10 != expected 16");
    expect_all_freed();
  }
  {
    auto b = backend("2");
    // Left set, the wrong output size could fail this block for another reason than the stride.
    env_.set("FAKE_OV_OUTPUT_ELEMS", std::nullopt);
    Batch batch = make_batch(2);
    // Every other column of a wider patch: a strided view.
    std::vector<float> wide(C * P * 2 * P, 0.0f);
    // Element (c, r, k) lies at 32c + 8r + 2k, at most 94, inside the 96 floats of wide.
    batch.patches[0] = {wide.data(), {C, P, P}, {static_cast<ptrdiff_t>(2 * P * P), static_cast<ptrdiff_t>(2 * P), 2}};
    auto result = b->infer_batch(batch.patches, batch.rows);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), "patch tensor not contiguous");
    // Each request gets one patch, so refusing patch 0 does not stop the other request from
    // running patch 1.
    EXPECT_EQ(marks_by_request(), (std::vector<std::vector<int>>{{1}})) << "the strided patch is never run";
  }
  {
    auto b = backend("1");
    Batch batch = make_batch(2);
    // The buffer is not enlarged: at this stride row 1 would end at element 16 + 30 = 46 of 32.
    batch.rows.element_stride = 2;
    auto result = b->infer_batch(batch.patches, batch.rows);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), "output view not contiguous");
    expect_all_freed();
  }
}

TEST_F(InferencePool, ZeroPatchesMakeNoCall) {
  auto b = backend("2");
  Batch batch = make_batch(0);
  EXPECT_TRUE(b->infer_batch(batch.patches, batch.rows).ok());
  EXPECT_TRUE(log_lines(log_).empty());
  // An empty chunk succeeds even though the second argument is null.
  EXPECT_TRUE(infer_patch_chunk(openvino(), nullptr, {}, batch.rows).ok());
}

TEST_F(InferencePool, BackEndIsReleasedInReverseOrderOfCreation) {
  auto b = backend("2");
  b.reset();
  const std::vector<std::string> lines = log_lines(log_);
  // Two requests, the compiled model and the core each log one free.
  ASSERT_EQ(lines.size(), 4u);
  const std::regex request(R"(ov_infer_request_free r([0-9]+))");
  // The matches keep iterators into the strings of lines, which must outlive them.
  std::smatch first;
  std::smatch second;
  ASSERT_TRUE(std::regex_match(lines[0], first, request));
  ASSERT_TRUE(std::regex_match(lines[1], second, request));
  // Request numbers grow with creation, so the newer one must be freed first.
  EXPECT_GT(std::stoi(first[1]), std::stoi(second[1]));
  EXPECT_EQ(lines[2], "ov_compiled_model_free");
  EXPECT_EQ(lines[3].rfind("ov_core_free c", 0), 0u);
}

}  // namespace
}  // namespace ostrel::worker
