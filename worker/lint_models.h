// The temporary models folder: the embedded model files written out for
// OpenVINO, which reads models from files only.
#pragma once

#include "base/result.h"
#include "worker/embedded_models.h"

#include <filesystem>

namespace ostrel::worker {

// The folder and everything in it, removed when this is dropped or earlier
// through remove(); a failure to remove is ignored.
class TempModelsDir {
 public:
  TempModelsDir() = default;
  explicit TempModelsDir(std::filesystem::path folder) : folder_(std::move(folder)) {}
  TempModelsDir(TempModelsDir&& other) noexcept : folder_(std::exchange(other.folder_, {})) {}
  TempModelsDir& operator=(TempModelsDir&& other) noexcept {
    if (this != &other) {
      remove();
      folder_ = std::exchange(other.folder_, {});
    }
    return *this;
  }
  TempModelsDir(const TempModelsDir&) = delete;
  TempModelsDir& operator=(const TempModelsDir&) = delete;
  ~TempModelsDir() { remove(); }

  [[nodiscard]] const std::filesystem::path& path() const { return folder_; }
  void remove();

 private:
  std::filesystem::path folder_;
};

// TMPDIR when set and not empty (a relative one against the current
// folder), else "/tmp".
std::filesystem::path temp_root();

// Makes "ostrel-linter-models-XXXXXX" (mode 0700) in the temporary folder
// and writes the six files into "color_neg" and "color_neg/openvino".
Result<TempModelsDir> write_lint_models(const LintModelBytes& models);

}  // namespace ostrel::worker
