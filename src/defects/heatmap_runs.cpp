#include "defects/heatmap_runs.h"

#include "defects/seed_runs.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

namespace ostrel::defects {
namespace {

struct Tally {
  size_t area = 0;
  uint64_t bytes = 0;  // the sum of the cells' bytes, exact
  bool painted = false;
};

// The region's mean as threshold_heatmap_mask takes it: the float sum of
// the probabilities in row order (row, then column), over the float area.
float mean_in_row_order(std::span<const uint8_t> cells, size_t rows, const std::vector<SeedRun>& runs,
                        std::span<const size_t> members, const SeedScale& scale) {
  std::vector<std::tuple<uint32_t, size_t, uint8_t>> order;  // (row, column, byte)
  for (const size_t i : members) {
    const SeedRun& run = runs[i];
    for (uint32_t r = run.begin; r < run.end; ++r) order.emplace_back(r, run.row, cells[run.row * rows + r]);
  }
  std::sort(order.begin(), order.end());
  float sum = 0.0f;
  for (const auto& [row, column, byte] : order) sum += scale.probability[byte];
  return sum / static_cast<float>(order.size());
}

// Whether the float mean of a region falls below `high` for certain, or
// reaches it for certain, told from its exact mean: summing n terms in
// float strays from the exact sum by less than n · 2⁻²⁴ of it, and the
// terms and the division add one rounding each. None when the exact mean
// lies too close to `high` to tell (or `high` is not a number).
std::optional<bool> surely_kept(const Tally& t, float high) {
  if (t.area > (size_t{1} << 22)) return std::nullopt;
  const double mean = static_cast<double>(t.bytes) / (255.0 * static_cast<double>(t.area));
  const double slack = static_cast<double>(t.area + 4) * std::ldexp(1.0, -23) * mean + 1e-30;
  if (static_cast<double>(high) > mean + slack) return false;
  if (static_cast<double>(high) < mean - slack) return true;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ColumnRun>> heatmap_mask_runs(std::span<const uint8_t> cells, size_t columns, size_t rows,
                                                        const HeatmapMaskParams& params) {
  // The same sizes are refused as by the builder over rows.
  if (columns == 0 || rows == 0 || rows > cells.size() / columns) return std::nullopt;
  if (columns > static_cast<size_t>(INT32_MAX) || rows > static_cast<size_t>(INT32_MAX)) return std::nullopt;

  // The file's columns are the lines here: turning a plane does not change
  // which cells are 4-connected.
  const SeedScale scale = seed_scale(params.low);
  std::vector<SeedRun> runs = label_seed_runs(cells.data(), rows, columns, scale.first_seed);
  std::vector<Tally> tally(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const SeedRun& run = runs[i];
    Tally& t = tally[find_root(runs, i)];
    const uint8_t* line = cells.data() + run.row * rows;
    for (uint32_t r = run.begin; r < run.end; ++r) t.bytes += line[r];
    t.area += run.end - run.begin;
  }

  // The mean decides for most regions from the exact sum; the rest are
  // summed again in the order the builder over rows sums them.
  std::unordered_map<size_t, std::vector<size_t>> close;  // root → its runs
  std::vector<float> areas;                               // of the surviving regions
  for (size_t i = 0; i < runs.size(); ++i) {
    Tally& t = tally[i];
    if (runs[i].parent != i || t.area < params.min_area) continue;
    const std::optional<bool> kept = surely_kept(t, params.high);
    if (!kept) {
      close[i];
      continue;
    }
    t.painted = *kept;
  }
  if (!close.empty()) {
    for (size_t i = 0; i < runs.size(); ++i)
      if (const auto it = close.find(find_root(runs, i)); it != close.end()) it->second.push_back(i);
    for (auto& [root, members] : close)
      tally[root].painted = !(params.high > mean_in_row_order(cells, rows, runs, members, scale));
  }
  for (size_t i = 0; i < runs.size(); ++i)
    if (tally[i].painted) areas.push_back(static_cast<float>(tally[i].area));
  if (areas.empty()) return std::nullopt;

  const std::optional<std::vector<float>> limits = class_area_limits(std::move(areas), params.threshold_percentiles);
  if (!limits) return std::nullopt;
  std::vector<ColumnRun> out;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Tally& root = tally[find_root(runs, i)];
    if (!root.painted) continue;
    const auto area = static_cast<float>(root.area);
    if (!std::any_of(limits->begin(), limits->end(), [&](float limit) { return limit >= area; })) continue;
    out.push_back({static_cast<uint32_t>(runs[i].row), runs[i].begin, runs[i].end});
  }
  return out;
}

}  // namespace ostrel::defects
