/*
 * Groups touching nonzero cells of a grid into numbered components, in place, and erodes, dilates
 * and measures such grids. Both labellings scan row by row, give each cell the root of its already
 * visited neighbours, note in a parent table where two labels meet, and leave the final numbering
 * to resolve_labels. The parent links must run from a larger label to a smaller one, since both
 * find_root and resolve_labels rest on that order. The table lives for one call and does not grow.
 */
#include "legacy/subject_image_ops.h"

#include <algorithm>
#include <array>

namespace ostrel::legacy {
namespace {

// Ends because every link leads to a smaller label and a root points at itself. The argument must
// be a label already handed out; the -1 of an unvisited cell would index outside the table.
int32_t find_root(const std::vector<int32_t>& parent, int32_t l) {
  while (parent[static_cast<size_t>(l)] != l) l = parent[static_cast<size_t>(l)];
  return l;
}

// Points the larger of two roots at the smaller.
void join_roots(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  if (a == b) return;
  if (a < b) std::swap(a, b);
  parent[static_cast<size_t>(a)] = b;
}

// A fresh label, or none when the table is full.
bool new_label(std::vector<int32_t>& parent, int32_t& next, int32_t& out) {
  if (static_cast<size_t>(next) >= parent.size()) return false;
  parent[static_cast<size_t>(next)] = next;
  out = next++;
  return true;
}

}  // namespace

// Entry 0 stands for background, so a 3 x 3 grid gets 9 / 2 = 4 entries and room for labels 1 to
// 3. The floor of 2 keeps parent[1] valid on the tiniest grid.
int64_t label_table_size(int64_t cells) { return std::max<int64_t>(2, cells / 2); }

Labelling label_components_4(LabelGrid& g) {
  const int64_t a = g.across;
  const int64_t r = g.rows;
  if (a < 1 || r < 1) return {true, 0};
  std::vector<int32_t> parent(static_cast<size_t>(label_table_size(a * r)), 0);
  parent[1] = 1;
  // The outer ring is foreground; its first row and column start as label 1.
  for (int64_t x = 0; x < a; ++x) g.at(x, 0) = 1;
  for (int64_t y = 0; y < r; ++y) g.at(0, y) = 1;
  for (int64_t y = 1; y < r; ++y) g.at(a - 1, y) = g.at(a - 1, y) != 0 ? g.at(a - 1, y) : 255;
  for (int64_t x = 1; x < a; ++x) g.at(x, r - 1) = g.at(x, r - 1) != 0 ? g.at(x, r - 1) : 255;
  // A foreground cell not yet labelled is marked by -1 so that masks of
  // any nonzero value read alike.
  for (int64_t y = 1; y < r; ++y)
    for (int64_t x = 1; x < a; ++x)
      if (g.at(x, y) != 0) g.at(x, y) = -1;
  // Label 1 already belongs to the border. Being the smallest root, it also keeps the number 1 in
  // resolve_labels.
  int32_t next = 2;
  for (int64_t y = 1; y < r; ++y) {
    for (int64_t x = 1; x < a; ++x) {
      if (g.at(x, y) == 0) continue;
      // Both neighbours were visited earlier or lie on the pre-labelled first row or column, so
      // they hold 0 or a real label and not the -1 mark.
      const int32_t left = g.at(x - 1, y);
      const int32_t up = g.at(x, y - 1);
      int32_t label = 0;
      if (left != 0) {
        label = find_root(parent, left);
        if (up != 0) join_roots(parent, label, find_root(parent, up));
      } else if (up != 0) {
        label = find_root(parent, up);
      } else if (!new_label(parent, next, label)) {
        return {false, 0};
      }
      g.at(x, y) = label;
    }
  }
  return {true, resolve_labels(g, parent, next)};
}

Labelling label_components_8(LabelGrid& g) {
  const int64_t a = g.across;
  const int64_t r = g.rows;
  for (int64_t x = 0; x < a; ++x) {
    g.at(x, 0) = 0;
    if (r > 0) g.at(x, r - 1) = 0;
  }
  for (int64_t y = 0; y < r; ++y) {
    g.at(0, y) = 0;
    if (a > 0) g.at(a - 1, y) = 0;
  }
  if (a < 3 || r < 3) return {true, 0};
  std::vector<int32_t> parent(static_cast<size_t>(label_table_size(a * r)), 0);
  for (int64_t y = 1; y < r - 1; ++y)
    for (int64_t x = 1; x < a - 1; ++x)
      if (g.at(x, y) != 0) g.at(x, y) = -1;
  int32_t next = 1;
  for (int64_t y = 1; y < r - 1; ++y) {
    for (int64_t x = 1; x < a - 1; ++x) {
      if (g.at(x, y) == 0) continue;
      // The four neighbours the scan has already passed. The cleared ring lets x - 1 and x + 1 be
      // read without a bounds check.
      const std::array<int32_t, 4> seen{g.at(x - 1, y), g.at(x - 1, y - 1), g.at(x, y - 1), g.at(x + 1, y - 1)};
      int32_t label = 0;
      for (int32_t n : seen) {
        if (n == 0) continue;
        const int32_t root = find_root(parent, n);
        // The label is rooted again before each join, as an earlier join may have moved it. Roots
        // 5, 3, 2 link 5 to 3, then 3 to 2.
        if (label == 0)
          label = root;
        else
          join_roots(parent, find_root(parent, label), root);
      }
      if (label == 0 && !new_label(parent, next, label)) return {false, 0};
      g.at(x, y) = label;
    }
  }
  return {true, resolve_labels(g, parent, next)};
}

int32_t resolve_labels(LabelGrid& labels, std::vector<int32_t>& parent, int32_t k) {
  for (int32_t l = 1; l < k; ++l) parent[static_cast<size_t>(l)] = parent[static_cast<size_t>(parent[static_cast<size_t>(l)])];
  std::vector<int32_t> number(static_cast<size_t>(std::max(k, 1)), 0);
  int32_t count = 0;
  for (int32_t l = 1; l < k; ++l) {
    const int32_t root = parent[static_cast<size_t>(l)];
    // A root is never larger than its label, so its number is already set when the label comes up.
    number[static_cast<size_t>(l)] = root == l ? ++count : number[static_cast<size_t>(root)];
  }
  for (int32_t& cell : labels.cells)
    if (cell > 0 && cell < k) cell = number[static_cast<size_t>(cell)];
  return count;
}

void erode_cross(LabelGrid& g, int32_t border) {
  // Reading from a copy keeps cells changed earlier in the scan from influencing later ones.
  const LabelGrid before = g;
  const auto read = [&](int64_t x, int64_t y) { return before.interior(x, y) ? before.at(x, y) : border; };
  for (int64_t y = 1; y < g.rows - 1; ++y)
    for (int64_t x = 1; x < g.across - 1; ++x)
      if (before.at(x, y) != 0) g.at(x, y) = read(x - 1, y) & read(x + 1, y) & read(x, y - 1) & read(x, y + 1);
}

void dilate_cross(LabelGrid& g) {
  const LabelGrid before = g;
  for (int64_t y = 1; y < g.rows - 1; ++y)
    for (int64_t x = 1; x < g.across - 1; ++x)
      if (before.at(x, y) == 0)
        g.at(x, y) = before.at(x - 1, y) | before.at(x + 1, y) | before.at(x, y - 1) | before.at(x, y + 1);
}

AreaPerimeter label_area_perimeter(const LabelGrid& g, int32_t k) {
  AreaPerimeter out;
  out.area.assign(static_cast<size_t>(std::max(k, 0)) + 1, 0);
  out.perimeter.assign(out.area.size(), 0);
  for (int64_t y = 1; y < g.rows - 1; ++y) {
    for (int64_t x = 1; x < g.across - 1; ++x) {
      const int32_t l = g.at(x, y);
      if (l < 0 || l > k) continue;
      const auto i = static_cast<size_t>(l);
      ++out.area[i];
      // Ring cells are compared as neighbours but not counted themselves. A lone 2 x 2 block has
      // area 4 and perimeter 8.
      out.perimeter[i] += (g.at(x - 1, y) != l) + (g.at(x + 1, y) != l) + (g.at(x, y - 1) != l) + (g.at(x, y + 1) != l);
    }
  }
  return out;
}

}  // namespace ostrel::legacy
