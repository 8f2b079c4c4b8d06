/*
 * Compiles a model and spreads batches of patches over its inference requests.
 * compile_openvino_model builds the core, the compiled model and the requests, and hands all three
 * to an OpenVinoBackend, which frees them. For each batch, infer_batch splits the patches into
 * consecutive runs and gives each run its own thread, request and slice of output rows, so the
 * threads share no buffer they write to. Within a run the patches go one by one: copy in, infer,
 * copy out. Results are read only after the threads have been joined.
 */
#include "worker/openvino_backend.h"

#include "base/text.h"
#include "worker/openvino_runtime.h"
#include "worker/worker_output.h"
#include "worker/worker_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace ostrel::worker {
namespace {

constexpr const char* panicked_text = "OpenVINO worker thread panicked";

// Frees what one patch made, whichever way its run ends: the output tensor,
// the input tensor, then the shape.
struct PatchObjects {
  const OpenVinoApi& api;
  ov_shape_t shape{};
  bool shape_made = false;
  ov_tensor_t* input = nullptr;
  ov_tensor_t* output = nullptr;

  ~PatchObjects() {
    if (output != nullptr) api.ov_tensor_free(output);
    if (input != nullptr) api.ov_tensor_free(input);
    if (shape_made) api.ov_shape_free(&shape);
  }
};

Result<void> infer_one_patch(const OpenVinoApi& api, ov_infer_request_t* request, const PatchView& patch, float* row,
                             size_t row_length, bool row_contiguous) {
  // The patch is copied into the tensor as one block below, which is right only when its values
  // lie next to each other.
  if (!patch.contiguous()) return fail("patch tensor not contiguous");
  PatchObjects objects{api};
  // A batch dimension of 1 goes in front of the patch's own three: a 3 × 512 × 512 patch becomes 1
  // × 3 × 512 × 512.
  const int64_t dims[4] = {1, static_cast<int64_t>(patch.shape[0]), static_cast<int64_t>(patch.shape[1]),
                           static_cast<int64_t>(patch.shape[2])};
  ov_status_e status = api.ov_shape_create(4, dims, &objects.shape);
  if (status != OK) return fail(openvino_error(api, status));
  // Set only after the shape was created, so that an earlier return does not free a shape that was
  // never made.
  objects.shape_made = true;
  status = api.ov_tensor_create(OV_ELEMENT_F32, objects.shape, &objects.input);
  if (status != OK) return fail(openvino_error(api, status));
  void* input_data = nullptr;
  size_t input_bytes = 0;
  if ((status = api.ov_tensor_data(objects.input, &input_data)) != OK) return fail(openvino_error(api, status));
  if ((status = api.ov_tensor_get_byte_size(objects.input, &input_bytes)) != OK)
    return fail(openvino_error(api, status));
  // Sizes are compared in floats, and before the copy, which would otherwise run past the tensor's
  // buffer. A 3 × 512 × 512 patch needs 786432 of them.
  if (input_bytes / sizeof(float) != patch.size())
    return fail_fmt("OpenVINO input size {} != expected {}", input_bytes / sizeof(float), patch.size());
  std::memcpy(input_data, patch.data, patch.size() * sizeof(float));
  if ((status = api.ov_infer_request_set_input_tensor(request, objects.input)) != OK)
    return fail(openvino_error(api, status));
  if ((status = api.ov_infer_request_infer(request)) != OK) return fail(openvino_error(api, status));
  if ((status = api.ov_infer_request_get_output_tensor(request, &objects.output)) != OK)
    return fail(openvino_error(api, status));
  void* output_data = nullptr;
  size_t output_bytes = 0;
  if ((status = api.ov_tensor_data(objects.output, &output_data)) != OK) return fail(openvino_error(api, status));
  if ((status = api.ov_tensor_get_byte_size(objects.output, &output_bytes)) != OK)
    return fail(openvino_error(api, status));
  // The model must give one value per pixel of the patch: 512 × 512 makes 262144. An output with
  // more channels or another resolution is refused, not cropped.
  const size_t expected = patch.shape[1] * patch.shape[2];
  if (output_bytes / sizeof(float) != expected)
    return fail_fmt("OpenVINO output size {} != expected {}", output_bytes / sizeof(float), expected);
  // The row must hold exactly one map in one block, since the copy below writes all of it at once.
  if (!row_contiguous || row_length != expected) return fail("output view not contiguous");
  std::memcpy(row, output_data, expected * sizeof(float));
  return {};
}

}  // namespace

// Takes over the core, the compiled model and the requests, which the destructor frees. The
// function table is only referred to and must outlive the back end.
OpenVinoBackend::OpenVinoBackend(const OpenVinoApi& api, ov_core_t* core, ov_compiled_model_t* compiled,
                                 std::vector<ov_infer_request_t*> requests)
    : api_(api), core_(core), compiled_(compiled), requests_(std::move(requests)) {}

OpenVinoBackend::~OpenVinoBackend() {
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) api_.ov_infer_request_free(*it);
  if (compiled_ != nullptr) api_.ov_compiled_model_free(compiled_);
  if (core_ != nullptr) api_.ov_core_free(core_);
}

size_t request_count_from(const char* answer) {
  const std::optional<uint64_t> value = answer != nullptr ? unsigned_decimal(answer, true) : std::nullopt;
  // A null or unreadable answer gives 2. Otherwise the number is held between 1 and 1024, so "0"
  // gives 1 and "5000" gives 1024.
  if (!value) return 2;
  return static_cast<size_t>(std::clamp<uint64_t>(*value, 1, 1024));
}

std::vector<size_t> patch_runs(size_t requests, size_t patches) {
  std::vector<size_t> runs;
  if (patches == 0) return runs;
  const size_t threads = std::max<size_t>(std::min(requests, patches), 1);
  // Rounding up can leave fewer runs than threads, never more: 10 patches on 4 requests give 3, 3,
  // 3, 1, but 5 patches on 4 give 2, 2, 1. infer_batch relies on this bound when it takes one
  // request per run by index.
  const size_t per_thread = (patches + threads - 1) / threads;
  for (size_t first = 0; first < patches; first += per_thread) runs.push_back(std::min(per_thread, patches - first));
  return runs;
}

Result<void> infer_patch_chunk(const OpenVinoApi& api, ov_infer_request_t* request, std::span<const PatchView> patches,
                               const OutputRows& output) {
  // Patch i goes to row i, both counted from the start of the run, so the caller must cut patches
  // and output at the same offset.
  for (size_t i = 0; i < patches.size(); ++i) {
    auto done = infer_one_patch(api, request, patches[i], output.row(i), output.row_length, output.row_contiguous());
    if (!done.ok()) return done;
  }
  return {};
}

Result<void> OpenVinoBackend::infer_batch(std::span<const PatchView> patches, const OutputRows& output) {
  const std::vector<size_t> runs = patch_runs(requests_.size(), patches.size());
  if (runs.empty()) return {};
  // One slot per run; a thread writes only its own.
  std::vector<std::optional<Result<void>>> results(runs.size());
  std::optional<std::string> start_failure;
  {
    // A jthread joins when it is destroyed, so leaving this block, also through the break, waits
    // for the threads already started. The results, which they write through pointers, must
    // therefore be declared outside it.
    std::vector<std::jthread> threads;
    threads.reserve(runs.size());
    size_t first = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const std::span<const PatchView> run = patches.subspan(first, runs[i]);
      const OutputRows rows = output.slice(first, runs[i]);
      // A request carries one inference at a time, so no two runs may share one.
      ov_infer_request_t* request = requests_[i];
      std::optional<Result<void>>* slot = &results[i];
      try {
        threads.emplace_back([this, run, rows, request, slot] {
          try {
            *slot = infer_patch_chunk(api_, request, run, rows);
          } catch (...) {
            slot->reset();  // stays empty: the thread crashed
          }
        });
      } catch (const std::system_error& e) {
        // The threads already started still finish before this returns.
        start_failure = e.what();
        break;
      }
      first += runs[i];
    }
  }  // every thread has ended here
  // This comes before the slots are read: runs that never started left theirs empty, which would
  // otherwise pass for a crash.
  if (start_failure) return fail_fmt("could not start an OpenVINO worker thread: {}", *start_failure);
  // The slots follow the order of the patches, so with several failures the one reported is that
  // of the earliest run, not the one that happened first.
  for (auto& result : results) {
    if (!result) return fail(panicked_text);
    if (!result->ok()) return std::move(*result);
  }
  return {};
}

Result<std::unique_ptr<OpenVinoBackend>> compile_openvino_model(const std::filesystem::path& model,
                                                                const std::string& device) {
  const OpenVinoApi& api = openvino();
  ov_core_t* core = nullptr;
  ov_status_e status = api.ov_core_create(&core);
  if (status != OK) return fail(openvino_error(api, status));
  // The core is freed by the back end once it exists; until then by hand.
  struct Owned {
    const OpenVinoApi& api;
    ov_core_t* core = nullptr;
    ov_model_t* model = nullptr;
    ov_compiled_model_t* compiled = nullptr;
    std::vector<ov_infer_request_t*> requests;
    // Runs on every return. On success the members have been exchanged for null or empty values by
    // then, so nothing handed to the back end is freed twice.
    ~Owned() {
      for (auto it = requests.rbegin(); it != requests.rend(); ++it) api.ov_infer_request_free(*it);
      if (compiled != nullptr) api.ov_compiled_model_free(compiled);
      if (model != nullptr) api.ov_model_free(model);
      if (core != nullptr) api.ov_core_free(core);
    }
  } owned{api, core};

  // The hint is set on the core before compiling, because the compile call below passes no
  // properties of its own.
  status = api.ov_core_set_property(core, device.c_str(), "PERFORMANCE_HINT", "THROUGHPUT");
  if (status != OK) return fail(openvino_error(api, status));
  const std::string path = model.string();
  if (!is_valid_utf8(path)) return fail("non-UTF-8 model path");
  status = api.ov_core_read_model(core, path.c_str(), "", &owned.model);
  if (status != OK) return fail(openvino_error(api, status));
  if (device == "NPU" && api.ov_model_is_dynamic(owned.model)) {
    const int64_t dims[4] = {1, 3, 512, 512};
    ov_partial_shape_t shape{};
    status = api.ov_partial_shape_create_static(4, dims, &shape);
    if (status != OK) return fail(openvino_error(api, status));
    status = api.ov_model_reshape_single_input(owned.model, shape);
    // Freed before the status is looked at, so a failed reshape does not leak the shape.
    api.ov_partial_shape_free(&shape);
    if (status != OK) return fail(openvino_error(api, status));
  }
  status = api.ov_core_compile_model(core, owned.model, device.c_str(), 0, &owned.compiled);
  if (status != OK) return fail(openvino_error(api, status));
  char* answer = nullptr;
  // The count stays at 2 when the device does not answer the query.
  size_t count = 2;
  if (api.ov_compiled_model_get_property(owned.compiled, "OPTIMAL_NUMBER_OF_INFER_REQUESTS", &answer) == OK) {
    count = request_count_from(answer);
    if (answer != nullptr) api.ov_free(answer);
  }
  for (size_t i = 0; i < count; ++i) {
    ov_infer_request_t* request = nullptr;
    status = api.ov_compiled_model_create_infer_request(owned.compiled, &request);
    if (status != OK) return fail(openvino_error(api, status));
    // Each request is recorded as soon as it exists, so a failure on a later one still frees those
    // before it.
    owned.requests.push_back(request);
  }
  write_worker_line(fmt::format("[OpenVINO] {} parallel streams", count));
  // The model was needed only for compiling; the back end does not keep it.
  api.ov_model_free(std::exchange(owned.model, nullptr));
  auto backend =
      std::make_unique<OpenVinoBackend>(api, std::exchange(owned.core, nullptr), std::exchange(owned.compiled, nullptr),
                                        std::exchange(owned.requests, {}));
  return backend;
}

}  // namespace ostrel::worker
