// The contact sheet: every chosen frame as a landscape thumbnail of at most
// 1,000 px, six to a row on black. Spacing is film millimetres at the
// thumbnails' scale, the film image taken as 24 mm high: 2 mm around and
// between frames, an 11 mm band below each row (the last one's at the foot
// of the sheet). Each band carries its row's frame numbers, the last one
// the roll's name as well. No healing; the file carries the colour profile
// and density of an exported frame but no EXIF block, since it is no one
// photograph that the frames' date, texts and camera would describe.
#pragma once

#include "base/result.h"
#include "library/export_job.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::library {

inline constexpr int contact_sheet_columns = 6;
inline constexpr int thumbnail_longest_side = 1000;

struct ContactSheetLayout {
  int cell_width = 0;   // the widest thumbnail
  int cell_height = 0;  // the highest thumbnail
  int gap = 0;          // around and between frames
  int band = 0;         // below each row
  int width = 0;
  int height = 0;
  // The density at which the sheet prints its frames at the film's own
  // size (a cell's height is 24 mm), as a contact print shows them.
  uint16_t dots_per_inch = 1;
  std::vector<cv::Rect> places;  // per thumbnail; empty for entries smaller than 2 px
};

// The layout for thumbnails of these sizes on a roll `roll_height` level-0
// rows high with frames `frame_width` columns wide. A zero height or width,
// or a sheet beyond 32-bit sizes, fails with a sentence.
Result<ContactSheetLayout> contact_sheet_layout(std::span<const cv::Size> thumbnails, uint32_t roll_height,
                                                float frame_width);

// Writes each placed thumbnail's number centred in the band below it, and
// `roll_name` at the left of the last band, below the numbers, in light
// grey; characters beyond ASCII show as "?". Numbers past the list's end
// and empty places get none.
void label_contact_sheet(cv::Mat& sheet, const ContactSheetLayout& layout, std::span<const uint64_t> numbers,
                         std::string_view roll_name);

// One rendered frame, oriented by `code`, as a landscape thumbnail
// (CV_16UC3). An upright picture is laid down by a quarter turn: back
// against the code's own quarter turn when it has one, else clockwise; the
// other way round when the code mirrors left to right. So the film's top
// stays up whatever the code, and a mirror shows left to right.
Result<cv::Mat> contact_sheet_thumbnail(const cv::Mat& oriented, FrameOrientationCode code);

// The sheet (CV_16UC3, black) with the thumbnails in their places.
Result<cv::Mat> compose_contact_sheet(std::span<const cv::Mat> thumbnails, const ContactSheetLayout& layout);

// The contact-sheet path of the export thread: the count of frames handled,
// or the error that ended it.
ExportOutcome run_contact_sheet(const ExportJob& job);

}  // namespace ostrel::library
