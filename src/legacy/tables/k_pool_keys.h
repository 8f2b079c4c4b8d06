// Constants of the pooling, the regression of the brightness estimate and
// the key levels.
#pragma once

#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

// The edge and flat ratios are each kept as a pair of whole numbers. A default-made record holds
// zero in every field, the denominators included, so it must be filled before either ratio is
// taken.
struct KPool {
  F64 cos30 = 0;
  I64 edge_den = 0;  // edge_num / edge_den
  I64 edge_num = 0;
  I64 flat_den = 0;  // flat_num / flat_den
  I64 flat_num = 0;
  F64 half = 0;
  F64 half_bias = 0;
  I64 npos_scale = 0;
  F64 round = 0;
  I64 weight_max_index = 0;
  // Compares member by member with no tolerance, so floating fields that differ only in the last
  // bit make two records unequal.
  friend bool operator==(const KPool&, const KPool&) = default;
};

// KRegression holds this record by value, so its definition has to come first.
struct KRegressionBias {
  I64 edge = 0;
  I64 cap = 0;
  I64 div1 = 0;
  I64 div2 = 0;
  friend bool operator==(const KRegressionBias&, const KRegressionBias&) = default;
};

struct KRegression {
  I64 adj_div = 0;
  I64 adj_mean_max = 0;
  I64s<2> adj_span{};
  KRegressionBias bias;
  // The type fixes the count at 22; the intercept is held apart from the coefficients.
  F64s<22> coef{};
  F64 intercept = 0;
  I64 offset = 0;
  F64 scale = 0;
  friend bool operator==(const KRegression&, const KRegression&) = default;
};

// Not the bundle's top-level "keys" (the key widths): the constants' scale
// of the key levels.
struct KKeys {
  // The empty braces set both entries to zero.
  I64s<2> scale{};
  friend bool operator==(const KKeys&, const KKeys&) = default;
};

struct KKeyLevel {
  I64 div = 0;
  I64 koff_scale = 0;
  I64 max = 0;
  I64 milli = 0;
  friend bool operator==(const KKeyLevel&, const KKeyLevel&) = default;
};

// The unnamed tag carries no data: its type alone picks the overload for KPool.
inline const auto& describe(records::RecordTag<KPool>) {
  using K = KPool;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Threads that arrive during that first call wait for it to finish.
  static const auto desc = records::record<K>(
      "KPool",
      records::required("cos30", &K::cos30),
      records::required("edge_den", &K::edge_den),
      records::required("edge_num", &K::edge_num),
      records::required("flat_den", &K::flat_den),
      records::required("flat_num", &K::flat_num),
      records::required("half", &K::half),
      records::required("half_bias", &K::half_bias),
      records::required("npos_scale", &K::npos_scale),
      records::required("round", &K::round),
      records::required("weight_max_index", &K::weight_max_index));
  return desc;
}

// The return type is deduced, so the body must be seen before any use. That is why it stands ahead
// of the description of KRegression, which nests this record.
inline const auto& describe(records::RecordTag<KRegressionBias>) {
  using K = KRegressionBias;
  static const auto desc = records::record<K>(
      "KRegressionBias",
      records::required("edge", &K::edge),
      records::required("cap", &K::cap),
      records::required("div1", &K::div1),
      records::required("div2", &K::div2));
  return desc;
}

// Each field is required, so a bundle that lacks one fails to decode.
inline const auto& describe(records::RecordTag<KRegression>) {
  using K = KRegression;
  static const auto desc = records::record<K>(
      "KRegression",
      records::required("adj_div", &K::adj_div),
      records::required("adj_mean_max", &K::adj_mean_max),
      records::required("adj_span", &K::adj_span),
      records::required("bias", &K::bias),
      records::required("coef", &K::coef),
      records::required("intercept", &K::intercept),
      records::required("offset", &K::offset),
      records::required("scale", &K::scale));
  return desc;
}

inline const auto& describe(records::RecordTag<KKeys>) {
  using K = KKeys;
  static const auto desc = records::record<K>(
      "KKeys",
      records::required("scale", &K::scale));
  return desc;
}

inline const auto& describe(records::RecordTag<KKeyLevel>) {
  using K = KKeyLevel;
  static const auto desc = records::record<K>(
      "KKeyLevel",
      records::required("div", &K::div),
      records::required("koff_scale", &K::koff_scale),
      records::required("max", &K::max),
      records::required("milli", &K::milli));
  return desc;
}

// The values the built-in tables give.
KPool builtin_k_pool();
// Returned by value, so a caller's changes stay in its own copy.
KRegression builtin_k_regression();
KKeys builtin_k_keys();
KKeyLevel builtin_k_key_level();

}  // namespace ostrel::legacy
