// A model compiled by OpenVINO for one device, and the pool that runs a
// batch of patches on its inference requests, one thread per request.
#pragma once

#include "worker/lint_backend.h"
#include "worker/openvino_c_api.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::worker {

struct OpenVinoApi;

class OpenVinoBackend final : public LintBackend {
 public:
  OpenVinoBackend(const OpenVinoApi& api, ov_core_t* core, ov_compiled_model_t* compiled,
                  std::vector<ov_infer_request_t*> requests);
  OpenVinoBackend(const OpenVinoBackend&) = delete;
  OpenVinoBackend& operator=(const OpenVinoBackend&) = delete;
  // Released in reverse order of creation: the requests, the compiled model,
  // then the core that made them.
  ~OpenVinoBackend() override;

  Result<void> infer_batch(std::span<const PatchView> patches, const OutputRows& output) override;

  [[nodiscard]] size_t request_count() const { return requests_.size(); }

 private:
  const OpenVinoApi& api_;
  ov_core_t* core_;
  ov_compiled_model_t* compiled_;
  std::vector<ov_infer_request_t*> requests_;
};

// Reads `model` (an IR ".xml" or an ".onnx" file), fixes a dynamic input to
// 1 × 3 × 512 × 512 on "NPU", compiles it with the throughput hint and opens
// as many requests as the device finds best (2 when it cannot tell, at
// least 1). Writes "[OpenVINO] {} parallel streams".
Result<std::unique_ptr<OpenVinoBackend>> compile_openvino_model(const std::filesystem::path& model,
                                                                const std::string& device);

// The OPTIMAL_NUMBER_OF_INFER_REQUESTS answer as a request count: an
// unsigned decimal ("+" allowed), at least 1; 2 when it does not read.
size_t request_count_from(const char* answer);

// The runs of patches the pool gives its threads: t = min(requests, n)
// threads (at least 1), each ceil(n / t) consecutive patches, the last
// taking what remains. Sizes of the runs, in order.
std::vector<size_t> patch_runs(size_t requests, size_t patches);

// Runs `patches` one after another on `request`, each as a [1, C, P, P]
// tensor, copying each output map into its row of `output`. Stops at the
// first failure; every tensor and shape it made is freed.
Result<void> infer_patch_chunk(const OpenVinoApi& api, ov_infer_request_t* request, std::span<const PatchView> patches,
                               const OutputRows& output);

}  // namespace ostrel::worker
