/*
 * Scores a picture's orientation with an ONNX model and turns the scores into a class and its
 * probability. A detector is built from model bytes in order: options, session, memory
 * description. detect_frame_orientation() then checks the RGBA buffer, builds the input tensor,
 * runs the session and passes up to four output values to orientation_from_scores(). The detector
 * owns its session and memory description and can be moved, while the environment it points to is
 * shared by the process.
 */
#include "defects/orientation.h"

#include "base/file_io.h"
#include "base/num.h"
#include "defects/onnx_runtime.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

namespace ostrel::defects {
namespace {

// The processor quota of the process's control group (cgroup v2), as whole
// processors rounded up; none when there is no quota.
std::optional<int> cgroup_processor_quota() {
  auto text = read_regular_file("/sys/fs/cgroup/cpu.max", 4096);
  if (!text.ok()) return std::nullopt;
  const std::string& s = text.value();
  const size_t space = s.find(' ');
  // The file reads like "150000 100000", quota then period; the word max in place of the quota
  // means no limit.
  if (space == std::string::npos || s.compare(0, space, "max") == 0) return std::nullopt;
  uint64_t quota = 0;
  uint64_t period = 0;
  if (std::from_chars(s.data(), s.data() + space, quota).ec != std::errc{}) return std::nullopt;
  const char* p = s.data() + space + 1;
  if (std::from_chars(p, s.data() + s.size(), period).ec != std::errc{} || period == 0 || quota == 0) {
    return std::nullopt;
  }
  // Rounded up, so 150000 over 100000 gives 2 processors; the cap keeps the value within int.
  return static_cast<int>(std::min<uint64_t>((quota + period - 1) / period, 4096));
}

// Binds the function table so that a library call can be wrapped in one expression: the status is
// consumed and an empty string means success.
struct StatusText {
  const ort::Api& api;
  std::string operator()(ort::Status* status) const { return ort::take_status_message(api, status); }
};

}  // namespace

std::string orientation_error_text(OrientationStep step, std::string_view message) {
  switch (step) {
    case OrientationStep::building_input: return fmt::format("building input tensor: {}", message);
    case OrientationStep::inference: return fmt::format("orientation inference: {}", message);
    case OrientationStep::extracting_logits: return fmt::format("extracting logits: {}", message);
    case OrientationStep::init: return fmt::format("ORT init: {}", message);
    case OrientationStep::opt_level: return fmt::format("ORT opt level: {}", message);
    case OrientationStep::threads: return fmt::format("ORT threads: {}", message);
    case OrientationStep::loading_model: return fmt::format("loading embedded orientation model: {}", message);
  }
  // Reached only by a value outside the listed steps; the message then goes out without a prefix.
  return std::string(message);
}

int usable_processor_count() {
  int count = 0;
  cpu_set_t usable;
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) count = CPU_COUNT(&usable);
  // Needed when the affinity call fails, as it does if the kernel's mask is larger than cpu_set_t.
  // This can yield 0 as well, hence the floor of 1 at the end.
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  // The quota can only lower the count: 16 usable processors under a quota of 2 give 2.
  if (const std::optional<int> quota = cgroup_processor_quota()) count = std::min(count, *quota);
  return std::max(count, 1);
}

// The source is left with null pointers, so its destructor releases nothing and
// detect_frame_orientation() answers it with "no session".
OrientationDetector::OrientationDetector(OrientationDetector&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)),
      env_(std::exchange(other.env_, nullptr)),
      session_(std::exchange(other.session_, nullptr)),
      memory_(std::exchange(other.memory_, nullptr)) {}

OrientationDetector& OrientationDetector::operator=(OrientationDetector&& other) noexcept {
  // Without this test, moving a detector onto itself would release the session it is meant to
  // keep.
  if (this != &other) {
    release();
    api_ = std::exchange(other.api_, nullptr);
    env_ = std::exchange(other.env_, nullptr);
    session_ = std::exchange(other.session_, nullptr);
    memory_ = std::exchange(other.memory_, nullptr);
  }
  return *this;
}

OrientationDetector::~OrientationDetector() { release(); }

void OrientationDetector::release() {
  if (api_ == nullptr) return;
  if (session_ != nullptr) api_->ReleaseSession(session_);
  if (memory_ != nullptr) api_->ReleaseMemoryInfo(memory_);
  session_ = nullptr;
  memory_ = nullptr;
  // The environment is the process's and stays.
}

Result<OrientationDetector> new_orientation_detector() {
  const std::span<const uint8_t> model = embedded_orientation_model();
  if (model.empty()) {
    return fail(orientation_error_text(OrientationStep::loading_model, "this build carries no orientation model"));
  }
  return new_orientation_detector_from(model);
}

Result<OrientationDetector> new_orientation_detector_from(std::span<const uint8_t> model) {
  auto env = ort::shared_env();
  if (!env.ok()) return fail(std::move(env).error());  // already "ORT init: ..."
  // shared_env() succeeds only after runtime() has, so this value is present.
  const ort::Api& api = *ort::runtime().value()->api;
  const StatusText text{api};

  ort::SessionOptions* options = nullptr;
  if (std::string e = text(api.CreateSessionOptions(&options)); !e.empty()) {
    return fail(orientation_error_text(OrientationStep::init, e));
  }
  // Releases the options on success as well as on the error returns below; the session does not
  // need them once it is created.
  struct OptionsGuard {
    const ort::Api& api;
    ort::SessionOptions* options;
    ~OptionsGuard() { api.ReleaseSessionOptions(options); }
  } guard{api, options};
  if (std::string e = text(api.SetSessionGraphOptimizationLevel(options, ort::graph_optimization_all)); !e.empty()) {
    return fail(orientation_error_text(OrientationStep::opt_level, e));
  }
  if (std::string e = text(api.SetIntraOpNumThreads(options, usable_processor_count())); !e.empty()) {
    return fail(orientation_error_text(OrientationStep::threads, e));
  }

  OrientationDetector detector;
  // Set before the session is created: release() does nothing without it, so a failure of
  // CreateCpuMemoryInfo would leak the session.
  detector.api_ = &api;
  detector.env_ = env.value();
  if (std::string e =
          text(api.CreateSessionFromArray(env.value(), model.data(), model.size(), options, &detector.session_));
      !e.empty()) {
    return fail(orientation_error_text(OrientationStep::loading_model, e));
  }
  if (std::string e = text(api.CreateCpuMemoryInfo(ort::arena_allocator, ort::mem_type_default, &detector.memory_));
      !e.empty()) {
    return fail(orientation_error_text(OrientationStep::init, e));
  }
  return detector;
}

// Softmax over the four scores. The largest is subtracted first, so finite scores give exponents
// of at most 0 and exp cannot overflow. Scores 1, 3, 3, 0 become about 0.135, 1, 1, 0.050 with sum
// 2.185, hence probabilities 0.062, 0.458, 0.458, 0.023; the tie picks class 2.
OrientationPrediction orientation_from_scores(const std::array<float, 4>& scores) {
  float m = -std::numeric_limits<float>::infinity();
  for (const float s : scores) m = std::max(m, s);
  std::array<float, 4> e{};
  for (size_t k = 0; k < 4; ++k) e[k] = std::exp(scores[k] - m);
  const float sum = e[0] + e[1] + e[2] + e[3];
  OrientationPrediction p;
  for (size_t k = 0; k < 4; ++k) p.probabilities[k] = e[k] / sum;
  uint8_t best = 0;
  for (uint8_t k = 1; k < 4; ++k) {
    // The total order of floats; a tie goes to the later class.
    if (std::strong_order(p.probabilities[k], p.probabilities[best]) >= 0) best = k;
  }
  p.class_index = best;
  p.confidence = p.probabilities[best];
  return p;
}

Result<OrientationPrediction> detect_frame_orientation(OrientationDetector& detector, const uint8_t* rgba, size_t bytes,
                                                       uint32_t width, uint32_t height) {
  // Two 32-bit sides multiply within 64 bits, so only the factor 4 can overflow.
  const std::optional<uint64_t> expected = checked_mul<uint64_t>(uint64_t{width} * height, 4);
  if (!expected || *expected != bytes) {
    if (!expected) return fail_fmt("rgba buffer is {} bytes, expected more than 2^64 ({}x{}x4)", bytes, width, height);
    return fail_fmt("rgba buffer is {} bytes, expected {} ({}x{}x4)", bytes, *expected, width, height);
  }
  // Comes after the size check, so a zero side with a non-empty buffer is reported as a size
  // mismatch.
  if (width == 0 || height == 0) return fail("empty image");
  if (detector.session_ == nullptr) return fail(orientation_error_text(OrientationStep::inference, "no session"));
  const ort::Api& api = *detector.api_;
  const StatusText text{api};

  // The input value made below points into this vector instead of copying it, so the vector must
  // outlive it. Declared earlier, it is destroyed after input_guard.
  std::vector<float> tensor = orientation_input_tensor(std::span(rgba, bytes), width, height);
  const std::array<int64_t, 4> shape = {1, 3, orientation_crop, orientation_crop};
  ort::Value* input = nullptr;
  if (std::string e =
          text(api.CreateTensorWithDataAsOrtValue(detector.memory_, tensor.data(), tensor.size() * sizeof(float),
                                                  shape.data(), shape.size(), ort::element_type_float, &input));
      !e.empty()) {
    return fail(orientation_error_text(OrientationStep::building_input, e));
  }
  struct ValueGuard {
    const ort::Api& api;
    ort::Value* value;
    ~ValueGuard() {
      if (value != nullptr) api.ReleaseValue(value);
    }
  } input_guard{api, input};

  const char* input_names[] = {"input"};
  const char* output_names[] = {"output"};
  ort::Value* output = nullptr;
  if (std::string e = text(api.Run(detector.session_, nullptr, input_names, &input, 1, output_names, 1, &output));
      !e.empty()) {
    return fail(orientation_error_text(OrientationStep::inference, e));
  }
  ValueGuard output_guard{api, output};

  ort::TensorTypeAndShapeInfo* info = nullptr;
  if (std::string e = text(api.GetTensorTypeAndShape(output, &info)); !e.empty()) {
    return fail(orientation_error_text(OrientationStep::extracting_logits, e));
  }
  int type = 0;
  size_t count = 0;
  std::string e = text(api.GetTensorElementType(info, &type));
  // Asked only if the type was read, so the first error is the one reported. info is released
  // right after, ahead of the error return further down.
  if (e.empty()) e = text(api.GetTensorShapeElementCount(info, &count));
  api.ReleaseTensorTypeAndShapeInfo(info);
  // The data is read as floats below, so another element type must stop here.
  if (e.empty() && type != ort::element_type_float) {
    e = fmt::format("the output holds elements of type {}, not 32-bit floats", type);
  }
  void* data = nullptr;
  if (e.empty()) e = text(api.GetTensorMutableData(output, &data));
  if (!e.empty()) return fail(orientation_error_text(OrientationStep::extracting_logits, e));

  std::array<float, 4> scores{};
  const auto* logits = static_cast<const float*>(data);
  // A shorter output leaves the remaining scores at 0, and values past the fourth are ignored.
  for (size_t k = 0; k < std::min<size_t>(count, 4); ++k) scores[k] = logits[k];
  return orientation_from_scores(scores);
}

}  // namespace ostrel::defects
