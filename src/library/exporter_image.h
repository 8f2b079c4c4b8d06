// The steps of a frame export between the scan file and the written file
// after the render (legacy/frame_render.h): heal by the defect mask and the
// heal spots, turn and mirror, encode, write.
//
// Frame image: a continuous CV_16UC3 cv::Mat in blue-green-red order (so
// that the encoders store red, green, blue), or CV_16UC1 for a frame
// rendered in grey.
#pragma once

#include "base/result.h"
#include "defects/inpaint_regions.h"
#include "library/export_job.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ostrel::library {

inline constexpr const char* kExporterLogTarget = "ostrel::exporter";

// Turns clockwise by bits 0-1 of the code, then mirrors (bit 2 left-right,
// bit 3 top-bottom).
Result<cv::Mat> orient_frame_image(const cv::Mat& image, FrameOrientationCode code);

// The file's bytes: 16-bit TIFF or PNG as they stand; JPEG at quality 95
// from an 8-bit copy (min(255, nearest(v / 256))) of a 16-bit image, or of
// an 8-bit one (jpeg_picture's) as it stands. A TIFF file states
// `dots_per_inch` (at least 1) in its own directory, where the EXIF writer
// cannot change it. An encoder that reports failure is an error.
Result<std::string> encode_export_image(const cv::Mat& image, ExportFormat format, uint16_t dots_per_inch = 72);
// The same in the encoder's own buffer, without the copy into a string. A
// 16-bit TIFF file is compressed strip by strip on every core
// (tiff_strips.h).
Result<std::vector<uchar>> encode_export_buffer(const cv::Mat& image, ExportFormat format, uint16_t dots_per_inch);
// The same bytes from the image encoder alone, on one core: the form the
// strip by strip file matches byte for byte.
Result<std::vector<uchar>> encode_export_buffer_whole(const cv::Mat& image, ExportFormat format,
                                                      uint16_t dots_per_inch);

// The 8-bit picture a JPEG file is encoded from: min(255, nearest(v / 256))
// of each sample. A turn or a mirror moves samples without changing them,
// so turning it gives the bytes of turning the 16-bit image first.
Result<cv::Mat> jpeg_picture(const cv::Mat& image);

// Encodes and writes through the durable writer, so a failure never leaves
// a half-written file under `path`; a file there already is replaced.
Result<void> write_export_image(const cv::Mat& image, const std::filesystem::path& path, ExportFormat format);
// The same with bytes already encoded.
Result<void> write_export_bytes(std::string_view bytes, const std::filesystem::path& path);

// Heals the image by the frame's defect mask: at most 2 % of the pixels
// marked goes to the patch fill, more (or a fill that declines) to
// Navier-Stokes inpainting of the 16-bit samples, crop by crop around the
// marked pixels, which alone are written. Nothing marked: nothing done.
// With `kept` top_eight (the file keeps eight bits) the inpainting works on
// the samples as the file will hold them (defects::KeptBits).
Result<void> heal_by_defect_mask(cv::Mat& image, const FrameDefectMasks& mask,
                                 defects::KeptBits kept = defects::KeptBits::all);

// The bits of a sample that a file of `format` keeps.
defects::KeptBits kept_bits(ExportFormat format);

// A heal spot in pixels of the frame image: the frame was read from level-0
// column x0 × scale at 1 / scale of full resolution.
struct FrameSpot {
  float x = 0;
  float y = 0;
  float r = 0;
};
// x0: the first column the reader returned, at the read level.
FrameSpot frame_spot(const Spot& spot, uint32_t x0, float scale);
// The first column the column reader returns for a band (at the level of
// `scale`): nearest(max((centre - width / 2) / scale, 0)).
uint32_t frame_first_column(float centre, float frame_width, float scale);

// Paints the spots into a mask and patch-fills the image there.
Result<void> heal_frame_spots(cv::Mat& image, std::span<const FrameSpot> spots);

}  // namespace ostrel::library
