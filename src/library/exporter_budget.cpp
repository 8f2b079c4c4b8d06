#include "library/exporter_budget.h"

#include "base/num.h"
#include "base/platform.h"
#include "library/exporter_frame.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace ostrel::library {

namespace {

// Exporting a whole roll at once once took over 2 GB beside the open rolls
// and failed where less than that was free: memory is the photographer's
// too.
constexpr uint64_t max_export_budget_bytes = uint64_t{1} << 30;

// Saturating, so that a frame size past any scan counts as too large to
// hold two of rather than wrapping round to a small one.
uint64_t times(uint64_t a, uint64_t b) { return sat_mul<uint64_t>(a, b); }

}  // namespace

uint32_t export_band_rows(uint32_t width, uint32_t height) {
  // A band of fewer pixels than this costs more to set up than it saves.
  constexpr uint64_t least_band_pixels = uint64_t{1} << 21;
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  const uint64_t eighth = (uint64_t{height} + 7) / 8;
  const uint64_t least = (least_band_pixels + width - 1) / width;
  return static_cast<uint32_t>(std::min<uint64_t>(height, std::max(eighth, least)));
}

ExportFrameBytes export_frame_bytes(uint32_t width, uint32_t height, ExportFormat format) {
  const uint64_t pixels = std::max<uint64_t>(times(width, height), 1);
  const uint64_t band = times(export_band_rows(width, height), std::max<uint32_t>(width, 1));
  const uint64_t picture = times(pixels, format == ExportFormat::jpeg ? 3 : 6);
  const uint64_t file = format == ExportFormat::jpeg ? picture / 2 + 1 : picture;
  const uint64_t beside = std::max({times(band, 6), pixels, format == ExportFormat::jpeg ? times(pixels, 3) : 0});
  return {sat_add<uint64_t>(times(pixels, 6), beside), std::max(times(picture, 2), times(file, 4))};
}

uint64_t export_budget_bytes(uint64_t physical, std::optional<uint64_t> available) {
  uint64_t budget = std::min(max_export_budget_bytes, physical / 4);
  if (available) budget = std::min(budget, *available / 2);
  return budget;
}

uint32_t export_stream_band_rows(const ExportJob& job, uint32_t width, uint32_t multiple) {
  constexpr uint64_t band_pixels = uint64_t{1} << 19;
  multiple = std::max<uint32_t>(multiple, 1);
  const uint64_t rows =
      job.band_rows > 0 ? job.band_rows : std::max<uint64_t>(band_pixels / std::max<uint32_t>(width, 1), 1);
  const uint64_t whole = (rows + multiple - 1) / multiple * multiple;
  return static_cast<uint32_t>(std::min<uint64_t>(whole, uint64_t{1} << 30));
}

uint64_t export_streamed_frame_bytes(uint32_t width, uint32_t band_rows, ExportFormat format) {
  const uint64_t band = times(std::max<uint32_t>(width, 1), std::max<uint32_t>(band_rows, 1));
  const uint64_t per_pixel = format == ExportFormat::jpeg   ? 6 + 6 + 3 + 3
                             : format == ExportFormat::tiff ? 6 + 6 + 6 + 12
                                                            : 6 + 6 + 6;
  return sat_add<uint64_t>(times(band, per_pixel), uint64_t{1} << 20);
}

ExportPlan plan_streamed_export(uint64_t streamed, uint64_t whole, uint64_t budget, size_t cores) {
  cores = std::max<size_t>(cores, 1);
  const auto held = [&](uint64_t at_once, uint64_t making) {
    return sat_add(times(at_once, streamed), times(making, whole));
  };
  size_t at_once = 1;
  while (at_once < cores && held(at_once + 1, 1) <= budget) ++at_once;
  size_t making = 1;
  if (at_once >= 2 && held(at_once, 2) <= budget) making = 2;
  return {at_once, making};
}

ExportPlan export_plan(const ExportJob& job) {
  if (job.frames_at_once > 0) return {job.frames_at_once, job.frames_at_once};
  const uint32_t level = export_level(job);
  // A width that is no number, or past any scan, counts as one frame too
  // large to hold two of.
  const float columns = std::isfinite(job.frame_width) ? std::clamp(job.frame_width, 1.0f, 4.0e9f) : 4.0e9f;
  const auto width = static_cast<uint32_t>(static_cast<uint64_t>(columns) >> level);
  const uint32_t height = job.scan_file.layout ? job.scan_file.layout->height() >> level : 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  const uint64_t physical = pages > 0 && page > 0 ? times(static_cast<uint64_t>(pages), static_cast<uint64_t>(page))
                                                  : max_export_budget_bytes;
  const auto host = read_host_memory();
  const uint64_t budget = export_budget_bytes(physical, host ? std::optional(host->available) : std::nullopt);
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  ExportPlan plan =
      plan_streamed_export(export_streamed_frame_bytes(width, export_stream_band_rows(job, width, 1), job.format),
                           export_frame_bytes(width, height, job.format).making, budget, cores);
  plan.flushing = cores;
  return plan;
}

size_t export_frames_at_once(const ExportJob& job) { return export_plan(job).at_once; }

}  // namespace ostrel::library
