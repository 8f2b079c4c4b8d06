// The declared slots of ONNX Runtime, each used the way the detector uses
// it, against the library that the build puts beside the program.
#include "defects/onnx_runtime.h"
#include "support/tiny_orientation_models.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::defects::ort {
namespace {

namespace fs = std::filesystem;

// Exercises ONNX Runtime through a table of function pointers: first how the library is found and
// opened, then statuses, environments, sessions and a full run of a small model. The tests reach
// the table through api(), which fetches it from runtime(), and pass the statuses of calls that
// should succeed to expect_ok. That helper records a failure but lets the test go on, so the tests
// check important output pointers for null themselves. Objects made through the table are plain
// handles, released by hand with the matching Release call.
const Api& api() {
  auto rt = runtime();
  EXPECT_TRUE(rt.ok()) << rt.error().message;
  return *rt.value()->api;
}

// Fails the test with the status's message when it is not a success.
void expect_ok(const Api& a, Status* status, const char* what) {
  // An empty message stands for success, so comparing with "" both detects a failure and prints
  // its text.
  const std::string message = take_status_message(a, status);
  EXPECT_EQ(message, "") << what;
}

TEST(OnnxRuntime, OpensVersionOneThirtyBesideTheProgram) {
  auto rt = runtime();
  ASSERT_TRUE(rt.ok()) << rt.error().message;
  // The trailing dot keeps the match to this minor version: "1.30.2" passes, while "1.3.0" and
  // "1.300.0" do not.
  EXPECT_TRUE(rt.value()->version.starts_with("1.30.")) << rt.value()->version;
  // On Linux this link names the running binary, so the expected path does not depend on the
  // working directory.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(rt.value()->path, exe.parent_path() / "libonnxruntime.so.1");
}

TEST(OnnxRuntime, LooksBesideTheProgramThenInLibOstrel) {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
  // Vector equality also checks the order, which is the search order. For a program in /a/bin the
  // list is /a/bin, then /a/lib/ostrel.
  const std::vector<fs::path> expected = {folder, (folder.parent_path() / "lib" / "ostrel")};
  EXPECT_EQ(library_folders(), expected);
}

TEST(OnnxRuntime, MissingLibraryIsNamed) {
  const fs::path empty = fs::path(OSTREL_TEST_OUT) / "onnx_runtime_missing";
  // Clears what an earlier run may have left, so that the search meets folders that exist but hold
  // no library.
  fs::remove_all(empty);
  fs::create_directories(empty / "lib" / "ostrel");
  const std::vector<fs::path> folders = {empty, empty / "lib" / "ostrel"};
  auto opened = open_runtime(folders);
  ASSERT_FALSE(opened.ok());
  // The text describes the installed layout and stays the same whichever folders were passed in.
  EXPECT_EQ(opened.error().message,
            "ORT init: libonnxruntime.so.1 was not found beside the program or in ../lib/ostrel");
}

TEST(OnnxRuntime, FindsTheLibraryInTheSecondFolder) {
  const fs::path root = fs::path(OSTREL_TEST_OUT) / "onnx_runtime_lib_ostrel";
  // create_symlink throws when the link already exists, so a second run needs the tree removed
  // first.
  fs::remove_all(root);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib" / "ostrel");
  const fs::path real = fs::read_symlink("/proc/self/exe").parent_path() / "libonnxruntime.so.1";
  // A link to the real library is enough to open it; bin stays empty, which forces the search on
  // to the second folder.
  fs::create_symlink(real, root / "lib" / "ostrel" / "libonnxruntime.so.1");
  const std::vector<fs::path> folders = {root / "bin", root / "lib" / "ostrel"};
  auto opened = open_runtime(folders);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // The reported path is where the library was found, not the target that the link resolves to.
  EXPECT_EQ(opened.value().path, root / "lib" / "ostrel" / "libonnxruntime.so.1");
}

// Slots 0, 1, 2 and 93.
TEST(OnnxRuntime, StatusRoundTrip) {
  const Api& a = api();
  Status* status = a.CreateStatus(6, "a status made by the test");
  ASSERT_NE(status, nullptr);
  // The code and the message text are read before ReleaseStatus, because the text belongs to the
  // status.
  EXPECT_EQ(a.GetErrorCode(status), 6);
  EXPECT_STREQ(a.GetErrorMessage(status), "a status made by the test");
  a.ReleaseStatus(status);
}

// Slots 3 and 92, beside the process's own environment.
TEST(OnnxRuntime, EnvironmentCreatedAndReleased) {
  const Api& a = api();
  // The shared environment must exist before the second one is made, so that the release below
  // happens while both are held.
  ASSERT_TRUE(shared_env().ok());
  Env* env = nullptr;
  expect_ok(a, a.CreateEnv(logging_level_warning, "ostrel-test", &env), "CreateEnv");
  ASSERT_NE(env, nullptr);
  a.ReleaseEnv(env);
  // The shared one still serves.
  SessionOptions* options = nullptr;
  expect_ok(a, a.CreateSessionOptions(&options), "CreateSessionOptions");
  const std::span<const uint8_t> model = ostrel::testing::tiny_orientation_model();
  Session* session = nullptr;
  // Loading a session is the proof that releasing the other environment left the shared one
  // usable.
  expect_ok(a, a.CreateSessionFromArray(shared_env().value(), model.data(), model.size(), options, &session),
            "session after a release");
  EXPECT_NE(session, nullptr);
  // The null check above is an EXPECT, so a failed load still gets here and the options are
  // released either way.
  if (session != nullptr) a.ReleaseSession(session);
  a.ReleaseSessionOptions(options);
}

// Slots 3 (through the shared environment), 10, 23, 24, 8 and 100.
TEST(OnnxRuntime, GarbageModelFailsInTheParser) {
  const Api& a = api();
  auto env = shared_env();
  ASSERT_TRUE(env.ok()) << env.error().message;
  SessionOptions* options = nullptr;
  expect_ok(a, a.CreateSessionOptions(&options), "CreateSessionOptions");
  ASSERT_NE(options, nullptr);
  expect_ok(a, a.SetSessionGraphOptimizationLevel(options, graph_optimization_all), "optimisation level");
  expect_ok(a, a.SetIntraOpNumThreads(options, 1), "threads");
  const std::string garbage = "this is not a model at all, only some words";
  Session* session = nullptr;
  // This call is meant to fail, so its message is taken directly instead of going through
  // expect_ok, which would fail the test.
  const std::string message =
      take_status_message(a, a.CreateSessionFromArray(env.value(), garbage.data(), garbage.size(), options, &session));
  EXPECT_NE(message.find("protobuf parsing failed"), std::string::npos) << message;
  // The failed call must leave the pointer null; there is then no session to release, only the
  // options.
  EXPECT_EQ(session, nullptr);
  a.ReleaseSessionOptions(options);
}

// Slots 69, 49, 9, 65, 60, 61, 62, 64, 51, 99, 96, 94 and 95: one run of
// the tiny model on planes of 0.5, -1 and 2.
TEST(OnnxRuntime, TinyModelRuns) {
  const Api& a = api();
  auto env = shared_env();
  ASSERT_TRUE(env.ok()) << env.error().message;
  SessionOptions* options = nullptr;
  expect_ok(a, a.CreateSessionOptions(&options), "CreateSessionOptions");
  const std::span<const uint8_t> model = ostrel::testing::tiny_orientation_model();
  Session* session = nullptr;
  expect_ok(a, a.CreateSessionFromArray(env.value(), model.data(), model.size(), options, &session), "session");
  // The options are needed only while the session is created; the run below works without them.
  a.ReleaseSessionOptions(options);
  ASSERT_NE(session, nullptr);

  MemoryInfo* memory = nullptr;
  expect_ok(a, a.CreateCpuMemoryInfo(arena_allocator, mem_type_default, &memory), "memory info");
  constexpr size_t plane = 384 * 384;
  const std::array<float, 3> planes = {0.5f, -1.0f, 2.0f};
  std::vector<float> input(3 * plane);
  // The layout is channel first: plane c starts at c * 147456, so the planes for 0.5, -1 and 2
  // start at 0, 147456 and 294912.
  for (size_t c = 0; c < 3; ++c) std::fill_n(input.begin() + c * plane, plane, planes[c]);
  const std::array<int64_t, 4> shape = {1, 3, 384, 384};
  Value* tensor = nullptr;
  // The tensor uses the vector's memory instead of copying it, so input must neither be resized
  // nor destroyed before the tensor is released. The length is in bytes: 442368 floats of 4 bytes
  // give 1769472.
  expect_ok(a,
            a.CreateTensorWithDataAsOrtValue(memory, input.data(), input.size() * sizeof(float), shape.data(),
                                             shape.size(), element_type_float, &tensor),
            "input tensor");
  ASSERT_NE(tensor, nullptr);

  // The names must match those in the model, as the runtime binds values by name.
  const char* in_names[] = {"input"};
  const char* out_names[] = {"output"};
  // Starting from null makes Run allocate the output itself; the test then owns it and releases it
  // below.
  Value* output = nullptr;
  expect_ok(a, a.Run(session, nullptr, in_names, &tensor, 1, out_names, 1, &output), "run");
  ASSERT_NE(output, nullptr);

  TensorTypeAndShapeInfo* info = nullptr;
  expect_ok(a, a.GetTensorTypeAndShape(output, &info), "type and shape");
  int type = 0;
  size_t dims_count = 0;
  size_t elements = 0;
  std::array<int64_t, 2> dims{};
  expect_ok(a, a.GetTensorElementType(info, &type), "element type");
  expect_ok(a, a.GetDimensionsCount(info, &dims_count), "dimension count");
  expect_ok(a, a.GetDimensions(info, dims.data(), dims.size()), "dimensions");
  expect_ok(a, a.GetTensorShapeElementCount(info, &elements), "element count");
  // The type, counts and dimensions are already copied into locals, so the info can go before they
  // are checked.
  a.ReleaseTensorTypeAndShapeInfo(info);
  EXPECT_EQ(type, element_type_float);
  EXPECT_EQ(dims_count, 2u);
  // One picture in the batch and four class scores, which also gives the element count of 4.
  EXPECT_EQ(dims, (std::array<int64_t, 2>{1, 4}));
  EXPECT_EQ(elements, 4u);

  void* data = nullptr;
  // The pointer leads into the output value's own memory, so the scores must be read before
  // ReleaseValue(output).
  expect_ok(a, a.GetTensorMutableData(output, &data), "output data");
  const auto* scores = static_cast<const float*>(data);
  const std::array<double, 4> expected = ostrel::testing::tiny_scores({0.5, -1.0, 2.0});
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(scores[k], expected[k], 1e-5) << "class " << k;

  a.ReleaseValue(output);
  a.ReleaseValue(tensor);
  a.ReleaseMemoryInfo(memory);
  a.ReleaseSession(session);
}

}  // namespace
}  // namespace ostrel::defects::ort
