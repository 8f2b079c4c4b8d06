/*
 * Assembles the built-in Constants by calling one builder for each record and placing each result
 * under its key; nothing here checks the values, which is left to check_engine_limits.
 */
#include "legacy/tables/constants.h"

namespace ostrel::legacy {

Constants builtin_constants() {
  // Designated initialisers must follow the declaration order of Constants, so moving a member
  // there means moving its line here too.
  return Constants{
      .base_colour = builtin_k_base_colour(),
      .colour_adj = builtin_k_colour_adj(),
      .contrast = builtin_k_contrast(),
      .brightness = builtin_k_bright(),
      .final_lut = builtin_k_final_lut(),
      .grad = builtin_k_grad(),
      .grey = builtin_k_grey(),
      .hd = builtin_k_hd(),
      .hue = builtin_k_hue(),
      .image_stats = builtin_k_image_stats(),
      .keys = builtin_k_keys(),
      .key_level = builtin_k_key_level(),
      .regression = builtin_k_regression(),
      .density_lut = builtin_k_density_lut(),
      .matrix1 = builtin_k_matrix1(),
      .tone = builtin_k_tone(),
      .out = builtin_k_out(),
      .pool = builtin_k_pool(),
      .similar = builtin_k_similar(),
      .similar_colour = builtin_k_similar_colour(),
      .thin = builtin_k_thin(),
      .wedge = builtin_k_wedge(),
      .subject = builtin_k_subject(),
      .face = builtin_k_face(),
      .faces = builtin_k_faces(),
  };
}

}  // namespace ostrel::legacy
