// The limits a loaded bundle must keep so that the engine never divides by
// zero or indexes past a curve: each broken on a full bundle, one at a time.
#include "legacy/tables/engine_limits.h"

#include "legacy/tables/validation.h"
#include "test_bundle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

using testing::full_test_bundle;

// One case of the table below: a change that breaks a limit on an otherwise full bundle, and the
// refusal it must lead to. Both are kept together because a bundle refused for the wrong reason
// must fail the test too.
struct Limit {
  // Gets both halves of the bundle by reference, so one signature serves limits on either half and
  // limits that join the two, such as a curve's length in Params against an index bound in
  // Constants.
  std::function<void(Params&, Constants&)> change;
  // The whole error text, compared exactly, so rewording a message or printing its numbers
  // differently breaks the case.
  std::string message;
};

// Folds the result into one string so that accepted and refused bundles are compared in the same
// way. The error is read only when the result is not ok. The brackets keep the accepted mark apart
// from the expected messages, which begin with a field's name.
std::string outcome(const Bundle& b) {
  auto r = check_engine_limits(b.params, b.constants);
  return r.ok() ? std::string("[accepted]") : r.error().message;
}

// The baseline for the other tests: if the full bundle were refused by itself, a refusal below
// would say nothing about the change a case makes.
TEST(EngineLimits, FullBundleKeepsThem) { EXPECT_EQ(outcome(full_test_bundle()), "[accepted]"); }

// The field named in the message is not always the one changed. Setting hist_pad to 1 leaves
// hist_origin at 1 but narrows its range from 0 to 2 down to 0 to 0, so hist_origin is reported.
// In the same way, a std_max of 256 is reported as a spread_cw that is one entry short.
TEST(EngineLimits, EachBrokenLimitIsNamed) {
  // A curve read up to a bound needs bound + 1 entries, since index 0 counts: pct_max 99 needs
  // 100. This is broken from both sides, by cutting conf_a to 50 entries and by raising pct_max to
  // 100. In the second case conf_c, thin_q and cluster_r7, also 100 long, become too short as
  // well, and conf_a must still be the one named.
  const std::vector<Limit> cases = {
      {[](Params&, Constants& k) { k.thin.factors[2] = 0; }, "thin.factors[2] is 0 (below 1)"},
      {[](Params&, Constants& k) { k.thin.factors[0] = -2; }, "thin.factors[0] is -2 (below 1)"},
      {[](Params& p, Constants&) { p.chroma_t2.clear(); }, "chroma_t2 has 0 entries (needs at least 1)"},
      {[](Params&, Constants& k) { k.tone.r_max = -1; }, "tone.r_max is -1 (below 0)"},
      {[](Params&, Constants& k) { k.tone.c_max = -1; }, "tone.c_max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.one_d = 0; }, "one_d is 0"},
      {[](Params&, Constants& k) { k.key_level.div = 0; }, "key_level.div is 0"},
      {[](Params&, Constants& k) { k.key_level.max = -1; }, "key_level.max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.base_chroma.clear(); }, "base_chroma has 0 entries (needs at least 1)"},
      {[](Params& p, Constants&) { p.grow_t3.clear(); }, "grow_t3 has 0 entries (needs at least 1)"},
      {[](Params& p, Constants&) { p.bin_scale[0] = 0; }, "bin_scale[0] is 0"},
      {[](Params& p, Constants&) { p.bin_scale[1] = 0; }, "bin_scale[1] is 0"},
      {[](Params&, Constants& k) { k.pool.flat_den = 0; }, "pool.flat_den is 0"},
      {[](Params&, Constants& k) { k.pool.edge_den = 0; }, "pool.edge_den is 0"},
      {[](Params& p, Constants&) { p.pair_weight.clear(); }, "pair_weight has 0 entries (needs at least 1)"},
      {[](Params& p, Constants&) { p.occ.clear(); }, "occ has 0 entries (needs at least 1)"},
      {[](Params&, Constants& k) { k.grey.phi_div = 0; }, "grey.phi_div is 0"},
      {[](Params&, Constants& k) { k.grey.trust_den = 0; }, "grey.trust_den is 0"},
      {[](Params& p, Constants&) { p.trust.resize(299); }, "trust has 299 entries (grey.trust_max 299 needs 300)"},
      {[](Params& p, Constants& k) {
         // An index bound below 0 still calls for one entry. A plain -4 + 1 = -3 would let an
         // empty curve pass, so the curve has to be emptied along with the negative bound to show
         // that the need stops at 1.
         p.trust.clear();
         k.grey.trust_max = -4;
       },
       "trust has 0 entries (grey.trust_max -4 needs 1)"},
      {[](Params& p, Constants&) { p.chroma_w.clear(); }, "chroma_w has 0 entries (needs at least 1)"},
      {[](Params&, Constants& k) { k.wedge.level_max = -1; }, "wedge.level_max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.level_lv.resize(511); }, "level_lv has 511 entries (wedge.level_max 511 needs 512)"},
      {[](Params&, Constants& k) { k.wedge.pct_max = -1; }, "wedge.pct_max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.conf_a.resize(50); }, "conf_a has 50 entries (wedge.pct_max 99 needs 100)"},
      {[](Params& p, Constants&) { p.conf_b.clear(); }, "conf_b has 0 entries (wedge.pct_max 99 needs 100)"},
      {[](Params&, Constants& k) { k.wedge.pct_max = 100; }, "conf_a has 100 entries (wedge.pct_max 100 needs 101)"},
      {[](Params& p, Constants&) { p.conf_c.pop_back(); }, "conf_c has 99 entries (wedge.pct_max 99 needs 100)"},
      {[](Params& p, Constants&) { p.thin_q.pop_back(); }, "thin_q has 99 entries (wedge.pct_max 99 needs 100)"},
      {[](Params& p, Constants&) { p.cluster_r7.pop_back(); },
       "cluster_r7 has 99 entries (wedge.pct_max 99 needs 100)"},
      {[](Params&, Constants& k) { k.wedge.std_max = 256; }, "spread_cw has 256 entries (wedge.std_max 256 needs 257)"},
      {[](Params&, Constants& k) { k.wedge.std_max = -1; }, "wedge.std_max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.hue.pop_back(); }, "hue has 359 entries (colour_adj.hue_max 359 needs 360)"},
      {[](Params&, Constants& k) { k.colour_adj.hue_max = -1; }, "colour_adj.hue_max is -1 (below 0)"},
      {[](Params&, Constants& k) { k.similar_colour.mean_div = 0; }, "similar_colour.mean_div is 0"},
      {[](Params& p, Constants&) { p.similar_t.pop_back(); },
       "similar_t has 127 entries (similar_colour.max 127 needs 128)"},
      {[](Params&, Constants& k) { k.similar_colour.max = -1; }, "similar_colour.max is -1 (below 0)"},
      {[](Params& p, Constants&) { p.frame_count_factor.pop_back(); },
       "frame_count_factor has 31 entries (final_lut.max_frames 31 needs 32)"},
      {[](Params&, Constants& k) { k.final_lut.max_frames = -1; }, "final_lut.max_frames is -1 (below 0)"},
      {[](Params&, Constants& k) { k.final_lut.pct = 0; }, "final_lut.pct is 0"},
      {[](Params&, Constants& k) { k.brightness.cells = 0; }, "brightness.cells is 0 (outside 1 to 256)"},
      {[](Params&, Constants& k) { k.brightness.cells = 257; }, "brightness.cells is 257 (outside 1 to 256)"},
      {[](Params&, Constants& k) { k.brightness.area_div[0] = 0; }, "brightness.area_div[0] is 0"},
      {[](Params&, Constants& k) { k.brightness.cell_weight_div = 0; }, "brightness.cell_weight_div is 0"},
      {[](Params& p, Constants&) { p.contrast_ct.clear(); }, "contrast_ct has 0 entries (needs at least 1)"},
      {[](Params& p, Constants&) { p.occ2.clear(); }, "occ2 has 0 entries (needs at least 1)"},
      {[](Params& p, Constants&) { p.pos.clear(); }, "pos has 0 entries (needs at least 1)"},
      {[](Params&, Constants& k) { k.brightness.level_scale = 0; }, "brightness.level_scale is 0 (below 1)"},
      {[](Params&, Constants& k) { k.similar.own_weight = 0; }, "similar.own_weight is 0 (below 1)"},
      {[](Params&, Constants& k) { k.similar.bin_div = 0; }, "similar.bin_div is 0"},
      {[](Params&, Constants& k) { k.similar.max = -1; }, "similar.max is -1 (below 0)"},
      {[](Params&, Constants& k) { k.subject.thumb_max = -1; }, "subject.thumb_max is -1 (below 0)"},
      {[](Params&, Constants& k) { k.subject.norm[1] = 64; }, "subject.norm[1] is 64 (outside 0 to 63)"},
      {[](Params&, Constants& k) { k.subject.norm[1] = -1; }, "subject.norm[1] is -1 (outside 0 to 63)"},
      {[](Params&, Constants& k) { k.subject.norm_max = -1; }, "subject.norm_max is -1 (below 0)"},
      {[](Params&, Constants& k) { k.subject.map_div = 0; }, "subject.map_div is 0"},
      {[](Params&, Constants& k) { k.subject.mean_div = 0; }, "subject.mean_div is 0"},
      {[](Params&, Constants& k) { k.subject.hue_div = 0; }, "subject.hue_div is 0"},
      {[](Params&, Constants& k) { k.subject.hist_bin = -2; }, "subject.hist_bin is -2 (below 1)"},
      {[](Params&, Constants& k) { k.subject.hist_origin = 3; }, "subject.hist_origin is 3 (outside 0 to 2)"},
      {[](Params&, Constants& k) { k.subject.hist_pad = 1; }, "subject.hist_origin is 1 (outside 0 to 0)"},
      {[](Params&, Constants& k) { k.faces.blur[0] = 0; }, "faces.blur[0] is 0 (below 1)"},
      {[](Params&, Constants& k) { k.faces.blur[1] = -3; }, "faces.blur[1] is -3 (below 1)"},
      {[](Params&, Constants& k) { k.faces.smooth_half = -1; }, "faces.smooth_half is -1 (below 0)"},
      {[](Params&, Constants& k) { k.subject.crop_pad = -1; }, "subject.crop_pad is -1 (below 0)"},
      {[](Params&, Constants& k) { k.faces.norm_tail_div = 0; }, "faces.norm_tail_div is 0"},
      {[](Params&, Constants& k) { k.faces.reduced[0] = 0; }, "faces.reduced[0] is 0 (below 1)"},
      {[](Params&, Constants& k) { k.faces.reduced[1] = -10; }, "faces.reduced[1] is -10 (below 1)"},
      {[](Params&, Constants& k) { k.keys.scale[1] = 0; }, "keys.scale[1] is 0"},
      {[](Params&, Constants& k) { k.out.std_clamp = {961, 960}; },
       "out.std_clamp is 961 .. 960 (the lower bound is above the upper)"},
  };
  for (const Limit& c : cases) {
    // A fresh bundle for each case keeps one broken limit out of the next case. With a shared
    // bundle, an earlier break could go on being reported in place of the new one.
    Bundle b = full_test_bundle();
    c.change(b.params, b.constants);
    // EXPECT lets the loop go on after a failed case, and the expected text in the failure output
    // tells which case it was.
    EXPECT_EQ(outcome(b), c.message);
  }
}

// Values just on the accepted side, to catch checks that are too strict: 256 cells pass where 257
// are refused, norm[1] may be 63 but not 64, and crop_pad may be 0 but not -1. With pct_max at 0
// the curves of 100 entries are far longer than needed and still pass, so the lengths are
// minimums, not exact sizes.
TEST(EngineLimits, EdgesThatPass) {
  const std::vector<std::function<void(Params&, Constants&)>> cases = {
      [](Params&, Constants& k) { k.thin.factors = {1, 1, 1, 1}; },
      [](Params&, Constants& k) { k.brightness.cells = 256; },
      [](Params&, Constants& k) { k.subject.norm[1] = 63; },
      [](Params&, Constants& k) { k.subject.hist_origin = 0; },
      [](Params&, Constants& k) { k.subject.crop_pad = 0; },
      [](Params&, Constants& k) { k.wedge.pct_max = 0; },
      [](Params& p, Constants& k) {  // a trust index that is always 0
        // One entry is enough only together with the negative bound below: with the full bundle's
        // trust_max of 299 the same curve would need 300.
        p.trust.resize(1);
        k.grey.trust_max = -7;
      },
      [](Params&, Constants& k) {  // an inverted clamp that no preset uses
        // The presets have to be zeroed along with the clamp. With the full bundle's presets an
        // inverted clamp is refused, as the 961 .. 960 case above shows.
        k.grad.presets = {0, 0, 0, 0, 0};
        k.out.std_clamp = {960, 32};
      },
      [](Params& p, Constants&) { p.one_d = -512; },  // any non-zero divisor
      [](Params& p, Constants&) { p.chroma_t2.resize(1); },
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Bundle b = full_test_bundle();
    cases[i](b.params, b.constants);
    // All cases expect the same text, so the index, counted from 0 in list order, is what tells
    // which one failed.
    EXPECT_EQ(outcome(b), "[accepted]") << "case " << i;
  }
}

// Pins the order of the checks: a bundle that breaks both a shape rule and an engine limit is
// refused for its shape, and the limit comes up only once the shape is mended.
TEST(EngineLimits, ValidationRefusesAfterTheShapeChecks) {
  Bundle both = full_test_bundle();
  both.constants.key_level.div = 0;
  both.faces.templates_20 = {{}};
  EXPECT_EQ(validate_legacy_tables(both).error().message, "templates_20 has 1 templates");
  // An empty list passes the template count check where a single template did not, so the next
  // refusal is for key_level.div, which has been 0 since the start.
  both.faces.templates_20.clear();
  EXPECT_EQ(validate_legacy_tables(both).error().message, "key_level.div is 0");
  // The first broken limit is named when several are.
  both.constants.final_lut.pct = 0;
  // Three limits are broken by now. key_level.div must still be the one named, so the order of the
  // checks decides, not the number of faults.
  both.params.occ.clear();
  EXPECT_EQ(validate_legacy_tables(std::move(both)).error().message, "key_level.div is 0");
}

}  // namespace
}  // namespace ostrel::legacy
