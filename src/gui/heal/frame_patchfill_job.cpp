/*
 * Repairs a frame's heal spots at full resolution, reading small rectangles instead of the whole
 * frame. Spots are first grouped by overlapping surroundings; each group is then read, rendered,
 * inpainted, patch-filled and cut out as one patch, in parallel with the others. Coordinates
 * change twice on the way: from roll columns to frame columns by subtracting x0f, then to the
 * group's rectangle by subtracting its outer corner. Finished patches are placed in roll columns
 * again. A group that cannot be read gives no patch and does not stop the rest.
 */
#include "gui/heal/frame_patchfill_job.h"

#include "base/num.h"
#include "gui/heal/heal_images.h"
#include "legacy/frame_render.h"
#include "pipeline/scan_file/scan_readers.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::gui {
namespace {

// The smallest radius a spot covers: the centres of its own cell and its
// four neighbours' nearest corners.
constexpr double least_radius = 0.71;

int64_t clamped_cell(double v, int64_t limit) {
  // Written as a negated comparison so that NaN also gives 0. Both limits are tested before the
  // cast, because converting a double that does not fit the integer type is undefined.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(limit)) return limit;
  return static_cast<int64_t>(v);
}

// The right and bottom edges are exclusive, so boxes that only touch, such as columns [0, 10) and
// [10, 20), do not overlap.
bool overlap(const CellBox& a, const CellBox& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

CellBox box_union(const CellBox& a, const CellBox& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

}  // namespace

// A spot at x = 10.5 with r = 0 is widened to 0.71 and covers the columns [9, 12). A spot wholly
// outside the picture has both edges clamped to the same limit, which leaves a box without cells;
// group_patch_spots passes over such spots.
CellBox spot_box(const defects::HealSpot& spot, int64_t width, int64_t height) {
  if (std::isnan(spot.x) || std::isnan(spot.y)) return {};
  const double r = std::isnan(spot.r) ? least_radius : std::max(static_cast<double>(spot.r), least_radius);
  const double x = spot.x;
  const double y = spot.y;
  return {clamped_cell(std::floor(x - r), width), clamped_cell(std::floor(y - r), height),
          clamped_cell(std::ceil(x + r), width), clamped_cell(std::ceil(y + r), height)};
}

CellBox grown_box(const CellBox& box, int64_t width, int64_t height) {
  return {std::max<int64_t>(box.left - patch_margin, 0), std::max<int64_t>(box.top - patch_margin, 0),
          std::min(box.right + patch_margin, width), std::min(box.bottom + patch_margin, height)};
}

std::vector<SpotGroup> group_patch_spots(std::span<const defects::HealSpot> spots, int64_t width, int64_t height) {
  const size_t n = spots.size();
  std::vector<CellBox> boxes(n);
  std::vector<CellBox> grown(n);
  std::vector<bool> taking_part(n, false);
  for (size_t i = 0; i < n; ++i) {
    boxes[i] = spot_box(spots[i], width, height);
    taking_part[i] = !boxes[i].empty();
    if (taking_part[i]) grown[i] = grown_box(boxes[i], width, height);
  }
  // Every spot starts as its own label; overlapping spots take the smaller
  // of their labels until a whole pass changes nothing, so each group ends
  // labelled by its first member.
  std::vector<size_t> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = i;
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (!taking_part[i]) continue;
      for (size_t j = 0; j < i; ++j) {
        if (!taking_part[j] || labels[i] == labels[j] || !overlap(grown[i], grown[j])) continue;
        const size_t larger = std::max(labels[i], labels[j]);
        const size_t smaller = std::min(labels[i], labels[j]);
        // The label is replaced throughout the list, so spots joined earlier move along with the
        // one that matched. If spot 2 overlaps both 0 and 1, the labels go from 0, 1, 2 to 0, 1, 0
        // and then to 0, 0, 0. Each replacement removes one label for good, so the passes come to
        // an end.
        std::replace(labels.begin(), labels.end(), larger, smaller);
        changed = true;
      }
    }
  }
  std::vector<SpotGroup> groups;
  // n stands for a label that has no group yet, since real group indices are below it.
  std::vector<size_t> group_of(n, n);
  for (size_t i = 0; i < n; ++i) {
    if (!taking_part[i]) continue;
    // This reference points into group_of, so it stays valid when groups grows below.
    size_t& g = group_of[labels[i]];
    if (g == n) {
      g = groups.size();
      groups.push_back({{}, grown[i], boxes[i]});
    }
    SpotGroup& group = groups[g];
    group.members.push_back(i);
    group.outer = box_union(group.outer, grown[i]);
    group.inner = box_union(group.inner, boxes[i]);
  }
  return groups;
}

PatchFillResult frame_patchfill_images(const PatchFillJob& job) {
  PatchFillResult result;
  result.key = job.key;
  if (job.spots.empty()) return result;
  // A centre of 10000 and a width of 5760 give the columns 7120 to 12880. Near the roll's start, a
  // centre of 1000 gives 0 to 3880: the window is cut there, not shifted. A window wholly past the
  // scan's width ends up with w = 0.
  const auto x0f = static_cast<int64_t>(std::round(std::max(0.0f, job.center_x - job.frame_width * 0.5f)));
  const int64_t x1f = std::min(static_cast<int64_t>(std::round(job.center_x + job.frame_width * 0.5f)),
                               static_cast<int64_t>(std::min<uint64_t>(job.scan_width, INT64_MAX)));
  const int64_t w = std::max<int64_t>(x1f - x0f, 0);
  // Without a layout the height is 0, every spot's box is empty, and the job returns without
  // patches.
  const int64_t h = job.scan.layout ? job.scan.layout->height() : 0;
  std::vector<defects::HealSpot> spots;
  spots.reserve(job.spots.size());
  // Only x depends on the window's origin; the radius and the dx, dy offsets carry over unchanged.
  for (const Spot& s : job.spots) spots.push_back({s.x - static_cast<float>(x0f), s.y, s.r, s.dx, s.dy});
  // Black-and-white films under inversion render grey, as in the heal job.
  const bool monochrome = legacy::renders_in_grey(job.preview_params);

  // The groups are independent: each reads, repairs and cuts its own
  // rectangle, on the shared pool, and the patches keep the group order.
  const std::vector<SpotGroup> groups = group_patch_spots(spots, w, h);
  if (groups.empty()) return result;
  const legacy::PixelRenderer renderer = heal_renderer(job.preview_params);
  // One slot per group: each task writes its own, so no lock is needed, and the order does not
  // depend on which task finishes first.
  std::vector<std::optional<HealPatch>> made(groups.size());
  tbb::parallel_for(size_t{0}, groups.size(), [&](size_t g) {
    const SpotGroup& group = groups[g];
    const CellBox& outer = group.outer;
    const CellBox& inner = group.inner;
    const auto ow = static_cast<size_t>(outer.right - outer.left);
    const auto oh = static_cast<size_t>(outer.bottom - outer.top);
    const auto read_x = static_cast<uint64_t>(x0f + outer.left);
    if (read_x > UINT32_MAX) return;
    auto read =
        pipeline::read_scan_rect_rgb16(job.scan, 0, static_cast<uint32_t>(read_x), static_cast<uint32_t>(outer.top),
                                       static_cast<uint32_t>(ow), static_cast<uint32_t>(oh));
    if (!read.ok()) return;
    HealBuffers::Lent image = job.buffers.lend(ow * oh * 3);
    render_heal_rgb8_into(read.value(), renderer, monochrome, *image);
    if (job.defect_mask) {
      const PatchDefectMask& m = *job.defect_mask;
      // The scale is 1.0 because this is level 0. The rectangle is given by its roll column
      // read_x, as the mask's own span is in roll columns too.
      const std::vector<uint8_t> on_rect =
          mask_on_window({m.cells, m.width, m.height, m.first_column, m.end_column}, 1.0, static_cast<size_t>(h),
                         {read_x, static_cast<size_t>(outer.top), ow, oh});
      HealBuffers::Lent inpainted = job.buffers.lend(ow * oh * 3);
      // Inpainting comes before the patch fill, so the spots are filled from pixels already
      // cleared of defects. When it returns false, the rendered image is used as it is.
      if (defects::inpaint_defects_into(*image, ow, oh, on_rect, *inpainted)) std::swap(image, inpainted);
    }
    std::vector<defects::HealSpot> members;
    members.reserve(group.members.size());
    for (const size_t i : group.members) {
      const defects::HealSpot& s = spots[i];
      members.push_back({s.x - static_cast<float>(outer.left), s.y - static_cast<float>(outer.top), s.r, s.dx, s.dy});
    }
    // Only the spots' discs are painted into this mask, so defects inpainted elsewhere in the
    // rectangle do not mark any cell of the patch.
    std::vector<uint8_t> discs(ow * oh, 0);
    defects::heal_spots_by_patchfill(*image, ow, oh, members);
    for (const defects::HealSpot& s : members) defects::paint_spot_disc(discs, ow, oh, s);
    // The inner box lies within the outer one, because each spot's grown box contains its own box,
    // so these differences are not negative.
    const defects::CropRect inner_in_rect{
        static_cast<size_t>(inner.left - outer.left), static_cast<size_t>(inner.top - outer.top),
        static_cast<size_t>(inner.right - inner.left), static_cast<size_t>(inner.bottom - inner.top)};
    // With x0f = 7120, an inner left edge of 300 puts the patch at roll column 7420.
    made[g] = HealPatch{static_cast<float>(x0f + inner.left), static_cast<float>(inner.top),
                        static_cast<float>(x0f + inner.right), static_cast<float>(inner.bottom),
                        oriented_image(masked_picture(*image, discs, ow, oh, inner_in_rect), job.orientation)};
  });
  // Slots left empty by a failed read are skipped here.
  for (std::optional<HealPatch>& patch : made)
    if (patch) result.patches.push_back(std::move(*patch));
  return result;
}

void frame_patchfill_job_thread(PatchFillJob job) {
  lower_job_thread_priority();
  PatchFillResult result = frame_patchfill_images(job);
  (void)job.result.send(std::move(result));
  job.repaint();
}

}  // namespace ostrel::gui
