#include "legacy/preview_params.h"

#include "legacy/pixel_render_reference.h"
#include "legacy/tables/loader.h"

namespace ostrel::legacy {

void legacy_preview_params(PreviewParams& params, const RollDecisions& roll, const FrameDecisions& frame,
                           const Correction& correction) {
  params.legacy = legacy_render_params(roll, &frame, correction, shared_legacy_tables());
}

// Floats compare exactly, so a not-a-number never equals anything and 0
// equals -0. A record on the plain levels conversion (hd_on 2) carries no
// meaning in its Legacy half: two such records are equal whatever it holds,
// and never equal to one on the Legacy look.
bool operator==(const PreviewParams& a, const PreviewParams& b) {
  const bool levels_equal = a.master_black == b.master_black && a.master_white == b.master_white &&
                            a.master_gamma == b.master_gamma && a.black == b.black && a.white == b.white &&
                            a.gamma == b.gamma && a.coupling == b.coupling && a.crossover == b.crossover &&
                            a.correction == b.correction && a.correction_offset == b.correction_offset &&
                            a.contrast == b.contrast && a.process == b.process && a.invert == b.invert;
  if (!levels_equal) return false;
  if (a.legacy.hd_on == hd_no_legacy || b.legacy.hd_on == hd_no_legacy) {
    return a.legacy.hd_on == b.legacy.hd_on;
  }
  return a.legacy == b.legacy;
}

}  // namespace ostrel::legacy
