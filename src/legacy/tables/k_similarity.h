// Constants of the similarity of frames (by level and by colour) and of the
// contrast step.
#pragma once

#include "records/record.h"

#include <cstdint>

namespace ostrel::legacy {

struct KSimilar {
  int64_t bin_div = 0;
  int64_t bins = 0;
  int64_t max = 0;
  int64_t norm = 0;
  int64_t own_weight = 0;
  int64_t span = 0;
  bool operator==(const KSimilar&) const = default;
};

struct KSimilarColour {
  int64_t max = 0;
  int64_t mean_div = 0;
  bool operator==(const KSimilarColour&) const = default;
};

struct KContrast {
  int64_t base = 0;
  int64_t slope = 0;
  int64_t unit = 0;
  bool operator==(const KContrast&) const = default;
};

inline const auto& describe(records::RecordTag<KSimilar>) {
  using namespace records;
  static const auto desc = record<KSimilar>("KSimilar",
                                            required("bin_div", &KSimilar::bin_div),
                                            required("bins", &KSimilar::bins),
                                            required("max", &KSimilar::max),
                                            required("norm", &KSimilar::norm),
                                            required("own_weight", &KSimilar::own_weight),
                                            required("span", &KSimilar::span));
  return desc;
}

inline const auto& describe(records::RecordTag<KSimilarColour>) {
  using namespace records;
  static const auto desc = record<KSimilarColour>("KSimilarColour",
                                                  required("max", &KSimilarColour::max),
                                                  required("mean_div", &KSimilarColour::mean_div));
  return desc;
}

inline const auto& describe(records::RecordTag<KContrast>) {
  using namespace records;
  static const auto desc = record<KContrast>("KContrast",
                                             required("base", &KContrast::base),
                                             required("slope", &KContrast::slope),
                                             required("unit", &KContrast::unit));
  return desc;
}

// The values the built-in tables give.
KSimilar builtin_k_similar();
KSimilarColour builtin_k_similar_colour();
KContrast builtin_k_contrast();

}  // namespace ostrel::legacy
