// The upright-turn judgement of a frame: a small image-classification
// network, carried inside the program, run on the CPU through ONNX Runtime.
// Class k says the picture must be turned k quarter turns clockwise to stand
// upright (0 upright, 1 a quarter clockwise, 2 a half turn, 3 a quarter
// anticlockwise).
//
//   auto detector = new_orientation_detector();
//   auto guess = detect_frame_orientation(*detector, rgba.data(), rgba.size(), w, h);
//
// A detector belongs to the thread that made it. The ONNX Runtime
// environment under every detector is created once per process.
#pragma once

#include "base/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::defects {

namespace ort {
struct Api;
struct Env;
struct Session;
struct MemoryInfo;
}  // namespace ort

struct OrientationPrediction {
  std::array<float, 4> probabilities{};  // softmax of the model's scores
  float confidence = 0;                  // the largest probability
  uint8_t class_index = 0;               // its index; of equal ones the later
  friend bool operator==(const OrientationPrediction&, const OrientationPrediction&) = default;
};
using OrientationGuess = OrientationPrediction;

// The model's interface.
inline constexpr uint32_t orientation_square = 416;  // everything is resampled to this first
inline constexpr uint32_t orientation_crop = 384;    // then cut to this, centred
inline constexpr uint32_t orientation_crop_offset = 16;
inline constexpr std::array<float, 3> orientation_mean = {0.485f, 0.456f, 0.406f};
inline constexpr std::array<float, 3> orientation_std = {0.229f, 0.224f, 0.225f};

// The steps whose failures carry ONNX Runtime's text behind a fixed prefix.
enum class OrientationStep { building_input, inference, extracting_logits, init, opt_level, threads, loading_model };
std::string orientation_error_text(OrientationStep step, std::string_view message);

class OrientationDetector {
 public:
  OrientationDetector(OrientationDetector&& other) noexcept;
  OrientationDetector& operator=(OrientationDetector&& other) noexcept;
  OrientationDetector(const OrientationDetector&) = delete;
  OrientationDetector& operator=(const OrientationDetector&) = delete;
  ~OrientationDetector();

  // The environment the session was made in (shared by every detector).
  [[nodiscard]] const ort::Env* env() const { return env_; }

 private:
  friend Result<OrientationDetector> new_orientation_detector_from(std::span<const uint8_t> model);
  friend Result<OrientationPrediction> detect_frame_orientation(OrientationDetector& detector, const uint8_t* rgba,
                                                                size_t bytes, uint32_t width, uint32_t height);
  OrientationDetector() = default;
  void release();
  const ort::Api* api_ = nullptr;
  ort::Env* env_ = nullptr;
  ort::Session* session_ = nullptr;
  ort::MemoryInfo* memory_ = nullptr;
};

// The built-in model's bytes; empty in a build made without one.
std::span<const uint8_t> embedded_orientation_model();

// A detector over the built-in model. Errors: "ORT init: {}", "ORT opt
// level: {}", "ORT threads: {}", "loading embedded orientation model: {}".
Result<OrientationDetector> new_orientation_detector();
// The same over the given model bytes (which must outlive the call only).
Result<OrientationDetector> new_orientation_detector_from(std::span<const uint8_t> model);

// An 8-bit RGBA picture, row-major without gaps; alpha is ignored. Errors:
// "rgba buffer is {} bytes, expected {} ({}x{}x4)", "empty image",
// "building input tensor: {}", "orientation inference: {}", "extracting
// logits: {}".
Result<OrientationPrediction> detect_frame_orientation(OrientationDetector& detector, const uint8_t* rgba, size_t bytes,
                                                       uint32_t width, uint32_t height);

// The pieces, for tests and the benchmark.
//
// Interleaved 8-bit RGB of width x height to 416 x 416 through the separable
// triangle filter (the columns first, then the rows); a picture of that size
// already is copied unchanged.
// It runs one output row at a time through both passes.
std::vector<uint8_t> resample_rgb8_to_square(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);
// The model's input, 3 x 384 x 384 planes, from a checked RGBA picture.
std::vector<float> orientation_input_tensor(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// The same two, step by step on one thread: the whole columns pass, then the
// whole rows pass. The readable form the ones above must equal byte for byte.
std::vector<uint8_t> resample_rgb8_to_square_in_passes(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);
std::vector<float> orientation_input_tensor_in_passes(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// Softmax and choice of the class from the first four scores.
OrientationPrediction orientation_from_scores(const std::array<float, 4>& scores);

// The hardware threads this process may use: its processor affinity, capped
// by a control group's processor quota; at least 1.
int usable_processor_count();

}  // namespace ostrel::defects
