// Choosing the OpenVINO device and setting up one model's back end from the
// temporary models folder, with a retry on the CPU.
#pragma once

#include "base/result.h"
#include "worker/lint_backend.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::worker {

// LINTER_OV_DEVICE when set and not empty (unchanged), else the first device
// whose name begins with "GPU", else "CPU"; none when OpenVINO cannot list
// its devices. Writes "[linter-worker] OpenVINO device: {}" when there is one.
std::optional<std::string> choose_openvino_device();

enum class ModelForm { int8_ir, f32_onnx };
struct ModelChoice {
  std::filesystem::path file;
  ModelForm form = ModelForm::int8_ir;
};

// A GPU takes the ONNX model before the IR, every other device the IR
// before the ONNX model; a file missing from both gives the ONNX path.
ModelChoice choose_model_file(const std::filesystem::path& models_dir, const std::string& model,
                              const std::string& device);

// Compiles `model` for `device` (none: "CPU"), retrying on the CPU when
// another device fails; a model that does not compile on the CPU is the
// worker's unsupported kind.
Result<std::unique_ptr<LintBackend>> load_lint_model(const std::filesystem::path& models_dir, const std::string& model,
                                                     const std::optional<std::string>& device);

}  // namespace ostrel::worker
