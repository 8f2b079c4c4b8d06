// The bundle's "constants": the 25 K records of the Legacy engine's stages,
// each under its own key. Fixed size; owns no further storage.
#pragma once

#include "legacy/tables/k_brightness.h"
#include "legacy/tables/k_colour.h"
#include "legacy/tables/k_face.h"
#include "legacy/tables/k_grey_hd_thin.h"
#include "legacy/tables/k_pool_keys.h"
#include "legacy/tables/k_similarity.h"
#include "legacy/tables/k_subject.h"
#include "legacy/tables/k_tone.h"
#include "legacy/tables/k_wedge.h"
#include "legacy/tables/record_types.h"

namespace ostrel::legacy {

struct Constants {
  KBaseColour base_colour;
  KColourAdj colour_adj;
  KContrast contrast;
  KBright brightness;
  KFinalLut final_lut;
  KGrad grad;
  KGrey grey;
  KHd hd;
  KHue hue;
  KImageStats image_stats;
  KKeys keys;
  KKeyLevel key_level;
  KRegression regression;
  KDensityLut density_lut;
  KMatrix1 matrix1;
  KTone tone;
  KOut out;
  KPool pool;
  KSimilar similar;
  KSimilarColour similar_colour;
  KThin thin;
  KWedge wedge;
  KSubject subject;
  KFace face;
  KFaces faces;
  friend bool operator==(const Constants&, const Constants&) = default;
};

inline const auto& describe(records::RecordTag<Constants>) {
  using C = Constants;
  static const auto desc = records::record<C>(
      "Constants",
      OSTREL_TABLE_FIELD(C, base_colour),
      OSTREL_TABLE_FIELD(C, colour_adj),
      OSTREL_TABLE_FIELD(C, contrast),
      OSTREL_TABLE_FIELD(C, brightness),
      OSTREL_TABLE_FIELD(C, final_lut),
      OSTREL_TABLE_FIELD(C, grad),
      OSTREL_TABLE_FIELD(C, grey),
      OSTREL_TABLE_FIELD(C, hd),
      OSTREL_TABLE_FIELD(C, hue),
      OSTREL_TABLE_FIELD(C, image_stats),
      OSTREL_TABLE_FIELD(C, keys),
      OSTREL_TABLE_FIELD(C, key_level),
      OSTREL_TABLE_FIELD(C, regression),
      OSTREL_TABLE_FIELD(C, density_lut),
      OSTREL_TABLE_FIELD(C, matrix1),
      OSTREL_TABLE_FIELD(C, tone),
      OSTREL_TABLE_FIELD(C, out),
      OSTREL_TABLE_FIELD(C, pool),
      OSTREL_TABLE_FIELD(C, similar),
      OSTREL_TABLE_FIELD(C, similar_colour),
      OSTREL_TABLE_FIELD(C, thin),
      OSTREL_TABLE_FIELD(C, wedge),
      OSTREL_TABLE_FIELD(C, subject),
      OSTREL_TABLE_FIELD(C, face),
      OSTREL_TABLE_FIELD(C, faces));
  return desc;
}

// The values the built-in tables give every record.
Constants builtin_constants();

}  // namespace ostrel::legacy
