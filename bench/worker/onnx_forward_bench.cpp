// The reference of the worker's own work on one frame interval
// (BM_FrameIntervalWork in heatmap_bench.cpp): one ONNX Runtime forward pass
// of the same patch count (35 at half resolution, 117 at full) through the
// tiny dust model, in batches of 8 patches of 3 x 512 x 512 floats, on 8
// threads. The worker's work on 8 threads should take at most twice this.
// The tiny model is one 1 x 1 convolution, far cheaper than a real
// detection model, so the ratio it gives is a severe one.
#include "base/file_io.h"
#include "defects/onnx_runtime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

namespace ort = ostrel::defects::ort;

constexpr int64_t batch = 8;
constexpr int64_t side = 512;
constexpr size_t patch_floats = 3 * side * side;

// A session of the tiny dust model on `threads` threads, released with it.
class DustSession {
 public:
  explicit DustSession(int threads) {
    auto runtime = ort::runtime();
    if (!runtime.ok()) {
      error_ = runtime.error().chain();
      return;
    }
    auto env = ort::shared_env();
    if (!env.ok()) {
      error_ = env.error().chain();
      return;
    }
    api_ = runtime.value()->api;
    const auto model = ostrel::read_whole_file(OSTREL_TINY_DUST_MODEL);
    if (!model) {
      error_ = "the tiny dust model is missing";
      return;
    }
    ort::SessionOptions* options = nullptr;
    if (!check(api_->CreateSessionOptions(&options))) return;
    const bool set = check(api_->SetSessionGraphOptimizationLevel(options, ort::graph_optimization_all)) &&
                     check(api_->SetIntraOpNumThreads(options, threads)) &&
                     check(api_->CreateSessionFromArray(env.value(), model->data(), model->size(), options, &session_));
    api_->ReleaseSessionOptions(options);
    if (set) check(api_->CreateCpuMemoryInfo(ort::arena_allocator, ort::mem_type_default, &memory_));
  }
  ~DustSession() {
    if (memory_ != nullptr) api_->ReleaseMemoryInfo(memory_);
    if (session_ != nullptr) api_->ReleaseSession(session_);
  }
  DustSession(const DustSession&) = delete;
  DustSession& operator=(const DustSession&) = delete;

  [[nodiscard]] const std::string& error() const { return error_; }

  // One run over the first `patches` patches of `input`; false on an error.
  bool run(std::vector<float>& input, int64_t patches) {
    const std::array<int64_t, 4> shape = {patches, 3, side, side};
    ort::Value* in = nullptr;
    if (!check(api_->CreateTensorWithDataAsOrtValue(memory_, input.data(), patch_floats * patches * sizeof(float),
                                                    shape.data(), shape.size(), ort::element_type_float, &in)))
      return false;
    const char* input_names[] = {"input"};
    const char* output_names[] = {"output"};
    ort::Value* out = nullptr;
    const bool ran = check(api_->Run(session_, nullptr, input_names, &in, 1, output_names, 1, &out));
    api_->ReleaseValue(in);
    if (out != nullptr) api_->ReleaseValue(out);
    return ran;
  }

 private:
  bool check(ort::Status* status) {
    if (status == nullptr) return true;
    error_ = ort::take_status_message(*api_, status);
    return false;
  }

  const ort::Api* api_ = nullptr;
  ort::Session* session_ = nullptr;
  ort::MemoryInfo* memory_ = nullptr;
  std::string error_;
};

void BM_OnnxForwardPassTinyDust(benchmark::State& state) {
  const int64_t patches = state.range(0);
  DustSession session(8);
  if (!session.error().empty()) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  std::vector<float> input(batch * patch_floats);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 251) / 255.0f;
  for (auto _ : state) {
    for (int64_t done = 0; done < patches; done += batch) {
      if (!session.run(input, std::min(batch, patches - done))) {
        state.SkipWithError(session.error().c_str());
        return;
      }
    }
  }
  state.counters["patches"] = static_cast<double>(patches);
}
BENCHMARK(BM_OnnxForwardPassTinyDust)->Arg(35)->Arg(117)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
