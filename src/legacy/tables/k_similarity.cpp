/*
 * Gives the built-in values of the level similarity, colour similarity and contrast records, with
 * no input and no state.
 */
#include "legacy/tables/k_similarity.h"

namespace ostrel::legacy {

KSimilar builtin_k_similar() {
  return KSimilar{.bin_div = 8, .bins = 128, .max = 100, .norm = 512, .own_weight = 100, .span = 3};
}

KSimilarColour builtin_k_similar_colour() { return KSimilarColour{.max = 127, .mean_div = 2}; }

KContrast builtin_k_contrast() { return KContrast{.base = 300, .slope = 20, .unit = 1000}; }

}  // namespace ostrel::legacy
