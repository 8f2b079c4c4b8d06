// Expanding knot lists into tables and the coarse colour grid into the
// 32-node cube.
#include "legacy/table_expansion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

using records::Value;

// `n` is the number of table entries, so a valid list runs from x = 0 to x = n - 1.
Knots knots(uint64_t n, bool integer, std::vector<std::array<double, 2>> list) { return {n, integer, std::move(list)}; }

TEST(ExpandKnotTable, Values) {
  struct Case {
    const char* name;
    Knots table;
    Value want;
  };
  // Entries are read off the straight line between neighbouring knots at x = 0, 1, 2 and so on:
  // the thirds are 0, 3.33, 6.67 and 10. A knot between whole positions, like the one at 0.5, only
  // shapes the line and gets no entry. In the last case entry 0 must stay 1e308 although its
  // segment ends at infinity, where a plain 0 * infinity would turn it into NaN.
  const std::vector<Case> cases = {
      {"thirds round to the nearest", knots(4, true, {{0, 0}, {3, 10}}), Value::parse("[0, 3, 7, 10]")},
      {"halves away from zero", knots(3, true, {{0, 0}, {2, 5}}), Value::parse("[0, 3, 5]")},
      {"negative halves away from zero", knots(3, true, {{0, 0}, {2, -5}}), Value::parse("[0, -3, -5]")},
      {"fractional table", knots(3, false, {{0, 0}, {2, 5}}), Value::parse("[0.0, 2.5, 5.0]")},
      {"fractional knot x", knots(3, true, {{0, 0}, {0.5, 1}, {2, 1}}), Value::parse("[0, 1, 1]")},
      {"saturates", knots(2, true, {{0, -1e300}, {1, 1e300}}),
       Value::array({INT64_MIN, INT64_MAX})},
      {"not finite: null", knots(2, false, {{0, 1e308}, {1, INFINITY}}), Value::parse("[1e308, null]")},
  };
  for (const Case& c : cases) {
    const auto out = expand_knot_table(c.table);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().message;
    EXPECT_EQ(*out, c.want) << c.name << ": " << out->dump();
    // Integer tables give JSON integers, fractional ones floating-point numbers.
    for (const Value& v : *out)
      if (!v.is_null()) {
        // Checked apart from the value, so that the kind of number counts as well as its size; a
        // null has no kind to check.
        EXPECT_EQ(v.is_number_integer(), c.table.integer) << c.name;
      }
  }
}

TEST(ExpandKnotTable, Errors) {
  struct Case {
    Knots table;
    const char* want;
  };
  // The first message covers two conditions, a table of fewer than two entries and a list of fewer
  // than two knots. The span is exact at both ends: four entries need a first x of 0 and a last x
  // of 3. Ascending is strict, because two knots at the same x would make a segment of zero width.
  const std::vector<Case> cases = {
      {knots(1, true, {{0, 0}, {0, 1}}), "a table needs two knots"},
      {knots(4, true, {{0, 0}}), "a table needs two knots"},
      {knots(4, true, {{0, 0}, {2, 1}}), "knots do not span the table"},
      {knots(4, true, {{0.5, 0}, {3, 1}}), "knots do not span the table"},
      {knots(4, true, {{0, 0}, {1, 1}, {1, 2}, {3, 3}}), "knots are not ascending"},
      {knots(4, true, {{0, 0}, {2, 1}, {1, 2}, {3, 3}}), "knots are not ascending"},
      {knots(2, true, {{1, 0}, {0, 1}}), "knots do not span the table"},  // the span check comes first
  };
  for (const Case& c : cases) {
    const auto out = expand_knot_table(c.table);
    ASSERT_FALSE(out.ok()) << c.want;
    EXPECT_EQ(out.error().message, c.want);
  }
}

TEST(ExpandChannelTables, CountsChannels) {
  const Knots good = knots(2, true, {{0, 0}, {1, 1}});
  const Knots bad = knots(4, true, {{0, 0}, {2, 1}});
  struct Case {
    const char* name;
    std::vector<Knots> list;
    const char* want;
  };
  // The message carries the name passed in. With three channels, a faulty one passes its own error
  // on unchanged, without the name.
  const std::vector<Case> cases = {
      {"std_lut", {good, good}, "std_lut has 2 channels"},
      {"lut8", {good, good, good, good}, "lut8 has 4 channels"},
      {"lut8", {}, "lut8 has 0 channels"},
      {"std_lut", {good, bad, good}, "knots do not span the table"},
  };
  for (const Case& c : cases) {
    const auto out = expand_channel_tables(c.name, c.list);
    ASSERT_FALSE(out.ok()) << c.want;
    EXPECT_EQ(out.error().message, c.want);
  }
  const auto out = expand_channel_tables("lut8", std::vector<Knots>{good, good, good});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, Value::parse("[[0, 1], [0, 1], [0, 1]]"));
}

TEST(ColourGridWeights, TwelveNodes) {
  const auto w = colour_grid_weights(12);
  ASSERT_EQ(w.size(), 32u);
  // Row p sits at node position p * 11 / 31. Row 1 is at 0.354839, where the four Catmull-Rom
  // weights are -0.073848, 0.752240, 0.362224 and -0.040616. The first belongs to a node before
  // the grid, extrapolated as twice node 0 minus node 1, so node 0 gets 0.752240 - 2 * 0.073848 =
  // 0.604545 and node 1 gets 0.362224 + 0.073848 = 0.436071. Rows 15 and 16 mirror each other, and
  // the end rows fall exactly on a node.
  const std::vector<std::pair<size_t, std::vector<double>>> rows = {
      {0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0.604545, 0.436071, -0.040616, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, {0.217213, 0.855896, -0.073109, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {15, {0, 0, 0, 0, -0.074016, 0.790205, 0.319056, -0.035246, 0, 0, 0, 0}},
      {16, {0, 0, 0, 0, -0.035246, 0.319056, 0.790205, -0.074016, 0, 0, 0, 0}},
      {31, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  // The expected weights are written to six decimals, hence half a unit of the last one as
  // tolerance.
  for (const auto& [row, want] : rows)
    for (size_t k = 0; k < 12; ++k) EXPECT_NEAR(w[row][k], want[k], 5e-7) << "row " << row << " node " << k;
  // Weights that sum to 1 keep a constant grid constant, in the extrapolated end rows too.
  for (size_t i = 0; i < 32; ++i) {
    double sum = 0;
    for (double v : w[i]) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12) << "row " << i;
  }
}

// A grid whose values are a linear function of the node: Catmull-Rom with
// linear extrapolation reproduces it, so the cube holds the same function
// at the resampled positions.
Cube linear_grid(uint64_t nodes, double scale) {
  // Input 0 varies fastest and the three outputs of a node lie side by side. `scale` is only
  // stored; the values run from 0 to 1020 whatever it is. The integer division truncates, so with
  // 12 nodes node 1 holds 92 rather than 92.73.
  Cube cube{nodes, scale, {}};
  for (uint64_t i2 = 0; i2 < nodes; ++i2)
    for (uint64_t i1 = 0; i1 < nodes; ++i1)
      for (uint64_t i0 = 0; i0 < nodes; ++i0) {
        const uint64_t is[3] = {i0, i1, i2};
        for (int c = 0; c < 3; ++c) cube.values.push_back(static_cast<int32_t>(is[c] * 4 * 255 / (nodes - 1)));
      }
  return cube;
}

TEST(ExpandColourGrid, LinearGridGivesLinearCube) {
  for (const uint64_t nodes : {4u, 12u}) {
    const auto out = expand_colour_grid(linear_grid(nodes, 4.0));
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_EQ(out->size(), 3u);
    // Output c follows input c alone, so a mix-up of axes or outputs shows up. The cube is indexed
    // by output first and by input 0 last.
    for (size_t c = 0; c < 3; ++c) {
      ASSERT_EQ((*out)[c].size(), 32u);
      for (size_t p2 = 0; p2 < 32; p2 += 5)
        for (size_t p1 = 0; p1 < 32; p1 += 3)
          for (size_t p0 = 0; p0 < 32; p0 += 7) {
            const size_t p[3] = {p0, p1, p2};
            // The node value i * 1020 / (nodes - 1) at i = p * (nodes - 1) / 31,
            // over the scale 4: about 255 p / 31, within the nodes' own rounding.
            const double want = 255.0 * static_cast<double>(p[c]) / 31.0;
            EXPECT_NEAR((*out)[c][p2][p1][p0].get<double>(), want, 1.0) << nodes << " " << c;
          }
    }
  }
}

TEST(ExpandColourGrid, RoundsAndClamps) {
  // The changed nodes are corners of the grid, and the cube's corners fall exactly on them with
  // weight 1. The results are therefore the node values over the scale, with no share from their
  // neighbours.
  Cube cube = linear_grid(12, 4.0);
  cube.values[0] = -2;                         // node (0, 0, 0), output 0: -0.5 rounds to -1, clamps to 0
  cube.values[cube.values.size() - 1] = 1022;  // node (11, 11, 11), output 2: 255.5 rounds to 256, clamps to 255
  cube.values[cube.values.size() - 3] = 1018;  // output 0 there: 254.5 rounds to 255
  const auto out = expand_colour_grid(cube);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)[0][0][0][0], 0);
  EXPECT_EQ((*out)[2][31][31][31], 255);
  EXPECT_EQ((*out)[0][31][31][31], 255);
  cube.values[cube.values.size() - 3] = 1010;  // 252.5 rounds away from zero, to 253
  // Rounding halves to even would give 252 here.
  EXPECT_EQ((*expand_colour_grid(cube))[0][31][31][31], 253);
}

TEST(ExpandColourGrid, Errors) {
  Cube short_grid = linear_grid(12, 4.0);
  short_grid.values.pop_back();
  struct Case {
    const char* name;
    Cube cube;
    const char* want;
  };
  // Size and scale faults share one message. NaN has to be refused as well, though it is neither
  // zero nor negative. In the last case 2^40 cubed is 2^120, which wraps to 0 in 64 bits and would
  // then agree with the empty value list, so the product cannot be compared without regard to
  // overflow.
  const std::vector<Case> cases = {
      {"3 nodes", linear_grid(3, 4.0), "the colour grid needs four nodes an axis"},
      {"a value missing", short_grid, "the colour grid is not 12^3 x 3"},
      {"scale 0", linear_grid(12, 0.0), "the colour grid is not 12^3 x 3"},
      {"scale negative", linear_grid(12, -1.0), "the colour grid is not 12^3 x 3"},
      {"scale NaN", linear_grid(12, std::nan("")), "the colour grid is not 12^3 x 3"},
      {"nodes whose cube overflows", Cube{uint64_t{1} << 40, 4.0, {}}, "the colour grid is not 1099511627776^3 x 3"},
  };
  for (const Case& c : cases) {
    const auto out = expand_colour_grid(c.cube);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().message, c.want) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::legacy
