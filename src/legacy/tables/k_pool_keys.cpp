/*
 * Supplies the built-in pool, regression, keys and key_level records, in which flat_den, edge_den,
 * scale[1] of the keys and div of key_level are divisors that must not be 0.
 */
#include "legacy/tables/k_pool_keys.h"

namespace ostrel::legacy {

KPool builtin_k_pool() {
  // Taken as fractions, the edge pair is 18 / 10 = 1.8 and the flat pair 2 / 10 = 0.2.
  return KPool{
      .cos30 = 0.866025404,
      .edge_den = 10,
      .edge_num = 18,
      .flat_den = 10,
      .flat_num = 2,
      .half = 0.5,
      .half_bias = -1.0,
      .npos_scale = 1024,
      .round = -0.5,
      .weight_max_index = 1023,
  };
}

KRegression builtin_k_regression() {
  // The 22 coefficients are positional, so the zeros are written out: dropping one would move each
  // later coefficient to a different index.
  return KRegression{
      .adj_div = 10,
      .adj_mean_max = 256,
      .adj_span = {256, 460},
      .bias = {.edge = -10, .cap = 10, .div1 = 4, .div2 = 3},
      .coef = {0.2123048, -1.50131492, -0.72010827, 1.43255813, -0.59450557, 0.0,       0.0,       -1.06525749,
               -0.13738388, 0.0,       0.0,         0.00881989, 0.0250282,   0.0,       0.0,       0.5670157,
               0.0,       0.0976694, 0.0,           0.56503009, 0.0,         0.09438178},
      .intercept = 11.81857961,
      .offset = 38,
      .scale = -4.0448,
  };
}

KKeys builtin_k_keys() { return KKeys{.scale = {10000, 4296}}; }

KKeyLevel builtin_k_key_level() { return KKeyLevel{.div = 10, .koff_scale = 3000, .max = 299, .milli = 1000}; }

}  // namespace ostrel::legacy
