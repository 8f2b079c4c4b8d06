// The roll list's preview strip as the roll is graded: a roll converted to
// a positive shows its strip through the renderer, each column with the
// parameters of the frame nearest to it (the Legacy look for the frames the
// Legacy engine converts, the roll's own levels and correction for the
// others); a roll left as scanned keeps the scan's own colours.
#pragma once

#include "gui/roll/roll_helpers.h"
#include "legacy/render_params.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::gui {

// A frame of the record, [x_start, x_end) in level-0 columns, and the
// parameters its columns are rendered with.
struct PreviewGradeSpan {
  uint64_t x_start = 0;
  uint64_t x_end = 0;
  legacy::PreviewParams params;
};

struct PreviewGrade {
  legacy::PreviewParams base;            // the roll's grade on the plain levels conversion
  std::vector<PreviewGradeSpan> frames;  // in the record's order; empty: `base` everywhere
  bool monochrome = false;               // black-and-white film
};

// How a roll's preview is graded; none when the record does not convert
// the roll to a positive. `tables`: the Legacy tables, or null when they
// are unavailable (the frames then take the plain conversion).
std::optional<PreviewGrade> roll_preview_grade(const SessionJson& session, const legacy::LegacyTables* tables);

// The frame of `frames` nearest to the level-0 column: distance 0 inside
// its span, x_start − column to its left, column − x_end + 1 to its right;
// of two equally near, the earlier. `frames` must not be empty.
size_t nearest_preview_frame(const std::vector<PreviewGradeSpan>& frames, uint64_t column);

// The parameters the picture's column `x` takes, the picture starting at
// column `first_column` of pyramid level `level`.
const legacy::PreviewParams& preview_column_params(const PreviewGrade& grade, uint64_t first_column, uint32_t level,
                                                   uint64_t x);

// Renders every pixel of the picture in place: its red, green and blue
// ÷ 255 through the renderer with its column's parameters, each result
// × 255 rounded and clamped to a byte.
void grade_roll_preview(RgbImage& picture, const PreviewGrade& grade, uint64_t first_column, uint32_t level);

// The preview strip of a scan file at `level`, `width` columns from the
// roll's first frame at `x_first` (level-0 columns), or from the roll's
// start when nothing is written there, never past the level's first
// `film_columns` (where the roll's film ends); graded when the record
// converts the roll. None when neither place has a whole tile column.
std::optional<RgbImage> read_roll_preview_strip(int fd, const pipeline::ScanLayout& layout, uint32_t level,
                                                uint64_t x_first, uint64_t width, uint64_t film_columns,
                                                const std::optional<SessionJson>& session);

}  // namespace ostrel::gui
