// Expanding the own form's compact tables into the tables bundle's full
// ones: knot lists into tables by linear interpolation, and the coarse
// colour grid into the 32-node cube by separable Catmull-Rom resampling.
#pragma once

#include "base/result.h"
#include "legacy/own_tables.h"
#include "records/json_value.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::legacy {

// Nodes along each axis of the resampled cube.
inline constexpr size_t resampled_nodes = 32;

// An array of knots.n numbers: JSON integers (halves away from zero,
// saturated) for an integer table, else doubles (null when not finite).
// "a table needs two knots", "knots do not span the table", "knots are not
// ascending", checked in that order.
Result<records::Value> expand_knot_table(const Knots& knots);

// Three expanded tables; "{name} has {} channels" unless exactly three,
// else the first knot error unchanged.
Result<records::Value> expand_channel_tables(std::string_view name, std::span<const Knots> channels);

// The resampling weights: 32 rows (output nodes) of `nodes` columns (grid
// nodes), each row the Catmull-Rom weights of the four nearest nodes, the
// nodes beyond either end extrapolated linearly from the two end nodes.
// Needs nodes >= 2.
std::vector<std::vector<double>> colour_grid_weights(size_t nodes);

// lut3d[c][p2][p1][p0], 3 x 32 x 32 x 32 integers 0..255: "the colour grid
// needs four nodes an axis", "the colour grid is not {}^3 x 3".
Result<records::Value> expand_colour_grid(const Cube& cube);

}  // namespace ostrel::legacy
