// Heat maps written by a test over a small roll of numbered frames with an
// empty scan file of the maps' scan (4000 columns of 40 rows): frame 1 lies over scan columns 150..950, map columns 75..475
// of maps at half resolution, 20 cells high; frame n starts 1000 columns
// after frame n - 1.
#pragma once

#include "base/file_io.h"
#include "edit_roll.h"
#include "gui/frame_view/grid_overlays.h"
#include "gui/roll/frame_defects.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/binary_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel::gui::testing {

inline constexpr uint32_t scan_width = 4000;
inline constexpr uint32_t scan_height = 40;
inline constexpr uint32_t frame1_first_cell = 75;

// The scan columns of a roll of `frames` frames: the last ends 1000 columns
// after the one before it.
constexpr uint32_t roll_scan_width(uint32_t frames) { return frames * 1000; }

// A heat map under construction: cells by (column, row), written column
// after column as the worker writes them, over a scan of `scan_columns`
// (a roll of more frames needs a wider map). A cell outside the map fails
// the test.
struct Map {
  explicit Map(uint32_t scan_columns = scan_width)
      : header{scan_columns / 2, scan_height / 2, scan_columns, scan_height},
        cells(size_t{header.map_width} * header.map_height, 0) {}
  records::HeatmapHeader header;
  std::vector<uint8_t> cells;
  Map& set(uint32_t column, uint32_t row, uint8_t value) {
    if (column >= header.map_width || row >= header.map_height) {
      ADD_FAILURE() << "cell (" << column << ", " << row << ") lies outside the " << header.map_width << " by "
                    << header.map_height << " map";
      return *this;
    }
    cells[size_t{column} * header.map_height + row] = value;
    return *this;
  }
  // Cells relative to frame 1's first map column.
  Map& in_frame(uint32_t column, uint32_t row, uint8_t value) { return set(frame1_first_cell + column, row, value); }
  void write(const std::filesystem::path& path) const {
    const auto head = records::encode_heatmap_header(header);
    std::string bytes(head.begin(), head.end());
    bytes.append(cells.begin(), cells.end());
    ASSERT_EQ(write_whole_file(path, bytes), 0);
  }
};

struct DefectRoll : EditRoll {
  explicit DefectRoll(uint32_t frames = 3) : EditRoll(frames) {
    roll.frame_length_px = 800.0f;
    // The maps are believed only as far as the roll's scan reaches.
    const auto image = folder / "image.tiff";
    EXPECT_TRUE(pipeline::create_scan_file(image, scan_height).ok());
    auto scan = pipeline::open_scan_file(image);
    EXPECT_TRUE(scan.ok()) << (scan.ok() ? "" : scan.error().chain());
    if (scan.ok()) roll.scan = std::move(scan).value();
    roll.roll_length->store(std::max(scan_width, roll_scan_width(frames)));
  }
  void use(size_t kind, const Map& map) {
    map.write(folder / std::string(heat_map_file_names[kind]));
    roll.heat_maps_open = false;
    open_heat_maps(roll, true);
  }
  void preset(uint32_t frame, size_t kind, uint8_t preset) {
    DefectOptions options = frame_defect_options(roll, frame);
    options[kind].preset = preset;
    roll.defect_options[frame] = options;
  }
};

}  // namespace ostrel::gui::testing
