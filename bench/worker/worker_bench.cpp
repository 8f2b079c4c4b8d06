// The worker's own costs, each beside a reference timed in the same run:
//   - start-up to "ready for stream" (stand-in OpenVINO, tiny models) beside a
//     bare spawn and exit of "ostrel __selfcheck"; target: at most 150 ms more;
//   - infer_batch of 8 patches of 3 x 512 x 512 floats through the stand-in
//     with a no-op inference, beside a memcpy of the same 25 MiB of patches;
//     target: the pool adds at most 1 ms per batch.
#include "worker/openvino_backend.h"
#include "worker/openvino_runtime.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace ostrel::worker;

// Starts `argv` with standard error on a pipe; reads it until a line holds
// `marker` (or the pipe closes), then waits for the child's end.
bool spawn_until(const std::vector<std::string>& argv, const char* marker) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  bool seen = marker == nullptr;
  std::string text;
  char buf[4096];
  while (spawned == 0 && !seen) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    seen = text.find(marker) != std::string::npos;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (spawned == 0) ::waitpid(pid, &status, 0);
  return spawned == 0 && seen;
}

void BM_SelfCheckSpawn(benchmark::State& state) {
  for (auto _ : state) {
    if (!spawn_until({OSTREL_BINARY, "__selfcheck"}, nullptr)) state.SkipWithError("spawn failed");
  }
}
BENCHMARK(BM_SelfCheckSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkerReadyForStream(benchmark::State& state) {
  ::setenv("OSTREL_OPENVINO_DIR", OSTREL_FAKE_OPENVINO_DIR, 1);
  const std::string out =
      (std::filesystem::temp_directory_path() / fmt::format("ostrel-bench-{}", ::getpid())).string();
  for (auto _ : state) {
    if (!spawn_until({OSTREL_TEST_MODELS_BINARY, "__lint-worker", "--stream", "--out-dir", out}, "ready for stream"))
      state.SkipWithError("the worker never got ready");
  }
  ::unsetenv("OSTREL_OPENVINO_DIR");
  std::filesystem::remove_all(out);
}
BENCHMARK(BM_WorkerReadyForStream)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t batch = 8;
constexpr size_t channels = 3;
constexpr size_t side = 512;
constexpr size_t patch_floats = channels * side * side;

void BM_MemcpyEightPatches(benchmark::State& state) {
  std::vector<float> from(batch * patch_floats, 0.25f);
  std::vector<float> to(batch * patch_floats);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size() * sizeof(float)));
}
BENCHMARK(BM_MemcpyEightPatches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InferBatchNoOpModel(benchmark::State& state) {
  ::setenv("FAKE_OV_INFER", "noop", 1);
  ::unsetenv("FAKE_OV_LOG");
  auto api = load_openvino(std::string(OSTREL_FAKE_OPENVINO_DIR) + "/libopenvino_c.so");
  const auto model = std::filesystem::temp_directory_path() / fmt::format("dust-bench-{}.xml", ::getpid());
  std::ofstream(model) << "model";
  auto backend = api.ok() ? compile_openvino_model(model, "CPU")
                          : decltype(compile_openvino_model(model, "CPU"))(ostrel::fail("no stand-in"));
  std::filesystem::remove(model);
  if (!backend.ok()) {
    state.SkipWithError("the stand-in did not load");
    return;
  }
  std::vector<float> patches(batch * patch_floats, 0.25f);
  std::vector<PatchView> views;
  for (size_t i = 0; i < batch; ++i)
    views.push_back(contiguous_patch(patches.data() + i * patch_floats, channels, side, side));
  std::vector<float> output(batch * side * side);
  const OutputRows rows{output.data(), batch, side * side, static_cast<ptrdiff_t>(side * side), 1};
  for (auto _ : state) {
    if (!backend.value()->infer_batch(views, rows).ok()) state.SkipWithError("inference failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * patches.size() * sizeof(float)));
  ::unsetenv("FAKE_OV_INFER");
}
BENCHMARK(BM_InferBatchNoOpModel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
