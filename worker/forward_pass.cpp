/*
 * Sizes the batches for one model, runs the back end over the prepared patches and blends the
 * outputs into maps. The outputs of every batch land in one shared array, a row per patch in patch
 * order, and blending starts once the last batch has succeeded. Timings are logged along the way.
 */
#include "worker/forward_pass.h"

#include "worker/patch_blending.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace ostrel::worker {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

uint64_t saturating_count(double v) {
  // The negated test also catches NaN, which compares false with everything.
  if (!(v > 0.0)) return 0;
  // The literal rounds to 2^64 as a double; casting a value that large to uint64_t would be
  // undefined.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace

uint64_t forward_batch_size(const BatchSizing& batch, size_t channels, uint64_t patch_size, size_t patches) {
  if (const auto* fixed = std::get_if<FixedBatch>(&batch)) return std::max<uint64_t>(1, fixed->count);
  const auto& automatic = std::get<AutoBatch>(batch);
  const uint64_t in_bytes = channels * patch_size * patch_size * 4;
  const uint64_t footprint = in_bytes * patches;
  // The prepared patches already sit in memory, so their bytes come off the budget before it is
  // divided.
  double budget = automatic.available_ram_gb * 1073741824.0 - static_cast<double>(footprint);
  if (!(budget > 0.0)) budget = 0.0;
  // One patch costs its input bytes, the overhead factor times those again, and one single-channel
  // output. With 3 channels, patch size 256 and a factor of 1, that is 2 x 786432 + 262144 =
  // 1835008 bytes.
  const double cost = (automatic.ort_overhead_factor + 1.0) * static_cast<double>(in_bytes) +
                      static_cast<double>(patch_size * patch_size * 4);
  write_worker_line(
      fmt::format("[forward_with_patches] budget={:.2f} GiB  patch_footprint={:.1f} MiB  bytes_per_patch={:.1f} KiB",
                  budget / 1073741824.0, static_cast<double>(footprint) / 1048576.0, cost / 1024.0));
  uint64_t b = saturating_count(std::floor(budget / cost));
  // A spent budget still gives batches of 1, since the loop in forward_prepared steps by this
  // value and would not advance on 0.
  b = b == 0 ? 1 : std::min<uint64_t>(b, std::max<uint64_t>(patches, 1));
  write_worker_line(fmt::format("[forward_prepared] auto batch_patch_size={} (total_patches={})", b, patches));
  return b;
}

Result<std::vector<FloatArray>> forward_prepared(LintBackend& backend, const PreparedPatches& prepared,
                                                 const LinterConfig& config) {
  const auto t0 = Clock::now();
  const size_t n = prepared.patches.size();
  const uint64_t p = config.patch_size;
  const size_t channels = n == 0 ? 3 : prepared.patches[0].dim(0);
  const uint64_t batch = forward_batch_size(config.batch, channels, p, n);
  FloatArray outputs = FloatArray::zeros({n, p, p});
  const auto t1 = Clock::now();
  std::vector<PatchView> views;
  views.reserve(n);
  for (const FloatArray& patch : prepared.patches)
    views.push_back(contiguous_patch(patch.data.data(), patch.dim(0), patch.dim(1), patch.dim(2)));
  // Each row is one patch's p x p output laid flat, so slice(s, e - s) lines up with the same
  // patches in the views.
  const OutputRows rows{outputs.data.data(), n, p * p, static_cast<ptrdiff_t>(p * p), 1};
  for (size_t s = 0; s < n; s += batch) {
    const size_t e = std::min<size_t>(s + batch, n);
    OSTREL_TRY(backend.infer_batch(std::span(views).subspan(s, e - s), rows.slice(s, e - s)));
  }
  const double infer = ms_since(t1);
  const auto t2 = Clock::now();
  std::vector<FloatArray> maps = OSTREL_TRY(blend_prepared(prepared, outputs, config));
  const double blend = ms_since(t2);
  write_worker_line(fmt::format("[forward_prepared] infer={:.1f}ms  blend={:.1f}ms  total={:.1f}ms  patches={}", infer,
                                blend, ms_since(t0), n));
  return maps;
}

}  // namespace ostrel::worker
