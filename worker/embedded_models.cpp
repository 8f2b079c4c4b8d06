// Built alone into its own library, so that a program that brings its own
// definition (the test program, with tiny models) replaces this one.
#include "worker/embedded_models.h"

#ifdef OSTREL_EMBEDDED_MODELS
extern "C" {
// Each model is a pair of symbols, its first byte and the one just past its last, so no length is
// stored. C linkage keeps the names unmangled, to match the object that defines them.
#define OSTREL_MODEL_SYMBOLS(name) extern const unsigned char name[], name##_end[];
OSTREL_MODEL_SYMBOLS(ostrel_model_dust_onnx)
OSTREL_MODEL_SYMBOLS(ostrel_model_scratches_onnx)
OSTREL_MODEL_SYMBOLS(ostrel_model_dust_xml)
OSTREL_MODEL_SYMBOLS(ostrel_model_dust_bin)
OSTREL_MODEL_SYMBOLS(ostrel_model_scratches_xml)
OSTREL_MODEL_SYMBOLS(ostrel_model_scratches_bin)
#undef OSTREL_MODEL_SYMBOLS
}
#endif

namespace ostrel::worker {

std::optional<LintModelBytes> embedded_lint_models() {
#ifdef OSTREL_EMBEDDED_MODELS
  const auto bytes = [](const unsigned char* begin, const unsigned char* end) {
    // The view copies nothing: it points at the arrays themselves, and its length is the distance
    // between the two symbols.
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
  };
  // The order must follow the fields of LintModelBytes: they are filled by position and share one
  // type, so a swapped pair would still compile.
  return LintModelBytes{bytes(ostrel_model_dust_onnx, ostrel_model_dust_onnx_end),
                        bytes(ostrel_model_scratches_onnx, ostrel_model_scratches_onnx_end),
                        bytes(ostrel_model_dust_xml, ostrel_model_dust_xml_end),
                        bytes(ostrel_model_dust_bin, ostrel_model_dust_bin_end),
                        bytes(ostrel_model_scratches_xml, ostrel_model_scratches_xml_end),
                        bytes(ostrel_model_scratches_bin, ostrel_model_scratches_bin_end)};
#else
  return std::nullopt;
#endif
}

}  // namespace ostrel::worker
