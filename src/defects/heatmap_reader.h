// A roll's heat-map file held open for the frame screens: its header read
// once, its cells read with positional reads only, so that the interface's
// callers can share one descriptor. The file comes from the roll folder and
// is outside input: it is opened only when it is a regular file whose
// length holds every cell its header promises, so no read is ever sized
// from the header alone.
#pragma once

#include "base/file_io.h"
#include "base/result.h"
#include "records/binary_records.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::defects {

// A map is refused on a frame when more than `fraction` of the frame's
// cells read `level` or more (the infrared map under a dense, opaque
// frame, where the infrared light shows the picture rather than dust).
struct HeatmapRefusal {
  uint8_t level = 64;
  double fraction = 0.1;
};

inline constexpr HeatmapRefusal infrared_refusal{};

struct HeatmapReader {
  std::optional<HeatmapRefusal> refusal;
  uint64_t map_width = 0;
  uint64_t map_height = 0;
  uint64_t scan_width = 0;
  UniqueFd file;
};

// Opens a heat-map file of the roll whose scan is `roll`. None when there
// is no file at `path` (the roll has no such map). The error is the line the
// caller logs: "opening {path}: {system text}" when it cannot be opened (or
// is not a regular file), "{path} has a bad header" when it is shorter than
// its header, has another magic, has no cells, or is shorter than its cells,
// and "{path} is not used: {why}" when its header describes more than the
// scan it covers or that scan more than the roll, so that no read is sized
// past what the roll's own frames can ask for.
Result<std::optional<HeatmapReader>> open_heatmap_reader(const std::filesystem::path& path,
                                                         const records::ScanExtent& roll);

// Cells as they lie in the file: column after column, `rows` cells each.
struct HeatmapColumns {
  std::vector<uint8_t> cells;
  uint64_t columns = 0;
  uint64_t rows = 0;
};

// The cells under scan columns [x0, x1): map columns x0 × map width ÷ scan
// width up to (not including) x1 × map width ÷ scan width, at most the map's
// width, in one positional read. None for a scan width of 0, an empty range
// or a failed read; a short read leaves the rest 0.
std::optional<HeatmapColumns> read_heatmap_columns(const HeatmapReader& reader, uint64_t x0, uint64_t x1);

// The same cells in rows (width = columns, height = map height), as the
// masks take them; none also when the reader's refusal rule refuses them.
struct HeatmapCells {
  std::vector<uint8_t> cells;
  uint64_t width = 0;
  uint64_t height = 0;
};
std::optional<HeatmapCells> read_heatmap_window(const HeatmapReader& reader, uint64_t x0, uint64_t x1);

// Whether the rule refuses these cells: those at or above its level are
// more than its fraction of all (compared as floating-point numbers).
bool refused_by(const HeatmapRefusal& rule, std::span<const uint8_t> cells);

// The smallest defect in cells of this map (defects::heatmap_min_area).
uint64_t minimum_defect_area(const HeatmapReader& reader);

}  // namespace ostrel::defects
