/*
 * Turns a decoded bundle into the tables the engine runs on, or into one error. Shape checks come
 * first, then the conversions that rely on those shapes, and last the bundle's own parts are moved
 * or copied across. The first failure ends the work, so a caller never gets half-built tables.
 */
#include "legacy/tables/validation.h"

#include "legacy/tables/engine_limits.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::legacy {
namespace {

// A skin map is empty, or map_size rows of map_size entries.
Result<void> check_skin_map(const Params& params, const KSubject& subject) {
  // An empty map passes whatever map_size says; has_subject_step then answers false.
  if (params.skin_map.empty()) return {};
  // A negative map_size would become a huge number in the unsigned cast below. Raised to 0, it
  // matches no map that gets here, since such a map has at least one row.
  const int64_t side = std::max<int64_t>(subject.map_size, 0);
  const auto is_side = [side](size_t n) { return n == static_cast<uint64_t>(side); };
  const bool square = is_side(params.skin_map.size()) &&
                      std::all_of(params.skin_map.begin(), params.skin_map.end(),
                                  [&](const I64List& row) { return is_side(row.size()); });
  if (!square) return fail_fmt("skin_map is not {} x {}", side, side);
  return {};
}

// The three planes of the cube interleaved: four floats a node.
std::vector<float> cube_nodes(const ColourTables& colour) {
  // The source holds one whole plane after another. With 8 nodes, channel 1 of node 5 is read from
  // 8 + 5 = 13 and written to 4 x 5 + 1 = 21; the fourth float keeps its 0.
  const size_t nodes = colour.lut3d.size() / colour_channels;
  std::vector<float> out(4 * nodes, 0.0f);
  for (size_t i = 0; i < nodes; ++i)
    for (size_t c = 0; c < colour_channels; ++c) out[4 * i + c] = colour.lut3d[c * nodes + i];
  return out;
}

// The low 32 bits of a gain, read as signed.
int32_t low_32_bits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

Result<LegacyTables> validate_legacy_tables(Bundle bundle) {
  if (bundle.schema != bundle_schema)
    return fail_fmt("tables bundle schema {} (wanted {})", bundle.schema, bundle_schema);
  OSTREL_TRY(check_skin_map(bundle.params, bundle.constants.subject));
  if (bundle.params.hd_curve.size() != hd_curve_entries)
    return fail_fmt("hd_curve has {} entries", bundle.params.hd_curve.size());

  LegacyTables tables;
  tables.colour = OSTREL_TRY(convert_colour_tables(bundle.colour));
  tables.lut3d_nodes = cube_nodes(tables.colour);
  const KHd& hd = bundle.constants.hd;
  tables.hd_table = build_hd_table(bundle.params, hd.factors[2], hd.round);
  tables.grad_luts = build_grad_luts(tables.colour, bundle.constants);
  const auto& reduced = bundle.constants.faces.reduced;
  // The indices run against the names: reduced[1] belongs to templates_10 and reduced[0] to
  // templates_20.
  tables.templates_10 = OSTREL_TRY(collect_face_templates(bundle.faces.templates_10, reduced[1], "templates_10"));
  tables.templates_20 = OSTREL_TRY(collect_face_templates(bundle.faces.templates_20, reduced[0], "templates_20"));
  OSTREL_TRY(check_engine_limits(bundle.params, bundle.constants));

  // Params are moved out here, so every step that reads bundle.params has to stand above this
  // line.
  tables.params = std::move(bundle.params);
  tables.constants = bundle.constants;
  tables.keys = bundle.keys;
  tables.provider = bundle.provider.empty() ? std::string("bundle") : std::move(bundle.provider);
  const auto& gains = bundle.scanner.velket_gains;
  // The zero test below runs on the cut values, so gains that are non-zero only above bit 31 are
  // refused too.
  for (size_t i = 0; i < tables.velket_gains.size(); ++i) tables.velket_gains[i] = low_32_bits(gains[i]);
  // Zero gains would turn every density code into 0: a blank picture.
  if (std::all_of(tables.velket_gains.begin(), tables.velket_gains.end(), [](int32_t g) { return g == 0; }))
    return fail("scanner velket_gains are all 0");
  return tables;
}

bool has_subject_step(const LegacyTables& tables) {
  return !tables.params.skin_map.empty() && !tables.templates_10.empty() && !tables.templates_20.empty();
}

}  // namespace ostrel::legacy
