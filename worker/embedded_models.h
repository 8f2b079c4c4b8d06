// The dust and scratch models the program carries, in both forms.
#pragma once

#include <optional>
#include <string_view>

namespace ostrel::worker {

struct LintModelBytes {
  std::string_view dust_onnx;
  std::string_view scratches_onnx;
  std::string_view dust_xml;
  std::string_view dust_bin;
  std::string_view scratches_xml;
  std::string_view scratches_bin;
};

// None in a build made without a models folder (OSTREL_MODELS_DIR).
std::optional<LintModelBytes> embedded_lint_models();

}  // namespace ostrel::worker
