// The six-frame test roll from its scan file to the frame analysis, with
// the built-in tables and the scanner gains, dumped as JSON and compared
// with the reviewed dump in data/roll_analysis/ (integers and texts
// exactly, fractions to 1e-9 relative). The fresh dump is written to
// build/test-out/legacy/test_roll_analysis.json for a look or a renewal.
#include "test_roll.h"

#include "base/file_io.h"
#include "legacy/builtin_tables.h"
#include "legacy/frame_analysis.h"
#include "legacy/frame_sampling.h"
#include "legacy/prescan.h"
#include "legacy/tables/loader.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

namespace ostrel::legacy {
namespace {

using Json = nlohmann::ordered_json;

// Runs the test roll through the prescan, the density codes, the gap base, the frame sampling and
// the frame analysis, and gathers what these stages yield in one JSON tree. Small converters build
// the parts of that tree, cutting lookup tables down to a few probes and the per-sample flags to
// counts. The test writes the tree out first, then parses it back and walks it against the
// reviewed dump, stopping at the first difference. The order of the stages is fixed, since the
// later ones take the results of the earlier ones.
Json percentiles(const PercentileSet& s) { return {{"lo", s.lo}, {"hi", s.hi}, {"range", s.range}}; }

// A table at a few codes, and at the frame's means.
Json probe(const ChannelLuts& luts, const Int3& mean) {
  Json out = Json::object();
  // Code 4095 is the last index of a 12-bit table, so each channel's table must hold at least 4096
  // entries.
  for (const int64_t code : {0, 512, 1024, 2048, 3072, 4095}) {
    Json row = Json::array();
    for (size_t c = 0; c < 3; ++c) row.push_back(luts[c][static_cast<size_t>(code)]);
    out[std::to_string(code)] = row;
  }
  Json at_mean = Json::array();
  // The mean is cast straight to an index, so it must not be negative and must lie inside the
  // table. Each channel reads its own table at its own mean.
  for (size_t c = 0; c < 3; ++c) at_mean.push_back(luts[c][static_cast<size_t>(mean[c])]);
  out["at_mean"] = at_mean;
  return out;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
  // An empty optional becomes null instead of a dropped key, so a value that appears or disappears
  // is reported at its own path.
  return v ? Json(*v) : Json(nullptr);
}

Json grey_fit_json(const GreyFit& g) {
  // The pairs stay an array in the fit's order, so a mere reordering counts as a difference too.
  Json pairs = Json::array();
  for (const PairFit& p : g.pairs)
    pairs.push_back({{"label", p.label},
                     {"lo_bin", p.lo_bin},
                     {"hi_bin", p.hi_bin},
                     {"bins_used", p.bins_used},
                     {"weight", p.weight},
                     {"slope", p.slope},
                     {"offset", p.offset},
                     {"trusted_slope", p.trusted_slope},
                     {"trusted_offset", p.trusted_offset}});
  return {{"trust_index", optional_json(g.trust_index)},
          {"trust", optional_json(g.trust)},
          {"mean_weight", optional_json(g.mean_weight)},
          {"cast", optional_json(g.cast)},
          {"pairs", pairs},
          {"mixed_mean", g.mixed_mean},
          {"grey_world", g.grey_world},
          {"grey_weight", g.grey_weight},
          {"blended", g.blended},
          {"grey_count", g.grey_count},
          {"sl", g.sl},
          {"al", g.al}};
}

// Each key repeats the field's name, so a reported path such as $.frames[2].features.net leads
// straight to the field.
Json features_json(const CastFeatures& f) {
  return {{"sector_weight", f.sector_weight},
          {"dominant", f.dominant},
          {"total_weight", f.total_weight},
          {"hue_angle", f.hue_angle},
          {"dominant_mean", f.dominant_mean},
          {"wedge_weight", f.wedge_weight},
          {"wedge_mean", f.wedge_mean},
          {"wedge_count", f.wedge_count},
          {"wedge_share_index", f.wedge_share_index},
          {"mean_weight_index", f.mean_weight_index},
          {"neutral_index", f.neutral_index},
          {"shadow_share", f.shadow_share},
          {"spread_index", f.spread_index},
          {"cluster_index", f.cluster_index},
          {"confidence", f.confidence},
          {"spread_weight", f.spread_weight},
          {"shadow_weight", f.shadow_weight},
          {"light_weight", f.light_weight},
          {"adjacency", f.adjacency},
          {"strength", f.strength},
          {"opposite_weight", f.opposite_weight},
          {"opposite_mean", f.opposite_mean},
          {"opposite_count", f.opposite_count},
          {"opposite_spread_index", f.opposite_spread_index},
          {"opposite_spread_weight", f.opposite_spread_weight},
          {"denominator", f.denominator},
          {"net", f.net},
          {"hue_index", f.hue_index},
          {"hue_factor", f.hue_factor},
          {"own_cast", f.own_cast},
          {"pooled_cast", f.pooled_cast}};
}

Json frame_json(const FrameAnalysis& f) {
  std::map<std::string, int64_t> flags;
  // Only the number of samples per flag value is kept, not which samples carry it: flags 0, 0, 3
  // become {"0": 2, "3": 1}. The byte is widened to an integer by to_string, so the key is its
  // decimal text.
  for (const uint8_t b : f.flags) ++flags[std::to_string(b)];
  Json pool = Json::array();
  for (const auto& [index, weight] : f.pool) pool.push_back({index, weight});
  return {{"columns", f.columns},
          {"rows", f.rows},
          {"n", f.n},
          {"slot_a", percentiles(f.slot_a)},
          {"slot_b", percentiles(f.slot_b)},
          {"slot_c", percentiles(f.slot_c)},
          {"slot_d", percentiles(f.slot_d)},
          {"mean", f.mean},
          {"base_coloured", f.base_coloured},
          {"seeds", f.seeds},
          {"coloured", f.coloured},
          {"flags", flags},
          {"grey_count", f.grey_count},
          {"grey_sum", f.grey_sum},
          {"excluded", f.excluded},
          {"exclusion", f.exclusion},
          {"grey_fit", grey_fit_json(f.grey_fit)},
          {"sl", f.sl},
          {"al", f.al},
          {"lut", probe(f.lut, f.mean)},
          {"bounded_slope", f.bounded_slope},
          {"intercept", f.intercept},
          {"mean_shift", f.mean_shift},
          {"tone_lut", probe(f.tone_lut, f.mean)},
          {"features", features_json(f.features)},
          {"pool", pool}};
}

// Integers and texts must match exactly, fractions to 1e-9 relative; the
// first difference is reported with its path.
std::string first_difference(const Json& want, const Json& got, const std::string& path) {
  // A float on either side is enough to compare by value, so 3 in one dump and 3.0 in the other
  // agree here instead of failing the type check below.
  if (want.is_number_float() || got.is_number_float()) {
    if (!want.is_number() || !got.is_number()) return path + ": " + want.dump() + " vs " + got.dump();
    const double a = want.get<double>(), b = got.get<double>();
    // The 1.0 in the maximum turns the relative limit into an absolute one for small values: 450.0
    // may be off by 4.5e-7, while 0.001 may be off by 1e-9. Without it, a value near zero would
    // have almost no tolerance.
    if (std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)})) return "";
    return path + ": " + want.dump() + " vs " + got.dump();
  }
  // The parser stores non-negative integers as unsigned and negative ones as signed, so 5 against
  // -5 is already reported here.
  if (want.type() != got.type()) return path + ": " + want.dump() + " vs " + got.dump();
  if (want.is_object()) {
    // With equal sizes, finding each wanted key in the other object proves that both hold the same
    // keys. The order of the keys plays no part.
    if (want.size() != got.size()) return path + ": " + std::to_string(want.size()) + " vs " + std::to_string(got.size()) + " keys";
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key())) return path + "." + it.key() + ": missing";
      auto d = first_difference(it.value(), got.at(it.key()), path + "." + it.key());
      if (!d.empty()) return d;
    }
    return "";
  }
  if (want.is_array()) {
    // The lengths must agree before the loop, which indexes both arrays with the same i.
    if (want.size() != got.size()) return path + ": " + std::to_string(want.size()) + " vs " + std::to_string(got.size()) + " entries";
    for (size_t i = 0; i < want.size(); ++i) {
      auto d = first_difference(want[i], got[i], path + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  }
  // What is left here is texts, integers, booleans and nulls of the same type, compared exactly.
  return want == got ? "" : path + ": " + want.dump() + " vs " + got.dump();
}

TEST(RollAnalysisGolden, TestRollMatchesTheReviewedDump) {
  const auto tables = tables_from_builtin(load_builtin_legacy_tables());
  ASSERT_TRUE(tables.ok()) << tables.error().chain();
  const auto roll = ostrel::testing::make_test_roll({});
  ASSERT_TRUE(roll.ok()) << roll.error().message;
  const auto scan = pipeline::open_scan_file(roll->folder / "image.tiff");
  ASSERT_TRUE(scan.ok()) << scan.error().message;
  std::vector<pipeline::FrameSpan> spans;
  for (const auto& f : roll->session.frames) spans.push_back({f.center_x, f.x_start, f.x_end, 0, false});

  const auto prescan = legacy_prescan_roll(*scan, roll->session.scan.frontier_px, spans);
  ASSERT_TRUE(prescan.ok()) << prescan.error().message;
  // The stored roll base is on the 0..255 scale; its values are whole
  // numbers, so widening them to double is exact.
  const auto& stored = *roll->session.scan.roll_base;
  std::array<double, 3> base16{};
  // The factor is 65535 / 255 = 257, so a stored 224 becomes 57568 on the 16-bit scale.
  // Multiplying before dividing keeps whole numbers exact.
  for (size_t c = 0; c < 3; ++c) base16[c] = static_cast<double>(stored[c]) * 65535.0 / 255.0;
  // The second argument stays empty, so the reference can come from the roll base alone.
  const auto reference = legacy_reference(base16, std::nullopt);
  ASSERT_TRUE(reference.ok());
  // The same codes serve the gap base and the frame grids, so both are on one density scale.
  const auto codes = legacy_density_codes(prescan->samples, *reference, tables->params.default_base);
  const GapBase gap = measure_gap_base(*prescan, codes, tables->params.default_base);
  auto sampled = sample_prescan_frames(*prescan, codes, *tables);
  ASSERT_TRUE(sampled.ok()) << sampled.error().message;

  Json grids = Json::array();
  std::vector<SampleGrid> frames;
  for (auto& s : *sampled) {
    // The geometry is read by reference from the sampled frame; moving the grid out below leaves
    // this separate member intact.
    const SampleGeometry& g = s.geometry;
    grids.push_back({{"row_margin", g.row_margin},
                     {"column_margin", g.column_margin},
                     {"row_step", g.row_step},
                     {"column_step", g.column_step},
                     {"rows", g.rows},
                     {"columns", g.columns},
                     {"count", g.count}});
    frames.push_back(std::move(s.grid));
  }
  const Int3 gains{tables->velket_gains[0], tables->velket_gains[1], tables->velket_gains[2]};
  // The analysis gets the conditioned base, not the raw one; the dump holds both, so a change in
  // the conditioning can be told from one in the measurement. The grids are moved in, and frames
  // must not be read afterwards.
  const auto analysis = analyse_roll_frames(std::move(frames), gap.base_conditioned, gains, *tables);
  ASSERT_TRUE(analysis.ok()) << analysis.error().message;

  Json prescan_json = {{"width", prescan->width}, {"height", prescan->height}, {"level", prescan->level}};
  for (const PrescanFrame& f : prescan->frames) prescan_json["frames"].push_back({f.x0, f.x1, f.number});
  // The first push_back turns the new null entry into an array. A prescan without gaps would
  // therefore have no "gaps" key at all, which the comparison reports as a differing key count.
  for (const PrescanGap& g : prescan->gaps) prescan_json["gaps"].push_back({g.start, g.end});
  // Four pixels stand for the whole picture, under keys such as "49,73" for x and y. All four must
  // lie inside the prescan.
  for (auto [x, y] : {std::pair{4, 73}, std::pair{49, 73}, std::pair{76, 40}, std::pair{93, 73}})
    prescan_json["samples"][std::to_string(x) + "," + std::to_string(y)] = {
        prescan->pixel(x, y)[0], prescan->pixel(x, y)[1], prescan->pixel(x, y)[2]};

  const RollAnalysis& a = *analysis;
  // Stays null when the analysis made no table, so gaining or losing the table shows up as a
  // difference.
  Json hd = nullptr;
  if (a.hd_table) {
    hd = Json::array();
    // Every 256th of the 4096 entries gives 16 values, from index 0 to 3840.
    for (size_t j = 0; j < 4096; j += 256) hd.push_back((*a.hd_table)[j]);
  }
  Json frames_json = Json::array();
  for (const FrameAnalysis& f : a.frames) frames_json.push_back(frame_json(f));
  const Json dump = {
      {"prescan", prescan_json},
      {"reference", *reference},
      {"gap_base", {{"base", gap.base}, {"conditioned", gap.base_conditioned}, {"columns", gap.gap_columns}, {"path", gap.path}}},
      {"grids", grids},
      {"roll",
       {{"scale", a.scale},
        {"caller_base", a.caller_base},
        {"base_used", a.base_used},
        {"slope_floor", a.slope_floor},
        {"slope_ceiling", a.slope_ceiling},
        {"count_factor", a.count_factor},
        {"hd_shift", a.hd_shift},
        {"occupied_bins", a.occupied_bins},
        {"hd_enabled", a.hd_enabled},
        {"hd_table_every_256", hd}}},
      {"frames", frames_json}};

  // An indent of 1 puts each value on its own line, and the ordered JSON type keeps the keys as
  // inserted, so two dumps line up in a text diff.
  const std::string text = dump.dump(1) + "\n";
  const std::filesystem::path out = std::filesystem::path(OSTREL_TEST_OUT) / "legacy" / "test_roll_analysis.json";
  std::filesystem::create_directories(out.parent_path());
  // Written before the reviewed dump is even opened, so a missing or differing one still leaves
  // the fresh dump to look at.
  ASSERT_EQ(write_whole_file(out, text), 0);

  const std::filesystem::path golden =
      std::filesystem::path(OSTREL_SOURCE_DIR) / "tests" / "legacy" / "data" / "roll_analysis" / "test_roll_analysis.json";
  const auto want = read_whole_file(golden);
  ASSERT_TRUE(want) << "no reviewed dump at " << golden << "; the fresh one is " << out;
  // The fresh text is parsed back instead of passing the tree itself: in memory a positive int64_t
  // is a signed number, while the parser makes it unsigned, and the type check would then fail on
  // equal values.
  const std::string difference = first_difference(Json::parse(*want), Json::parse(text), "$");
  EXPECT_EQ(difference, "") << "the analysis differs from " << golden << "; the fresh dump is " << out;
}

}  // namespace
}  // namespace ostrel::legacy
