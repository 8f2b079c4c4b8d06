#include "gui/processing/frame_previews_render.h"

#include "gui/frame_view/tile_viewer.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/pixel_render_reference.h"
#include "legacy/tables/loader.h"

#include <algorithm>
#include <memory>

namespace ostrel::gui {
namespace {

uint8_t byte_of(float channel) { return static_cast<uint8_t>(std::clamp(channel * 255.0f, 0.0f, 255.0f)); }

// The entry each image column takes: an index into job.frames, or
// job.frames.size() for the defaults.
std::vector<size_t> column_entries(const FramePreviewsJob& job, uint32_t column) {
  const uint32_t w = job.tile_width;
  std::vector<size_t> entries(w, job.frames.size());
  for (uint32_t i = 0; i < w; ++i) {
    const auto e = static_cast<float>(static_cast<uint64_t>(column) * w + i);
    for (size_t k = 0; k < job.frames.size(); ++k) {
      if (job.frames[k].first <= e && e < job.frames[k].end) {
        entries[i] = k;
        break;
      }
    }
  }
  return entries;
}

const legacy::PreviewParams& entry_params(const FramePreviewsJob& job, size_t entry) {
  return entry < job.frames.size() ? job.frames[entry].params : job.defaults;
}

bool entry_monochrome(const FramePreviewsJob& job, size_t entry) {
  return entry < job.frames.size() ? job.frames[entry].monochrome : job.defaults_monochrome;
}

// Every tile of the column in order, or none at the first that cannot be
// read.
std::optional<std::vector<RgbaImage>> column_tiles(const FramePreviewsJob& job, uint32_t column) {
  if (!job.scan.fd || !job.scan.layout) return std::nullopt;
  std::vector<RgbaImage> tiles;
  uint32_t y = 0;
  for (uint32_t r = 0; r < job.tile_rows && y < job.strip_height; ++r) {
    auto tile = read_scan_tile(job.scan.fd->get(), *job.scan.layout, 0, column, r, false);
    if (!tile.ok()) return std::nullopt;
    tiles.push_back(std::move(tile).value());
    y += std::min(static_cast<uint32_t>(std::max(tiles.back().height, 0)), job.strip_height - y);
  }
  return tiles;
}

// A maximal stretch of image columns [begin, end) with one entry.
struct ColumnRun {
  uint32_t begin = 0;
  uint32_t end = 0;
  size_t entry = 0;
};

}  // namespace

std::optional<std::vector<uint8_t>> legacy_render_frame_previews(const FramePreviewsJob& job, uint32_t column) {
  const uint32_t w = job.tile_width;
  const std::vector<size_t> entries = column_entries(job, column);
  std::optional<std::vector<RgbaImage>> tiles = column_tiles(job, column);
  if (!tiles) return std::nullopt;

  // One renderer per entry that some column takes. An 8-bit value p read
  // as p / 255 is p · 257 / 65535 read as a 16-bit value: both are the one
  // float nearest the same fraction, so the 16-bit renderer gives the bits
  // of the per-pixel render.
  std::vector<ColumnRun> runs;
  for (uint32_t i = 0; i < w; ++i) {
    if (runs.empty() || runs.back().entry != entries[i]) runs.push_back({i, i, entries[i]});
    runs.back().end = i + 1;
  }
  std::vector<std::unique_ptr<legacy::PixelRenderer>> renderers(job.frames.size() + 1);
  for (const ColumnRun& run : runs) {
    if (!renderers[run.entry])
      renderers[run.entry] =
          std::make_unique<legacy::PixelRenderer>(entry_params(job, run.entry), legacy::shared_legacy_tables());
  }

  struct RowSource {
    const RgbaImage* tile;
    uint32_t tile_row;
    uint32_t columns;
  };
  std::vector<RowSource> rows;
  for (const RgbaImage& t : *tiles) {
    const uint32_t height = static_cast<uint32_t>(std::max(t.height, 0));
    const uint32_t columns = std::min(static_cast<uint32_t>(std::max(t.width, 0)), w);
    for (uint32_t ty = 0; ty < height && rows.size() < job.strip_height; ++ty) rows.push_back({&t, ty, columns});
  }

  std::vector<uint8_t> out(static_cast<size_t>(w) * job.strip_height * 3, 0);
  // One row at a time: the caller is the detection feed's thread, which
  // has the worker to keep fed and no claim on the other cores.
  std::vector<uint16_t> wide(static_cast<size_t>(w) * 3);
  std::vector<float> rendered(static_cast<size_t>(w) * 3);
  for (size_t y = 0; y < rows.size(); ++y) {
    const RowSource& src = rows[y];
    const uint8_t* p = src.tile->pixels.data() + static_cast<size_t>(src.tile_row) * src.tile->width * 4;
    for (uint32_t x = 0; x < src.columns; ++x)
      for (size_t k = 0; k < 3; ++k) wide[x * 3 + k] = static_cast<uint16_t>(p[x * 4 + k] * 257);
    uint8_t* o = out.data() + y * w * 3;
    for (const ColumnRun& run : runs) {
      const uint32_t end = std::min(run.end, src.columns);
      if (run.begin >= end) continue;
      const size_t count = end - run.begin;
      renderers[run.entry]->render_row16(wide.data() + size_t{run.begin} * 3, count, rendered.data(),
                                         entry_monochrome(job, run.entry));
      for (size_t k = 0; k < count * 3; ++k) o[size_t{run.begin} * 3 + k] = byte_of(rendered[k]);
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> legacy_render_frame_previews_by_pixel(const FramePreviewsJob& job,
                                                                          uint32_t column) {
  const uint32_t w = job.tile_width;
  const std::vector<size_t> entries = column_entries(job, column);
  std::vector<uint8_t> out(static_cast<size_t>(w) * job.strip_height * 3, 0);
  if (!job.scan.fd || !job.scan.layout) return std::nullopt;
  uint32_t y = 0;
  for (uint32_t r = 0; r < job.tile_rows && y < job.strip_height; ++r) {
    auto tile = read_scan_tile(job.scan.fd->get(), *job.scan.layout, 0, column, r, false);
    if (!tile.ok()) return std::nullopt;
    const RgbaImage& t = tile.value();
    const uint32_t rows = std::min(static_cast<uint32_t>(std::max(t.height, 0)), job.strip_height - y);
    const uint32_t cols = std::min(static_cast<uint32_t>(std::max(t.width, 0)), w);
    for (uint32_t ty = 0; ty < rows; ++ty, ++y) {
      for (uint32_t x = 0; x < cols; ++x) {
        const uint8_t* p = &t.pixels[(static_cast<size_t>(ty) * static_cast<size_t>(t.width) + x) * 4];
        const legacy::Rgb c = legacy::legacy_render_pixel(entry_params(job, entries[x]), p[0] / 255.0f, p[1] / 255.0f,
                                                          p[2] / 255.0f, entry_monochrome(job, entries[x]));
        uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 3];
        for (size_t k = 0; k < 3; ++k) o[k] = byte_of(c[k]);
      }
    }
  }
  return out;
}

}  // namespace ostrel::gui
