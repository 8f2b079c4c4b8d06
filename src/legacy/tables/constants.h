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

// Must stay an aggregate, because builtin_constants() fills it with designated initialisers, which
// C++ accepts only in this declaration order. A member left out there still compiles and silently
// takes its default value.
struct Constants {
  KBaseColour base_colour;
  KColourAdj colour_adj;
  KContrast contrast;
  KBright brightness;
  KFinalLut final_lut;
  // Tied to `out`: once any preset is not 0, check_engine_limits wants out.std_clamp[0] to be no
  // greater than out.std_clamp[1].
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
  // Its maxima are last indexes into Params curves, so raising pct_max means lengthening conf_a,
  // conf_b, conf_c, thin_q and cluster_r7 together.
  KWedge wedge;
  KSubject subject;
  KFace face;
  KFaces faces;
  friend bool operator==(const Constants&, const Constants&) = default;
};

// The tag is unnamed because only its type matters: it picks this overload, and its template
// argument lets argument-dependent lookup find the function in this namespace.
inline const auto& describe(records::RecordTag<Constants>) {
  using C = Constants;
  // Built on the first call and reused by later ones; C++ makes this initialisation thread-safe.
  // The key strings are separate from the member names, so renaming a member leaves its key as it
  // was.
  static const auto desc = records::record<C>(
      "Constants",
      records::required("base_colour", &C::base_colour),
      records::required("colour_adj", &C::colour_adj),
      records::required("contrast", &C::contrast),
      records::required("brightness", &C::brightness),
      records::required("final_lut", &C::final_lut),
      records::required("grad", &C::grad),
      records::required("grey", &C::grey),
      records::required("hd", &C::hd),
      records::required("hue", &C::hue),
      records::required("image_stats", &C::image_stats),
      records::required("keys", &C::keys),
      records::required("key_level", &C::key_level),
      records::required("regression", &C::regression),
      records::required("density_lut", &C::density_lut),
      records::required("matrix1", &C::matrix1),
      records::required("tone", &C::tone),
      records::required("out", &C::out),
      records::required("pool", &C::pool),
      records::required("similar", &C::similar),
      records::required("similar_colour", &C::similar_colour),
      records::required("thin", &C::thin),
      records::required("wedge", &C::wedge),
      records::required("subject", &C::subject),
      records::required("face", &C::face),
      records::required("faces", &C::faces));
  return desc;
}

}  // namespace ostrel::legacy
