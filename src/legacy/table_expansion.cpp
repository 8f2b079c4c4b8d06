/*
 * Turns compact tables into full JSON arrays in two independent ways. Knot lists are checked, then
 * walked once from left to right with linear interpolation, one list per channel. The colour grid
 * is resampled along one axis at a time, with a single weight matrix serving the three axes and
 * the three channels. Bad input comes back as a failed Result before any output is built from it,
 * and no state outlives a call.
 */
#include "legacy/table_expansion.h"

#include "base/num.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ostrel::legacy {

Result<records::Value> expand_knot_table(const Knots& table) {
  const auto& knots = table.knots;
  const size_t m = knots.size();
  if (table.n < 2 || m < 2) return fail("a table needs two knots");
  // The comparison is exact: the end knots must sit on 0 and n - 1, so every index falls inside
  // some segment and nothing is extrapolated. The n < 2 test above keeps n - 1 from wrapping.
  if (knots.front()[0] != 0.0 || knots.back()[0] != static_cast<double>(table.n - 1))
    return fail("knots do not span the table");
  // Written as a negated > so that a NaN position fails too; strict ascent also keeps the divisor
  // x1 - x0 above zero.
  for (size_t k = 1; k < m; ++k)
    if (!(knots[k][0] > knots[k - 1][0])) return fail("knots are not ascending");

  records::Value out = records::Value::array();
  out.get_ref<records::Value::array_t&>().reserve(static_cast<size_t>(table.n));
  size_t k = 0;  // the segment [k, k + 1]; the walk only goes forward
  // The strict > in the walk leaves an index that lands on a knot in the segment to its left. With
  // knots at 0, 2 and 4, index 2 stays in the first segment and takes y1, and index 3 moves to the
  // second.
  for (uint64_t i = 0; i < table.n; ++i) {
    const auto u = static_cast<double>(i);
    while (k + 2 < m && u > knots[k + 1][0]) ++k;
    const auto [x0, y0] = knots[k];
    const auto [x1, y1] = knots[k + 1];
    double v;
    // Knot values are taken as they are, so they carry no rounding error and an infinite neighbour
    // cannot turn them into NaN.
    if (u == x0) v = y0;
    else if (u == x1) v = y1;
    else v = y0 + ((y1 - y0) * (u - x0)) / (x1 - x0);  // product first, then the division
    if (table.integer) out.push_back(sat_cast<int64_t>(std::round(v)));  // halves away from zero
    else if (std::isfinite(v)) out.push_back(v);
    else out.push_back(nullptr);
  }
  return out;
}

Result<records::Value> expand_channel_tables(std::string_view name, std::span<const Knots> channels) {
  if (channels.size() != 3) return fail_fmt("{} has {} channels", name, channels.size());
  records::Value out = records::Value::array();
  for (const Knots& channel : channels) out.push_back(OSTREL_TRY(expand_knot_table(channel)));
  return out;
}

std::vector<std::vector<double>> colour_grid_weights(size_t nodes) {
  std::vector<std::vector<double>> w(resampled_nodes, std::vector<double>(nodes, 0.0));
  const auto last = static_cast<int64_t>(nodes) - 1;
  for (size_t i = 0; i < resampled_nodes; ++i) {
    const double step = 31.0 / static_cast<double>(nodes - 1);
    const double t = static_cast<double>(i) / step;
    // The clamp gives the last output node a full segment. With 4 nodes, i = 31 gives t of about
    // 3, so j = 2 and f is about 1, which puts practically the whole weight on node 3.
    const int64_t j = std::clamp<int64_t>(static_cast<int64_t>(std::floor(t)), 0, last - 1);
    const double f = t - static_cast<double>(j);
    const double f2 = f * f;
    const double f3 = f2 * f;
    // The four weights sum to 1; f = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
    const double parts[4] = {f2 - 0.5 * f3 - 0.5 * f, 1.5 * f3 - 2.5 * f2 + 1.0, 2.0 * f2 - 1.5 * f3 + 0.5 * f,
                             0.5 * f3 - 0.5 * f2};
    // As j lies in 0..last - 1, node runs from -1 to last + 1, so at most one step beyond an end
    // has to be folded back. Adding 2 * wk and taking off wk keeps the row's sum.
    for (int64_t d = 0; d < 4; ++d) {
      const int64_t node = j - 1 + d;
      const double wk = parts[d];
      // A node beyond an end is the linear extrapolation of the two end
      // nodes: 2 * end - next.
      if (node < 0) {
        w[i][0] += 2.0 * wk;
        w[i][1] -= wk;
      } else if (node > last) {
        w[i][static_cast<size_t>(last)] += 2.0 * wk;
        w[i][static_cast<size_t>(last - 1)] -= wk;
      } else {
        w[i][static_cast<size_t>(node)] += wk;
      }
    }
  }
  return w;
}

Result<records::Value> expand_colour_grid(const Cube& cube) {
  const uint64_t n = cube.nodes;
  if (n < 4) return fail("the colour grid needs four nodes an axis");
  const auto n2 = checked_mul<uint64_t>(n, n);
  const auto n3 = n2 ? checked_mul<uint64_t>(*n2, n) : std::nullopt;
  const auto count = n3 ? checked_mul<uint64_t>(*n3, 3) : std::nullopt;
  // An overflowing product leaves count empty and is refused like a wrong size; the negated > also
  // refuses a NaN scale.
  if (!count || *count != cube.values.size() || !(cube.scale > 0.0))
    return fail_fmt("the colour grid is not {}^3 x 3", n);

  const size_t N = static_cast<size_t>(n);
  constexpr size_t P = resampled_nodes;
  const auto w = colour_grid_weights(N);
  const auto value = [&](size_t i2, size_t i1, size_t i0, size_t c) {
    return static_cast<double>(cube.values[((i2 * N + i1) * N + i0) * 3 + c]);
  };
  // Three one-axis passes: i0, then i1, then i2.
  std::vector<double> a(N * N * P);  // [i2][i1][p0]
  std::vector<double> b(N * P * P);  // [i2][p1][p0]
  records::Value out = records::Value::array();
  for (size_t c = 0; c < 3; ++c) {
    for (size_t i2 = 0; i2 < N; ++i2)
      for (size_t i1 = 0; i1 < N; ++i1)
        for (size_t p0 = 0; p0 < P; ++p0) {
          double s = 0.0;
          for (size_t i0 = 0; i0 < N; ++i0) s += w[p0][i0] * value(i2, i1, i0, c);
          a[(i2 * N + i1) * P + p0] = s;
        }
    for (size_t i2 = 0; i2 < N; ++i2)
      for (size_t p1 = 0; p1 < P; ++p1)
        for (size_t p0 = 0; p0 < P; ++p0) {
          double s = 0.0;
          for (size_t i1 = 0; i1 < N; ++i1) s += w[p1][i1] * a[(i2 * N + i1) * P + p0];
          b[(i2 * P + p1) * P + p0] = s;
        }
    records::Value channel = records::Value::array();
    for (size_t p2 = 0; p2 < P; ++p2) {
      records::Value plane = records::Value::array();
      for (size_t p1 = 0; p1 < P; ++p1) {
        records::Value row = records::Value::array();
        for (size_t p0 = 0; p0 < P; ++p0) {
          double s = 0.0;
          for (size_t i2 = 0; i2 < N; ++i2) s += w[p2][i2] * b[(i2 * P + p1) * P + p0];
          // Negative weights can overshoot the grid's own values: 0, 255, 255, 0 at f = 0.5 gives
          // 286.875, hence the clamp. Rounding waits until all three passes are done.
          const int64_t v = sat_cast<int64_t>(std::round(s / cube.scale));
          row.push_back(std::clamp<int64_t>(v, 0, 255));
        }
        plane.push_back(std::move(row));
      }
      channel.push_back(std::move(plane));
    }
    out.push_back(std::move(channel));
  }
  return out;
}

}  // namespace ostrel::legacy
