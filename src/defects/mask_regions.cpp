// The 8-connected regions of a fill mask, in the order of their first
// pixel, each with its pixels in the order a stack flood fill meets them.
#include "defects/mask_bits.h"
#include "defects/patch_fill.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

namespace ostrel::defects {

namespace {

// The indices of the non-zero bytes, in order, found in blocks spread over
// the pool.
std::vector<size_t> marked_pixels(std::span<const uint8_t> mask) {
  constexpr size_t kBlockBytes = size_t{1} << 18;
  const size_t blocks = (mask.size() + kBlockBytes - 1) / kBlockBytes;
  std::vector<std::vector<size_t>> found(blocks);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t b = range.begin(); b != range.end(); ++b) {
      const size_t end = std::min((b + 1) * kBlockBytes, mask.size());
      for (size_t i = next_marked(mask.data(), b * kBlockBytes, end); i < end; i = next_marked(mask.data(), i + 1, end)) {
        found[b].push_back(i);
      }
    }
  });
  std::vector<size_t> all;
  for (const std::vector<size_t>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// A row's run of marked pixels: indices [begin, end), within one row.
struct Run {
  size_t begin = 0, end = 0;
  size_t parent = 0;  // for joining runs into regions
};

// The runs of each 8-connected region, regions in the scan order of their
// first pixel, runs in scan order, from the marked pixels in order: they are
// joined into runs along rows, runs of neighbouring rows that touch
// (diagonals included) into regions, and each region is named by its
// earliest run.
std::vector<std::vector<Run>> region_runs(std::span<const size_t> marked, size_t width) {
  std::vector<Run> runs;
  const auto root = [&](size_t i) {
    while (runs[i].parent != i) {
      runs[i].parent = runs[runs[i].parent].parent;  // path halving
      i = runs[i].parent;
    }
    return i;
  };
  size_t above_begin = 0, above_end = 0;  // runs of the previous marked row
  size_t row = SIZE_MAX;
  for (size_t k = 0; k < marked.size();) {
    const size_t begin = marked[k], y = begin / width;
    size_t end = begin + 1;
    for (++k; k < marked.size() && marked[k] == end && end % width != 0; ++k) ++end;
    if (y != row) {
      const bool next_row = row != SIZE_MAX && y == row + 1;
      above_begin = next_row ? above_end : runs.size();
      above_end = runs.size();
      if (!next_row) above_begin = above_end;
      row = y;
    }
    const size_t index = runs.size();
    runs.push_back({begin, end, index});
    // A run above touches when it reaches from one column left of this run
    // to one column right of it. Runs above that end further left touch no
    // later run of this row either: they are passed for good.
    const size_t x0 = begin % width, x1 = x0 + (end - begin);
    const auto column = [&](size_t pixel) { return pixel % width; };
    while (above_begin < above_end && column(runs[above_begin].end - 1) + 1 < x0) ++above_begin;
    for (size_t q = above_begin; q < above_end && column(runs[q].begin) <= x1; ++q) {
      const size_t a = root(index), b = root(q);
      if (a < b) runs[b].parent = a;
      else if (b < a) runs[a].parent = b;
    }
  }
  // A region's root is its earliest run, so numbering roots in run order
  // numbers the regions in the order of their first pixel.
  std::vector<size_t> number(runs.size(), SIZE_MAX);
  std::vector<std::vector<Run>> regions;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t r = root(i);
    if (number[r] == SIZE_MAX) {
      number[r] = regions.size();
      regions.emplace_back();
    }
    regions[number[r]].push_back(runs[i]);
  }
  return regions;
}

}  // namespace

std::vector<MaskRegion> find_mask_regions(std::span<const uint8_t> working_mask, size_t width, size_t height) {
  const size_t pixels = width * height;
  const std::vector<std::vector<Run>> runs = region_runs(marked_pixels(working_mask.first(pixels)), width);
  // Each region is flood-filled from its first pixel, as a fill of the
  // whole mask in scan order would meet it, but on a grid of its own box
  // built from its runs: the frame's mask and a frame-sized visited set
  // would be read far apart for every neighbour.
  std::vector<MaskRegion> regions(runs.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, runs.size()), [&](const tbb::blocked_range<size_t>& range) {
    std::vector<size_t> stack;
    std::vector<uint8_t> unvisited;  // of the box, 1 = a region pixel not met yet
    for (size_t r = range.begin(); r != range.end(); ++r) {
      MaskRegion& region = regions[r];
      region = {{}, SIZE_MAX, SIZE_MAX, 0, 0};
      for (const Run& run : runs[r]) {
        const size_t x = run.begin % width, y = run.begin / width;
        region.x0 = std::min(region.x0, x);
        region.y0 = std::min(region.y0, y);
        region.x1 = std::max(region.x1, x + (run.end - run.begin));
        region.y1 = std::max(region.y1, y + 1);
      }
      const size_t box_w = region.x1 - region.x0, box_h = region.y1 - region.y0;
      unvisited.assign(box_w * box_h, 0);
      const auto slot = [&](size_t x, size_t y) { return (y - region.y0) * box_w + (x - region.x0); };
      for (const Run& run : runs[r]) {
        const size_t x = run.begin % width, y = run.begin / width;
        std::fill_n(unvisited.begin() + static_cast<ptrdiff_t>(slot(x, y)), run.end - run.begin, uint8_t{1});
      }
      const size_t seed = runs[r].front().begin;
      unvisited[slot(seed % width, seed / width)] = 0;
      stack.push_back(seed);
      region.cells.reserve(unvisited.size());
      while (!stack.empty()) {
        const size_t idx = stack.back();
        stack.pop_back();
        region.cells.push_back(idx);
        const size_t x = idx % width, y = idx / width;
        // The neighbours in the order of a fill over the whole mask;
        // those outside the box are never the region's.
        for (size_t ny = std::max(y, region.y0 + 1) - 1; ny <= std::min(y + 1, region.y1 - 1); ++ny) {
          for (size_t nx = std::max(x, region.x0 + 1) - 1; nx <= std::min(x + 1, region.x1 - 1); ++nx) {
            uint8_t& left = unvisited[slot(nx, ny)];
            if (left != 0) {
              left = 0;
              stack.push_back(ny * width + nx);
            }
          }
        }
      }
    }
  });
  return regions;
}

}  // namespace ostrel::defects
