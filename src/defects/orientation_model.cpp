#include "defects/orientation.h"

// The build embeds the model (OSTREL_MODELS_DIR/orientation.onnx) when it is
// given one; a build without it has no orientation model.
#ifdef OSTREL_HAS_ORIENTATION_MODEL
extern "C" const unsigned char ostrel_orientation_model[];
extern "C" const unsigned char ostrel_orientation_model_end[];
#endif

namespace ostrel::defects {

std::span<const uint8_t> embedded_orientation_model() {
#ifdef OSTREL_HAS_ORIENTATION_MODEL
  return {ostrel_orientation_model, ostrel_orientation_model_end};
#else
  return {};
#endif
}

}  // namespace ostrel::defects
