#include "legacy/tables/lookup_tables.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>

namespace ostrel::legacy {
namespace {

std::vector<float> to_floats(const I64List& values) {
  std::vector<float> out;
  out.reserve(values.size());
  for (const int64_t v : values) out.push_back(static_cast<float>(v));  // nearest float
  return out;
}

uint8_t cube_byte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// The cube must be 3 channels of 32 planes of 32 rows of 32 entries: the
// renderer indexes it with 32 nodes an axis. The first plane count is
// measured before anything else; then the walk goes in document order.
Result<std::vector<uint8_t>> convert_lut3d(const std::vector<std::vector<std::vector<I64List>>>& cube) {
  if (cube.empty()) return fail_fmt("lut3d has {} nodes", 0);
  if (cube[0].size() != lut3d_node_count) return fail_fmt("lut3d has {} nodes", cube[0].size());
  std::vector<uint8_t> bytes;
  bytes.reserve(lut3d_bytes);
  for (const auto& channel : cube) {
    if (channel.size() != lut3d_node_count) return fail_fmt("lut3d has {} nodes", channel.size());
    for (const auto& plane : channel) {
      if (plane.size() != lut3d_node_count) return fail_fmt("lut3d has {} nodes", plane.size());
      for (const auto& row : plane) {
        if (row.size() != lut3d_node_count) return fail_fmt("lut3d row has {} entries", row.size());
        for (const int64_t v : row) bytes.push_back(cube_byte(v));
      }
    }
  }
  if (cube.size() != colour_channels) return fail_fmt("lut3d has {} channels", cube.size());
  return bytes;
}

}  // namespace

Result<ColourTables> convert_colour_tables(const ColourRaw& raw) {
  if (raw.std_lut.size() != colour_channels) return fail_fmt("std_lut has {} channels", raw.std_lut.size());
  ColourTables out;
  out.lut3d = OSTREL_TRY(convert_lut3d(raw.lut3d));
  for (size_t c = 0; c < colour_channels; ++c) {
    if (raw.std_lut[c].size() != std_lut_entries) return fail("std_lut channel length");
    out.std_lut[c] = to_floats(raw.std_lut[c]);
  }
  // The renderer reads lut8[c] at 0..255 for the first three channels; a
  // further channel and entries beyond 256 are accepted and left unused.
  const bool lut8_enough = raw.lut8.size() >= colour_channels &&
                           std::all_of(raw.lut8.begin(), raw.lut8.begin() + colour_channels,
                                       [](const I64List& channel) { return channel.size() >= lut8_entries; });
  if (!lut8_enough) return fail("lut8 must hold three channels of at least 256 entries");
  for (size_t c = 0; c < colour_channels; ++c) out.lut8[c] = to_floats(raw.lut8[c]);
  out.lut3d_nodes = lut3d_node_count;
  return out;
}

std::vector<float> build_hd_table(const Params& params, double factor, double round) {
  const I64List& curve = params.hd_curve;
  std::vector<float> table;
  table.reserve(std::max(curve.size(), hd_curve_entries));
  for (size_t i = 0; i < curve.size(); ++i) {
    const auto index = static_cast<int64_t>(i);
    const double d = static_cast<double>(sat_sub(curve[i], index));
    // The product may be NaN or beyond the 64-bit range: NaN gives 0, the
    // rest saturates, and so does the sum with the index.
    const int64_t x = sat_cast<int64_t>(std::trunc(d * factor - round));
    table.push_back(static_cast<float>(sat_add(index, x)));
  }
  return table;
}

GradLuts build_grad_luts(const ColourTables& colour, const Constants& constants) {
  const KGrad& grad = constants.grad;
  const ChannelCurves& lut = colour.std_lut;
  const float lo = static_cast<float>(constants.out.std_clamp[0]);
  const float hi = static_cast<float>(constants.out.std_clamp[1]);
  const double pivot = static_cast<double>(grad.pivots[1]);
  const size_t length = lut[0].size();
  const double last = static_cast<double>(length - 1);

  GradLuts out;
  for (size_t k = 0; k < out.size(); ++k) {
    ChannelCurves& entry = out[k];
    if (grad.presets[k] == 0) {
      entry = lut;
      continue;
    }
    const double s = static_cast<double>(grad.presets[k]) * grad.step + 1.0;
    for (auto& curve : entry) curve.reserve(length);
    for (size_t j = 0; j < length; ++j) {
      // The position on the curve, stretched by s about the pivot; a NaN
      // position (an infinite stretch at the pivot) reads the first entry.
      double d = pivot + (static_cast<double>(j) - pivot) * s;
      if (!(d >= 0.0)) d = 0.0;
      if (d > last) d = last;
      const float f = static_cast<float>(d);
      for (size_t c = 0; c < colour_channels; ++c) {
        const std::vector<float>& curve = lut[c];
        const size_t end = curve.size() - 1;
        const float p = std::min(f, static_cast<float>(end));
        const auto i0 = static_cast<size_t>(p);
        const size_t i1 = std::min(i0 + 1, end);
        const float t = p - static_cast<float>(i0);
        float v = (1.0f - t) * curve[i0] + t * curve[i1];
        v = std::max(v, lo);
        v = std::min(v, hi);
        entry[c].push_back(v);
      }
    }
  }
  return out;
}

Result<std::vector<I64List>> collect_face_templates(const std::vector<std::vector<I64List>>& templates, int64_t side,
                                                    std::string_view key) {
  if (!templates.empty() && templates.size() != face_template_count)
    return fail_fmt("{} has {} templates", key, templates.size());
  const auto is_side = [side](size_t n) { return side >= 0 && n == static_cast<uint64_t>(side); };
  std::vector<I64List> out;
  out.reserve(templates.size());
  for (const auto& rows : templates) {
    const bool square = is_side(rows.size()) &&
                        std::all_of(rows.begin(), rows.end(), [&](const I64List& row) { return is_side(row.size()); });
    if (!square) return fail_fmt("{} template is not {} x {}", key, side, side);
    I64List& flat = out.emplace_back();
    flat.reserve(rows.size() * rows.size());
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace ostrel::legacy
