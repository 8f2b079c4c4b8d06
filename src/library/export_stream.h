// A frame's file written into its temporary as its encoder makes it, rows
// in and bytes out, so that no whole picture and no whole file is held:
// libjpeg takes scanlines, libpng rows, and a 16-bit TIFF file's strips are
// compressed band by band (tiff_strips.h). The file's head is stamped with
// the job's EXIF block as soon as it is known (a TIFF file's, laid out from
// a skeleton of the same strips, once the strips' sizes are): the bytes are
// those of encode_export_buffer_whole and stamp_export_exif of the whole
// picture.
#pragma once

#include "base/replace_file.h"
#include "base/result.h"
#include "library/export_job.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

namespace ostrel::library {

class ExportStreamEncoder {
 public:
  virtual ~ExportStreamEncoder() = default;
  // The next rows of the finished picture, top to bottom, of the type the
  // stream was started with; every add but the last a whole number of
  // row_multiple() rows.
  virtual Result<void> add(const cv::Mat& rows) = 0;
  // After the last rows: the file's end and, for TIFF, its head.
  virtual Result<void> finish() = 0;
  virtual uint32_t row_multiple() const { return 1; }
};

// The stream of a `width` × `height` picture of `type` (CV_8UC3 or CV_8UC1
// for JPEG, CV_16UC3 or CV_16UC1 for TIFF and PNG, blue-green-red) in the
// job's format into `file`. None when the file cannot be written so (a TIFF
// file whose skeleton the EXIF writer refuses): the caller encodes the
// whole picture instead. Errors: the encoder's refusal of the picture.
Result<std::unique_ptr<ExportStreamEncoder>> start_export_stream(const ExportJob& job, uint32_t width, uint32_t height,
                                                                 int type, uint16_t dots_per_inch, PreparedFile& file);

}  // namespace ostrel::library
