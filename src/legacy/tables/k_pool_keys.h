// Constants of the pooling, the regression of the brightness estimate and
// the key levels.
#pragma once

#include "records/record.h"

#include <array>
#include <cstdint>

namespace ostrel::legacy {

struct KPool {
  double cos30 = 0;
  int64_t edge_den = 0;  // edge_num / edge_den
  int64_t edge_num = 0;
  int64_t flat_den = 0;  // flat_num / flat_den
  int64_t flat_num = 0;
  double half = 0;
  double half_bias = 0;
  int64_t npos_scale = 0;
  double round = 0;
  int64_t weight_max_index = 0;
  bool operator==(const KPool&) const = default;
};

struct KRegressionBias {
  int64_t edge = 0;
  int64_t cap = 0;
  int64_t div1 = 0;
  int64_t div2 = 0;
  bool operator==(const KRegressionBias&) const = default;
};

struct KRegression {
  int64_t adj_div = 0;
  int64_t adj_mean_max = 0;
  std::array<int64_t, 2> adj_span{};
  KRegressionBias bias;
  std::array<double, 22> coef{};
  double intercept = 0;
  int64_t offset = 0;
  double scale = 0;
  bool operator==(const KRegression&) const = default;
};

// Not the bundle's top-level "keys" (the key widths): the constants' scale
// of the key levels.
struct KKeys {
  std::array<int64_t, 2> scale{};
  bool operator==(const KKeys&) const = default;
};

struct KKeyLevel {
  int64_t div = 0;
  int64_t koff_scale = 0;
  int64_t max = 0;
  int64_t milli = 0;
  bool operator==(const KKeyLevel&) const = default;
};

inline const auto& describe(records::RecordTag<KPool>) {
  using namespace records;
  static const auto desc = record<KPool>("KPool",
                                         required("cos30", &KPool::cos30),
                                         required("edge_den", &KPool::edge_den),
                                         required("edge_num", &KPool::edge_num),
                                         required("flat_den", &KPool::flat_den),
                                         required("flat_num", &KPool::flat_num),
                                         required("half", &KPool::half),
                                         required("half_bias", &KPool::half_bias),
                                         required("npos_scale", &KPool::npos_scale),
                                         required("round", &KPool::round),
                                         required("weight_max_index", &KPool::weight_max_index));
  return desc;
}

inline const auto& describe(records::RecordTag<KRegressionBias>) {
  using namespace records;
  static const auto desc = record<KRegressionBias>("KRegressionBias",
                                                   required("edge", &KRegressionBias::edge),
                                                   required("cap", &KRegressionBias::cap),
                                                   required("div1", &KRegressionBias::div1),
                                                   required("div2", &KRegressionBias::div2));
  return desc;
}

inline const auto& describe(records::RecordTag<KRegression>) {
  using namespace records;
  static const auto desc = record<KRegression>("KRegression",
                                               required("adj_div", &KRegression::adj_div),
                                               required("adj_mean_max", &KRegression::adj_mean_max),
                                               required("adj_span", &KRegression::adj_span),
                                               required("bias", &KRegression::bias),
                                               required("coef", &KRegression::coef),
                                               required("intercept", &KRegression::intercept),
                                               required("offset", &KRegression::offset),
                                               required("scale", &KRegression::scale));
  return desc;
}

inline const auto& describe(records::RecordTag<KKeys>) {
  using namespace records;
  static const auto desc = record<KKeys>("KKeys", required("scale", &KKeys::scale));
  return desc;
}

inline const auto& describe(records::RecordTag<KKeyLevel>) {
  using namespace records;
  static const auto desc = record<KKeyLevel>("KKeyLevel",
                                             required("div", &KKeyLevel::div),
                                             required("koff_scale", &KKeyLevel::koff_scale),
                                             required("max", &KKeyLevel::max),
                                             required("milli", &KKeyLevel::milli));
  return desc;
}

// The values the built-in tables give.
KPool builtin_k_pool();
KRegression builtin_k_regression();
KKeys builtin_k_keys();
KKeyLevel builtin_k_key_level();

}  // namespace ostrel::legacy
