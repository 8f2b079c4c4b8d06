// The subject step's image helpers on small hand-drawn grids: labellings
// (the outer ring's part, unions, 8-connectivity), label resolution, the
// cross erosion and dilation with their ring rules, area and perimeter.
#include "legacy/subject_image_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::legacy {
namespace {

// A grid from rows of equal length.
LabelGrid grid(const std::vector<std::vector<int32_t>>& rows) {
  LabelGrid g(static_cast<int64_t>(rows[0].size()), static_cast<int64_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) g.at(static_cast<int64_t>(x), static_cast<int64_t>(y)) = rows[y][x];
  return g;
}

// The space after each cell and the break after each row make the shape part of the comparison,
// and a failed check prints both grids as rows.
std::string show(const LabelGrid& g) {
  std::string out;
  for (int64_t y = 0; y < g.rows; ++y) {
    for (int64_t x = 0; x < g.across; ++x) out += std::to_string(g.at(x, y)) + " ";
    out += "\n";
  }
  return out;
}

constexpr int32_t F = 255;

struct LabelCase {
  const char* name;
  bool eight;
  std::vector<std::vector<int32_t>> mask;
  // Also the highest label expected: with 4-connectivity the ring's part counts as one, with
  // 8-connectivity the cleared ring does not count.
  int32_t count;
  std::vector<std::vector<int32_t>> labels;
};

TEST(SubjectImageOps, Labellings) {
  // In the U the arms meet only in the bottom row, after both have been scanned, yet they must end
  // as one label with no number skipped. In the 8-connected case cells beside the ring do not join
  // through it, since it is cleared.
  const std::vector<LabelCase> cases = {
      {"4: the ring and whatever touches it is 1, then parts in scan order",
       false,
       {{0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, F, 0, F, 0, 0},
        {0, 0, F, 0, 0, 0, 0},
        {0, 0, 0, 0, F, F, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0}},
       3,
       {{1, 1, 1, 1, 1, 1, 1},
        {1, 0, 0, 0, 0, 0, 1},
        {1, 0, 2, 0, 3, 0, 1},
        {1, 0, 2, 0, 0, 0, 1},
        {1, 0, 0, 0, 1, 1, 1},
        {1, 0, 0, 0, 0, 0, 1},
        {1, 1, 1, 1, 1, 1, 1}}},
      {"4: a U joins its two arms at the bottom",
       false,
       {{0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, F, 0, F, 0, 0},
        {0, 0, F, 0, F, 0, 0},
        {0, 0, F, F, F, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0}},
       2,
       {{1, 1, 1, 1, 1, 1, 1},
        {1, 0, 0, 0, 0, 0, 1},
        {1, 0, 2, 0, 2, 0, 1},
        {1, 0, 2, 0, 2, 0, 1},
        {1, 0, 2, 2, 2, 0, 1},
        {1, 0, 0, 0, 0, 0, 1},
        {1, 1, 1, 1, 1, 1, 1}}},
      {"4: diagonal cells stay apart",
       false,
       {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, F, 0, 0, 0}, {0, 0, 0, F, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
       3,
       {{1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 1}, {1, 0, 2, 0, 0, 1}, {1, 0, 0, 3, 0, 1}, {1, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1}}},
      {"8: the ring is cleared, diagonals and an upper-right step join",
       true,
       {{F, F, F, F, F, F},
        {F, F, 0, 0, F, F},
        {F, 0, F, F, 0, F},
        {F, 0, 0, 0, 0, F},
        {F, F, 0, 0, F, F},
        {F, F, F, F, F, F}},
       3,
       {{0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 3, 0}, {0, 0, 0, 0, 0, 0}}},
  };
  for (const LabelCase& c : cases) {
    // Labelling overwrites the mask with the labels, so each case works on a grid of its own.
    LabelGrid g = grid(c.mask);
    const Labelling l = c.eight ? label_components_8(g) : label_components_4(g);
    EXPECT_TRUE(l.ok) << c.name;
    EXPECT_EQ(l.count, c.count) << c.name;
    EXPECT_EQ(show(g), show(grid(c.labels))) << c.name;
  }
}

TEST(SubjectImageOps, ResolveFlattensAndRenumbersInLabelOrder) {
  // 3 -> 2 -> 1 is one component, 4 another.
  LabelGrid g = grid({{3, 2, 4, 0, 1}});
  std::vector<int32_t> parent = {0, 1, 1, 2, 4};
  // Labels 1 and 4 are their own parents, hence two parts; 4 becomes 2 to close the gap. Slot 0 is
  // background and is not counted.
  EXPECT_EQ(resolve_labels(g, parent, 5), 2);
  EXPECT_EQ(show(g), show(grid({{1, 1, 2, 0, 1}})));
}

struct MorphCase {
  const char* name;
  bool erode;
  int32_t border;
  std::vector<std::vector<int32_t>> in;
  std::vector<std::vector<int32_t>> out;
};

TEST(SubjectImageOps, CrossErosionAndDilation) {
  const std::vector<std::vector<int32_t>> block = {
      {0, 0, 0, 0, 0}, {0, F, F, F, 0}, {0, F, F, F, 0}, {0, F, F, F, 0}, {0, 0, 0, 0, 0}};
  // Both operations must read the cells as they were before the pass: in the label erosion cell
  // (2, 1) becomes 3 & 7 & 7 & 7 = 3, where its left neighbour's new value 5 would give 5. A
  // cell's own value does not enter an erosion: cell (1, 1) holds 3 and becomes 5, not 3 & 5 = 1.
  // Dilation does keep it, so the single F survives among empty neighbours.
  const std::vector<MorphCase> cases = {
      {"erosion reads the ring as a 255 border", true, F, block, block},
      {"erosion reads the ring as a 0 border", true, 0, block,
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, F, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {"erosion ANDs labels and leaves the ring", true, 7,
       {{9, 9, 9, 9}, {9, 3, 5, 9}, {9, 7, 7, 9}, {9, 9, 9, 9}},
       {{9, 9, 9, 9}, {9, 5 & 7 & 7 & 7, 3 & 7 & 7 & 7, 9}, {9, 7 & 7 & 3 & 7, 7 & 7 & 5 & 7, 9}, {9, 9, 9, 9}}},
      {"dilation grows a cross from one cell", false, 0,
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, F, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
       {{0, 0, 0, 0, 0}, {0, 0, F, 0, 0}, {0, F, F, F, 0}, {0, 0, F, 0, 0}, {0, 0, 0, 0, 0}}},
      {"dilation reads the ring's own values and ORs labels", false, 0,
       {{0, 0, 4, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}},
       {{0, 0, 4, 0}, {1, 1, 4 | 2, 0}, {0, 2, 2, 0}, {0, 0, 0, 0}}},
  };
  for (const MorphCase& c : cases) {
    LabelGrid g = grid(c.in);
    if (c.erode)
      erode_cross(g, c.border);
    else
      dilate_cross(g);
    EXPECT_EQ(show(g), show(grid(c.out))) << c.name;
  }
}

TEST(SubjectImageOps, AreaAndPerimeterCountInteriorCells) {
  const LabelGrid g = grid({{0, 0, 0, 0, 0, 0},
                            {0, 2, 2, 0, 0, 0},
                            {0, 2, 2, 0, 0, 0},
                            {0, 0, 0, 0, 3, 0},
                            {0, 0, 0, 0, 0, 0},
                            {0, 0, 0, 0, 0, 3}});
  // The highest label, 3, gives slots 0 to 3; label 1 does not occur and stays 0. Of the 16
  // interior cells 4 + 1 are labelled, leaving 11 for label 0.
  const AreaPerimeter ap = label_area_perimeter(g, 3);
  // The corner 3 lies on the ring and is not counted.
  EXPECT_EQ(ap.area, (std::vector<int64_t>{11, 0, 4, 1}));
  // A side counts when the cell across it has another label, even a ring cell: the 2 x 2 block has
  // 8. For label 0 only sides of interior cells count, 4 along the block and 3 around the single
  // cell.
  EXPECT_EQ(ap.perimeter, (std::vector<int64_t>{4 + 3, 0, 8, 4}));
}

TEST(SubjectImageOps, LabelTableHoldsHalfTheCells) {
  // Half of one cell rounds down to 0, yet the table still gets two entries.
  EXPECT_EQ(label_table_size(1), 2);
  EXPECT_EQ(label_table_size(5), 2);
  EXPECT_EQ(label_table_size(101), 50);
}

}  // namespace
}  // namespace ostrel::legacy
