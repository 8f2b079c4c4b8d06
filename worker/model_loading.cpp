/*
 * Decides where and from which file a model runs, then compiles it. The device name picked by
 * choose_openvino_device is passed to load_lint_model, which lets it decide between the two model
 * files and compiles the chosen one. A failure on another device leads to one more attempt on the
 * CPU; a failure there is final and is reported as an unsupported model.
 */
#include "worker/model_loading.h"

#include "base/environment.h"
#include "base/text.h"
#include "worker/openvino_backend.h"
#include "worker/openvino_runtime.h"
#include "worker/worker_errors.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <chrono>

namespace ostrel::worker {
namespace {

bool regular_file(const std::filesystem::path& p) {
  // With an error code the check does not throw: a path that is missing or cannot be examined
  // counts as no regular file.
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

const char* form_text(ModelForm form) { return form == ModelForm::int8_ir ? "int8 IR" : "f32 ONNX"; }

Error not_compilable(const std::string& model, const Error& error) {
  return lint_unsupported_from_text(
      fmt::format("the '{}' model could not be compiled by OpenVINO on this CPU: {:#}", model, error));
}

}  // namespace

std::optional<std::string> choose_openvino_device() {
  std::optional<std::string> device;
  // The variable's value is taken as it is, without comparing it with the devices OpenVINO lists.
  // An unset, empty or non-UTF-8 value leads to the search below.
  if (auto chosen = env_var("LINTER_OV_DEVICE"); chosen && !chosen->empty() && is_valid_utf8(*chosen)) {
    device = *chosen;
  } else {
    const OpenVinoApi& api = openvino();
    ov_core_t* core = nullptr;
    if (api.ov_core_create(&core) == OK) {
      ov_available_devices_t devices{};
      if (api.ov_core_get_available_devices(core, &devices) == OK) {
        // Any listed device makes "CPU" the answer, and the first GPU then replaces it: CPU,
        // GPU.0, GPU.1 gives "GPU.0", while CPU, NPU gives "CPU". An empty list leaves no device.
        if (devices.size > 0) device = "CPU";
        for (size_t i = 0; i < devices.size; ++i) {
          const std::string name = devices.devices[i];
          if (name.rfind("GPU", 0) == 0) {
            device = name;
            break;
          }
        }
        api.ov_available_devices_free(&devices);
      }
      api.ov_core_free(core);
    }
  }
  if (device) write_worker_line(fmt::format("[linter-worker] OpenVINO device: {}", *device));
  return device;
}

ModelChoice choose_model_file(const std::filesystem::path& models_dir, const std::string& model,
                              const std::string& device) {
  const std::filesystem::path ir = models_dir / "color_neg" / "openvino" / (model + "_int8.xml");
  const std::filesystem::path onnx = models_dir / "color_neg" / (model + ".onnx");
  const ModelChoice ir_choice{ir, ModelForm::int8_ir};
  const ModelChoice onnx_choice{onnx, ModelForm::f32_onnx};
  // Matching the beginning lets numbered names such as "GPU.1" count as a GPU.
  if (device.rfind("GPU", 0) == 0) {
    if (regular_file(onnx)) return onnx_choice;
    if (regular_file(ir)) return ir_choice;
    // With neither file there, a path is still returned, so the absence comes out as an error when
    // the model is compiled.
    return onnx_choice;
  }
  if (regular_file(ir)) return ir_choice;
  return onnx_choice;
}

Result<std::unique_ptr<LintBackend>> load_lint_model(const std::filesystem::path& models_dir, const std::string& model,
                                                     const std::optional<std::string>& device_choice) {
  const auto started = std::chrono::steady_clock::now();
  std::string device = device_choice.value_or("CPU");
  const ModelChoice choice = choose_model_file(models_dir, model, device);
  write_worker_line(
      fmt::format("[linter-worker] '{}': compiling {} for OpenVINO {}", model, form_text(choice.form), device));
  auto compiled = compile_openvino_model(choice.file, device);
  if (!compiled.ok()) {
    if (device == "CPU") return fail(not_compilable(model, compiled.error()));
    write_worker_line(fmt::format("[linter-worker] '{}': OpenVINO {} failed ({:#}); retrying on CPU", model, device,
                                  compiled.error()));
    device = "CPU";
    // The file is not chosen again for the CPU: an ONNX model picked for a GPU stays the ONNX
    // model here, although a first choice for the CPU would prefer the IR.
    compiled = compile_openvino_model(choice.file, device);
    if (!compiled.ok()) return fail(not_compilable(model, compiled.error()));
  }
  write_worker_line(fmt::format("[linter-worker] '{}' ✓ backend: OpenVINO {} | {} | {}", model, device,
                                form_text(choice.form), utf8_lossy(choice.file.string())));
  // The time covers both attempts when the first one failed.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  write_worker_line(fmt::format("[linter-worker] '{}' backend ready in {:.0f} ms", model, ms));
  return std::unique_ptr<LintBackend>(std::move(compiled).value());
}

}  // namespace ostrel::worker
