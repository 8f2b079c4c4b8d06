/*
 * Turns flagged thumbnail cells into labelled pieces of similar red value and those pieces into
 * rectangles. The spread of red steps sets a joining tolerance, pieces grow under it, and each
 * piece gives either one compact rectangle or the near-square parts that come loose as it is
 * eroded. Split rectangles must then cover their label, are merged, and are checked for shape,
 * while compact ones go straight to the result. The compact test and the final shape check share
 * the same outline measurement. A SubjectNote from any stage ends the whole search, not only the
 * piece at hand.
 */
#include "legacy/subject_pieces.h"

#include "base/num.h"
#include "legacy/fixed_point.h"
#include "legacy/subject_image_ops.h"
#include "legacy/tables/k_subject.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ostrel::legacy {
namespace {

int32_t to_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

constexpr int64_t max_depth = int64_t{1} << 31;

// A box of cells, inclusive corners.
struct Box {
  // The default corners describe an empty box. Corners are inclusive, so x0 == x1 is one cell
  // wide.
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  int64_t width() const { return x1 - x0 + 1; }
  int64_t height() const { return y1 - y0 + 1; }
  // A box wholly outside the limits comes back with its corners crossed, which empty() detects and
  // which makes loops over it run zero times.
  Box clipped(int64_t lx, int64_t ly, int64_t hx, int64_t hy) const {
    return {std::max(x0, lx), std::max(y0, ly), std::min(x1, hx), std::min(y1, hy)};
  }
};

// The thumbnail's red plane and its size, the one colour the pieces use.
struct Red {
  // A reference to the thumbnail's plane, which must outlive this view.
  const std::vector<int64_t>& v;
  int64_t tw, th;
  int64_t at(int64_t x, int64_t y) const { return v[static_cast<size_t>(y * tw + x)]; }
};

// Stage 1: the tolerance within which neighbouring red values join, from
// the spread of the candidates' largest diagonal red steps.
int64_t red_tolerance(const Red& red, std::span<const uint8_t> cand, const KSubject& k) {
  // The count changes by minus grad_unit for each sample, so it rises when grad_unit is negative.
  // With grad_zero 0, grad_unit -1 and grad_scale 1, steps of 2 and 4 give count 2, s 6 and q 20,
  // hence a variance of (20 - 36 / 2) / 2 = 1.
  double count = k.grad_zero, s = k.grad_zero, q = k.grad_zero;
  for (int64_t y = 1; y < red.th - 1; ++y) {
    for (int64_t x = 1; x < red.tw - 1; ++x) {
      if (cand[static_cast<size_t>(y * red.tw + x)] == 0) continue;
      const int64_t v = red.at(x, y);
      int64_t g = 0;
      for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}})
        g = std::max(g, std::abs(v - red.at(x + dx, y + dy)));
      // Cells equal to all four diagonal neighbours are left out of the statistics, so flat areas
      // do not pull the spread down.
      if (g <= 0) continue;
      const double scaled = static_cast<double>(g) * k.grad_scale;
      count -= k.grad_unit;
      s += scaled;
      q += scaled * scaled;
    }
  }
  if (count != 0.0) {
    const double var = (q - s * s / count) / count;
    // A negative variance, or a tolerance that truncates to 1 or less, falls through to grad_min,
    // as does a zero count.
    if (var >= 0.0) {
      const int64_t t = trunc_to_i64(std::sqrt(var) * k.grad_sigma);
      if (t > 1) return t;
    }
  }
  return k.grad_min;
}

// Stage 2: candidates two cells in from the border joined with their left
// and upper neighbours when the red values lie within the tolerance; the
// labels whose core (cells whose four neighbours all carry their label)
// exceeds piece_min, renumbered 1..k. None when the label table runs out.
std::optional<std::pair<LabelGrid, int32_t>> grow_pieces(const Red& red, std::span<const uint8_t> cand,
                                                         int64_t tolerance, const KSubject& k) {
  LabelGrid labels(red.tw, red.th);
  std::vector<int32_t> parent(static_cast<size_t>(label_table_size(red.tw * red.th)), 0);
  // The limits are tested before the flag is read, so a neighbour beyond them simply does not join
  // and the lookups stay inside the grid.
  const auto is_cand = [&](int64_t x, int64_t y) {
    return x >= 2 && y >= 2 && x <= red.tw - 3 && y <= red.th - 3 && cand[static_cast<size_t>(y * red.tw + x)] != 0;
  };
  const auto root = [&](int32_t l) {
    while (parent[static_cast<size_t>(l)] != l) l = parent[static_cast<size_t>(l)];
    return l;
  };
  // Each cell is compared with its neighbour, not with the piece as a whole, so a gradual slope
  // stays in one piece: with a tolerance of 3, the values 10, 12, 14 all join although the ends
  // differ by 4.
  const auto joins = [&](int64_t v, int64_t x, int64_t y) {
    return is_cand(x, y) && red.at(x, y) >= sat_sub(v, tolerance) && red.at(x, y) <= sat_add(v, tolerance);
  };
  int32_t next = 1;
  for (int64_t y = 2; y <= red.th - 3; ++y) {
    for (int64_t x = 2; x <= red.tw - 3; ++x) {
      if (!is_cand(x, y)) continue;
      const int64_t v = red.at(x, y);
      const bool left = joins(v, x - 1, y);
      const bool up = joins(v, x, y - 1);
      int32_t label = 0;
      if (left) {
        label = root(labels.at(x - 1, y));
        if (up) {
          int32_t a = label, b = root(labels.at(x, y - 1));
          // The cell may keep the larger label here; resolve_labels later maps both to one number.
          if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
        }
      } else if (up) {
        label = root(labels.at(x, y - 1));
      } else {
        if (static_cast<size_t>(next) >= parent.size()) return std::nullopt;
        parent[static_cast<size_t>(next)] = next;
        label = next++;
      }
      labels.at(x, y) = label;
    }
  }
  const int32_t found = resolve_labels(labels, parent, next);
  // No candidate inside the limits gives the same empty result as a full table, and the caller
  // records zero pieces for both.
  if (found == 0) return std::nullopt;
  for (int64_t x = 0; x < labels.across; ++x) labels.at(x, 0) = labels.at(x, labels.rows - 1) = 0;
  for (int64_t y = 0; y < labels.rows; ++y) labels.at(0, y) = labels.at(labels.across - 1, y) = 0;
  std::vector<int64_t> core(static_cast<size_t>(found) + 1, 0);
  for (int64_t y = 1; y < labels.rows - 1; ++y)
    for (int64_t x = 1; x < labels.across - 1; ++x) {
      const int32_t l = labels.at(x, y);
      if (l != 0 && (labels.at(x - 1, y) & labels.at(x + 1, y) & labels.at(x, y - 1) & labels.at(x, y + 1)) == l)
        ++core[static_cast<size_t>(l)];
    }
  // Pieces whose core is too small map to 0 and become background, and the rest close ranks in
  // order. With piece_min 5, cores of 9, 3 and 7 become labels 1, 0 and 2. Entry 0 stays 0, so
  // background maps to itself.
  std::vector<int32_t> renumber(core.size(), 0);
  int32_t kept = 0;
  for (size_t l = 1; l < core.size(); ++l)
    if (core[l] > k.piece_min) renumber[l] = ++kept;
  for (int32_t& cell : labels.cells) cell = renumber[static_cast<size_t>(cell)];
  return std::pair{std::move(labels), kept};
}

// The outside of a 0/255 background canvas after one cross erosion: label
// 1 of its 4-connected labelling, and the ring the outside gains when it
// is dilated once. Inside = cells in neither.
struct Outline {
  // Label 1 is the outside, labels from 2 up are enclosed holes, and 0 is the piece widened by the
  // erosion.
  LabelGrid labels;  // the labelled eroded background
  int32_t count = 0;
  int64_t ring = 0;
  int64_t inside = 0;
  LabelGrid inner;  // 255 on the inside cells
};

// Eroding the background widens the piece by one cell, which closes gaps up to two cells wide;
// dilating the outside then takes that widening back along the outer edge. Holes do not connect to
// label 1, so they count as inside and come out filled. A 3 x 3 piece in a 7 x 7 canvas has a ring
// of 12 and an inside of 9.
std::optional<Outline> outline(LabelGrid background) {
  erode_cross(background, 255);
  const Labelling l = label_components_4(background);
  if (!l.ok) return std::nullopt;
  Outline out{background, l.count, 0, 0, LabelGrid(background.across, background.rows)};
  LabelGrid grown(background.across, background.rows);
  for (size_t i = 0; i < grown.cells.size(); ++i) grown.cells[i] = background.cells[i] == 1 ? 255 : 0;
  const LabelGrid outside = grown;
  dilate_cross(grown);
  for (size_t i = 0; i < grown.cells.size(); ++i) {
    if (grown.cells[i] != 0 && outside.cells[i] == 0) ++out.ring;
    if (grown.cells[i] == 0) {
      ++out.inside;
      out.inner.cells[i] = 255;
    }
  }
  return out;
}

// trunc(p^2 / a), saturating, for the shape ratios.
int64_t shape_ratio(int64_t p, int64_t a) { return a == 0 ? INT64_MAX : sat_mul(p, p) / a; }

// A label without interior cells is rated one above the limit, which makes it count as elongated
// instead of dividing by zero.
int64_t elongation(const AreaPerimeter& ap, size_t l, int64_t hole_elong) {
  return ap.area[l] == 0 ? sat_add<int64_t>(hole_elong, 1) : shape_ratio(ap.perimeter[l], ap.area[l]);
}

// Stage 3, after the compact test: the cells of the holes that are cracks
// (elongated), widened and labelled again, removed from the shape where
// they are background; round holes stay filled.
std::optional<SubjectNote> cut_cracks(LabelGrid& shape, const LabelGrid& background, const Outline& o,
                                      const KSubject& k) {
  const AreaPerimeter holes = label_area_perimeter(o.labels, o.count);
  LabelGrid cracks(shape.across, shape.rows);
  for (int64_t y = 0; y < shape.rows; ++y)
    for (int64_t x = 0; x < shape.across; ++x) {
      const int32_t l = o.labels.at(x, y);
      // Labels 0 and 1 are the piece and the outside. A hole of 1 x 6 cells scores 14 * 14 / 6 =
      // 32 and a 3 x 3 one scores 16, so a limit between them opens the first and leaves the
      // second filled.
      if (l < 2 || elongation(holes, static_cast<size_t>(l), k.hole_elong) <= k.hole_elong) continue;
      // Widening by one cell regains the edge the hole lost when the background was eroded, and
      // lets neighbouring cracks run together.
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dx = -1; dx <= 1; ++dx) {
          const int64_t nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < shape.across && ny < shape.rows) cracks.at(nx, ny) = 255;
        }
    }
  for (int64_t x = 0; x < cracks.across; ++x) cracks.at(x, 0) = cracks.at(x, cracks.rows - 1) = 0;
  for (int64_t y = 0; y < cracks.rows; ++y) cracks.at(0, y) = cracks.at(cracks.across - 1, y) = 0;
  const Labelling l = label_components_4(cracks);
  if (!l.ok) return SubjectNote{"repair: too many cracks"};
  // The widened cracks are measured afresh, so cracks that have merged are judged as one shape.
  // Label 1 now holds the ring and whatever touches it, and takes the same test.
  const AreaPerimeter ap = label_area_perimeter(cracks, l.count);
  for (size_t i = 0; i < cracks.cells.size(); ++i) {
    const int32_t c = cracks.cells[i];
    if (c <= 0 || elongation(ap, static_cast<size_t>(c), k.hole_elong) < sat_add<int64_t>(k.hole_elong, 1)) continue;
    // Widening also covers piece cells; testing the original background keeps those in the shape.
    if (background.cells[i] != 0) shape.cells[i] = 0;
  }
  return std::nullopt;
}

// A cell keeps its label only when all eight neighbours carry it too.
void erode_square(LabelGrid& g) {
  // The copy keeps the result independent of scan order. A 3 x 3 block shrinks to its centre cell.
  const LabelGrid before = g;
  for (int64_t y = 1; y < g.rows - 1; ++y)
    for (int64_t x = 1; x < g.across - 1; ++x) {
      const int32_t l = before.at(x, y);
      if (l == 0) continue;
      bool all = true;
      for (int64_t dy = -1; dy <= 1 && all; ++dy)
        for (int64_t dx = -1; dx <= 1 && all; ++dx) all = before.at(x + dx, y + dy) == l;
      if (!all) g.at(x, y) = 0;
    }
  for (int64_t x = 0; x < g.across; ++x) g.at(x, 0) = g.at(x, g.rows - 1) = 0;
  for (int64_t y = 0; y < g.rows; ++y) g.at(0, y) = g.at(g.across - 1, y) = 0;
}

// Stage 4: erodes the shape round by round; every part that nearly
// vanishes becomes a rectangle candidate, its box grown by the depth so far.
std::optional<SubjectNote> split_into_squares(LabelGrid& shape, const Box& crop, int32_t label, const KSubject& k,
                                              std::vector<ThumbRect>& out) {
  // Each pass starts again from the shape, less the boxes cleared by the pass before, so parts
  // hidden beside a larger square can come loose later.
  for (int64_t pass = 0; pass < k.passes; ++pass) {
    LabelGrid copy = shape;
    int64_t d = 0;
    // The inner loop ends because a part always loses at least its outermost cells in a round.
    for (;;) {
      const Labelling parts = label_components_8(copy);
      if (!parts.ok) return SubjectNote{"piece split: too many parts"};
      if (parts.count == 0) break;
      // The crossed corners are the neutral start for min and max, so the first cell of a part
      // sets all four. Entry 0 is unused.
      std::vector<Box> boxes(static_cast<size_t>(parts.count) + 1, Box{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN});
      for (int64_t y = 0; y < copy.rows; ++y)
        for (int64_t x = 0; x < copy.across; ++x)
          if (const int32_t p = copy.at(x, y); p > 0) {
            Box& b = boxes[static_cast<size_t>(p)];
            b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
          }
      // Boxes are taken before this erosion and survivors counted after it, under the same labels,
      // so left[p] and boxes[p] describe one part. The two erosions together take two cells off
      // each side of a solid square.
      erode_square(copy);
      erode_cross(copy, 0);
      std::vector<int64_t> left(boxes.size(), 0);
      for (const int32_t p : copy.cells)
        if (p > 0) ++left[static_cast<size_t>(p)];
      for (size_t p = 1; p < boxes.size(); ++p) {
        if (left[p] >= k.erode_area) continue;
        const Box& b = boxes[p];
        // Growing by the depth undoes the earlier rounds. With an erode_step of 2, a 7 x 7 square
        // is 3 x 3 in its second round, and its box grown by 2 is 7 x 7 again.
        const Box grown{b.x0 - d, b.y0 - d, b.x1 + d, b.y1 + d};
        // Here width and height are corner differences, one less than the cells spanned, which the
        // + 4 and + 1 below make up for. A box of 10 x 5 cells gives 30 * 30 / 50 = 18, against 16
        // for a square.
        const int64_t width = grown.x1 - grown.x0, height = grown.y1 - grown.y0;
        const int64_t perimeter = 2 * (width + height) + 4;
        if (shape_ratio(perimeter, sat_mul(width + 1, height + 1)) >= k.rect_square) continue;
        // Corners move from the crop to the thumbnail and may lie outside it, so later users clip
        // them. A part with a few cells left can be recorded again in the next round; merging
        // joins such repeats.
        out.push_back({grown.x0 + crop.x0, grown.y0 + crop.y0, grown.x1 + crop.x0, grown.y1 + crop.y0, label, false});
        // The box is cleared in the shape, not in the working copy, so it takes effect only in the
        // next pass.
        const Box clear = grown.clipped(0, 0, shape.across - 1, shape.rows - 1);
        for (int64_t y = clear.y0; y <= clear.y1; ++y)
          for (int64_t x = clear.x0; x <= clear.x1; ++x) shape.at(x, y) = 0;
      }
      // The depth is held within +-2^31, so no table value makes the
      // boxes' arithmetic overflow; a thumbnail is far smaller.
      d = std::clamp<int64_t>(sat_add(d, k.erode_step), -max_depth, max_depth);
    }
  }
  return std::nullopt;
}

// Stage 3 and 4 for one piece: compact pieces become one rectangle, others
// are repaired and split.
std::optional<SubjectNote> repair_and_split(const LabelGrid& labels, int32_t u, const KSubject& k,
                                            std::vector<ThumbRect>& compact, std::vector<ThumbRect>& split) {
  Box bbox{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  for (int64_t y = 0; y < labels.rows; ++y)
    for (int64_t x = 0; x < labels.across; ++x)
      if (labels.at(x, y) == u) bbox = {std::min(bbox.x0, x), std::min(bbox.y0, y), std::max(bbox.x1, x), std::max(bbox.y1, y)};
  const int64_t pad = k.crop_pad;
  // The padding puts background around the piece so that the outline can tell outside from holes.
  const Box crop = Box{sat_sub(bbox.x0, pad), sat_sub(bbox.y0, pad), sat_add(bbox.x1, pad), sat_add(bbox.y1, pad)}
                       .clipped(0, 0, labels.across - 1, labels.rows - 1);
  if (bbox.empty() || crop.empty()) return SubjectNote{"repair: empty piece"};
  LabelGrid background(crop.width(), crop.height());
  for (int64_t y = 0; y < background.rows; ++y)
    for (int64_t x = 0; x < background.across; ++x)
      background.at(x, y) = labels.at(crop.x0 + x, crop.y0 + y) == u ? 0 : 255;
  const std::optional<Outline> o = outline(background);
  if (!o) return SubjectNote{"repair: too many holes"};
  if (o->inside == 0) return SubjectNote{"repair: nothing left of the piece"};
  if (shape_ratio(o->ring, o->inside) < k.solid_max) {
    // Taking the padding off again gives the piece's own box where clipping cut nothing: columns
    // 10 to 20 with a pad of 2 are cropped to 8 to 22 and recorded as 10 to 20.
    compact.push_back({sat_add(crop.x0, pad), sat_add(crop.y0, pad), sat_sub(crop.x1, pad), sat_sub(crop.y1, pad), u, true});
    return std::nullopt;
  }
  LabelGrid shape = o->inner;
  // A count of 1 is the outside alone; only a higher one means there are holes to examine.
  if (o->count > 1)
    if (auto note = cut_cracks(shape, background, *o, k)) return note;
  return split_into_squares(shape, crop, u, k, split);
}

// Stage 5: the split rectangles that cover enough cells of their label.
bool covers_label(const ThumbRect& r, const LabelGrid& labels, const KSubject& k) {
  const Box box = Box{r.x0, r.y0, r.x1, r.y1}.clipped(0, 0, labels.across - 1, labels.rows - 1);
  int64_t c = 0;
  for (int64_t y = box.y0; y <= box.y1; ++y)
    for (int64_t x = box.x0; x <= box.x1; ++x) c += labels.at(x, y) == r.label;
  // The area is that of the unclipped rectangle, so parts beyond the thumbnail lower the coverage.
  // With 60 label cells in 10 x 8, the result is 6000 / 10 / 8 = 75 percent.
  const int64_t width = sat_add<int64_t>(sat_sub(r.x1, r.x0), 1), height = sat_add<int64_t>(sat_sub(r.y1, r.y0), 1);
  if (width <= 0 || height <= 0) return false;
  return c > k.cover_min && sat_mul<int64_t>(c, 100) / width / height > k.cover_pct;
}

bool centre_inside(const ThumbRect& of, const ThumbRect& box) {
  const int64_t cx = sat_add(of.x0, of.x1) / 2, cy = sat_add(of.y0, of.y1) / 2;
  return cx >= box.x0 && cx <= box.x1 && cy >= box.y0 && cy <= box.y1;
}

}  // namespace

void merge_split_rectangles(std::vector<ThumbRect>& rects) {
  // A box grown late in a sweep may now reach one it has already passed, hence the repeat. With
  // spans 0..4, 6..10 and 2..8 on both axes, the first absorbs the third and becomes 0..8, and
  // only the next sweep takes in the second. Every repeated sweep starts with a shorter list, so
  // the loop ends.
  for (bool absorbed = true; absorbed;) {
    absorbed = false;
    // Absorbed entries are only marked during the sweep; erasing them would shift the elements
    // that cur and the indices refer to.
    std::vector<bool> gone(rects.size(), false);
    for (size_t i = 0; i < rects.size(); ++i) {
      if (gone[i]) continue;
      ThumbRect& cur = rects[i];
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const ThumbRect& other = rects[j];
        if (gone[j] || other.label != cur.label) continue;
        if (!centre_inside(other, cur) && !centre_inside(cur, other)) continue;
        cur.x0 = std::min(cur.x0, other.x0);
        cur.y0 = std::min(cur.y0, other.y0);
        cur.x1 = std::max(cur.x1, other.x1);
        cur.y1 = std::max(cur.y1, other.y1);
        gone[j] = true;
        absorbed = true;
      }
    }
    std::vector<ThumbRect> kept;
    for (size_t i = 0; i < rects.size(); ++i)
      if (!gone[i]) kept.push_back(rects[i]);
    rects = std::move(kept);
  }
}

namespace {

// Stage 5's square check: no deep bays in the rectangle's own label,
// judged on its box clipped inside the thumbnail's margin.
struct SquareCheck {
  // Without a note, false drops just this rectangle; with one, the whole search stops.
  bool keep = false;
  std::optional<SubjectNote> note;
};

SquareCheck square_check(const ThumbRect& r, const LabelGrid& labels, const KSubject& k) {
  const int64_t pad = k.crop_pad;
  const Box box = Box{r.x0, r.y0, r.x1, r.y1}.clipped(pad, pad, labels.across - 1 - pad, labels.rows - 1 - pad);
  const SubjectNote without{"square check: rectangle without its label"};
  if (box.empty()) return {false, without};
  // Two rows and columns of background on each side keep the outside connected all the way round,
  // even when the label fills the box.
  LabelGrid canvas(box.width() + 4, box.height() + 4, 255);
  for (int64_t y = box.y0; y <= box.y1; ++y)
    for (int64_t x = box.x0; x <= box.x1; ++x)
      if (labels.at(x, y) == r.label) canvas.at(x - box.x0 + 2, y - box.y0 + 2) = 0;
  const std::optional<Outline> o = outline(std::move(canvas));
  if (!o) return {false, SubjectNote{"square check: too many parts"}};
  if (o->inside == 0) return {false, without};
  // A bay lengthens the ring and shrinks the inside, so the ratio climbs, while an enclosed hole
  // counts as inside and does not.
  return {shape_ratio(o->ring, o->inside) < k.bay_limit, std::nullopt};
}

}  // namespace

SubjectOutcome find_subject_pieces(const SubjectThumbnail& thumb, std::span<const uint8_t> candidates,
                                   SubjectInfo& info, const KSubject& k) {
  const Red red{thumb.planes[0], thumb.tw, thumb.th};
  // The tolerance is recorded before the size test, so even a thumbnail too small for pieces
  // reports it.
  const int64_t tolerance = red_tolerance(red, candidates, k);
  info.tolerance = to_i32(tolerance);
  if (thumb.tw < 4 || thumb.th < 4) {
    info.pieces = 0;
    return NoSubject{};
  }
  auto pieces = grow_pieces(red, candidates, tolerance, k);
  if (!pieces) {
    info.pieces = 0;
    return NoSubject{};
  }
  auto& [labels, count] = *pieces;
  info.pieces = count;
  if (count > k.labels_max) return NoSubject{};

  std::vector<ThumbRect> compact, split;
  split.reserve(static_cast<size_t>(std::clamp<int64_t>(k.records_cap, 2, 4096)));
  for (int32_t u = 1; u <= count; ++u) {
    if (auto note = repair_and_split(labels, u, k, compact, split)) return *note;
    // The cap applies to the raw count after each piece, before any filtering, and reaching it is
    // enough to stop.
    if (static_cast<int64_t>(compact.size() + split.size()) >= k.rects_max)
      return SubjectNote{"more than the record cap"};
  }

  info.rectangles = to_i32(static_cast<int64_t>(compact.size() + split.size()));
  // Coverage is tested before merging, so a poorly filled rectangle cannot enlarge a good one. The
  // square check comes last because it must judge the merged boxes.
  std::erase_if(split, [&](const ThumbRect& r) { return !covers_label(r, labels, k); });
  merge_split_rectangles(split);
  // Compact rectangles stand first in the list, so they are the last to go if the caller keeps
  // only its leading entries.
  std::vector<ThumbRect> kept = std::move(compact);
  for (const ThumbRect& r : split) {
    const SquareCheck check = square_check(r, labels, k);
    if (check.note) return *check.note;
    if (check.keep) kept.push_back(r);
  }
  info.kept_rectangles = to_i32(static_cast<int64_t>(kept.size()));
  return SubjectPieces{std::move(labels.cells), std::move(kept)};
}

}  // namespace ostrel::legacy
