// One frame of an export, the steps every way of running the export shares:
// the frame's file bytes (read, render, heal, turn, encode, EXIF) and, in
// the export's order, its name and its write.
#pragma once

#include "base/replace_file.h"
#include "base/result.h"
#include "library/export_job.h"
#include "library/exporter_budget.h"
#include "library/exporter_image.h"
#include "pipeline/scan_file/scan_readers.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

// "[exporter] {message}" at WARN on the exporter's target.
void warn_export(std::string_view message);

// The pyramid level the job reads: its resolution's, within the file's.
uint32_t export_level(const ExportJob& job);

// The level-0 columns frame k's picture takes about its centre: its own
// width in `frame_widths`, else the roll's `frame_width`.
float export_frame_width(const ExportJob& job, size_t k);

// The number frame k is known by: its own in `numbers`, else k + 1.
uint64_t export_frame_number(const ExportJob& job, size_t k);

// A frame's finished file, or why it has none.
struct ExportFrameFile {
  bool beyond_roll = false;  // nothing to write: the frame lies past the roll's end
  std::string bytes;
  // The encoder's failure, said with the file's name once it has one.
  std::optional<Error> encode_failure;
  // The bytes already written and flushed under a temporary name
  // (prepare_export_file), to be renamed to the file's own.
  std::optional<PreparedFile> prepared;
};

// A frame between its two stages: healed, not yet turned; for a JPEG file
// already cut to the eight bits it keeps (jpeg_picture).
struct MadeExportFrame {
  bool beyond_roll = false;  // nothing to write: the frame lies past the roll's end
  cv::Mat picture;
  // The buffer a 16-bit picture lies in: the read pixels, rendered over.
  // Moved, never copied, so that the picture keeps pointing into it.
  std::unique_ptr<pipeline::Rgb16Image> storage;
};

// Frame k's defect mask: the job's own, else the one its maker makes (asked
// once here).
struct ExportFrameMask {
  const FrameDefectMasks* given = nullptr;  // the job's own
  std::optional<FrameDefectMasks> made;
  // None: the frame is not healed by a mask.
  const FrameDefectMasks* mask() const { return made ? &*made : given; }
};
ExportFrameMask export_frame_mask(const ExportJob& job, size_t k);

// The heavy stage of frame k: read from the scan file, rendered, healed by
// its mask (export_frame_mask's) and its spots (a failure there is logged
// and the frame goes on unhealed); a frame that lies beyond the roll is
// logged. Errors: the read's and the render's.
Result<MadeExportFrame> make_export_frame(const ExportJob& job, size_t k);
// The same with the frame's mask already made (none: no mask).
Result<MadeExportFrame> make_export_frame(const ExportJob& job, size_t k, const FrameDefectMasks* mask);

// How a finished picture becomes its file's bytes: encode_export_buffer,
// or encode_export_buffer_whole for the reference a test holds it to.
using ExportEncoder = Result<std::vector<uchar>> (*)(const cv::Mat& image, ExportFormat format, uint16_t dots_per_inch);

// The light stage: the picture turned, encoded by `encode` and stamped,
// each copy let go as soon as the next exists. Errors: the turn's.
Result<ExportFrameFile> finish_export_frame(const ExportJob& job, size_t k, MadeExportFrame made,
                                            ExportEncoder encode = encode_export_buffer);

// Whether frame k may be held whole on its way (a heal, which reaches
// across bands, or a quarter turn, which makes each row of the file from a
// column of the frame) rather than read, rendered, turned and encoded band
// by band: its mask is only known once its maker has made it.
bool export_frame_may_hold_whole(const ExportJob& job, size_t k);

// The part of a picture of `source` size that rows [first, end) of the
// picture turned and mirrored by `code` (orient_frame_image) come from:
// those rows are orient_frame_image of that part.
cv::Rect oriented_rows_source(FrameOrientationCode code, cv::Size source, uint32_t first, uint32_t end);

// Frame k's file written into its temporary under the export folder
// (file.prepared) band by band as it is read, rendered, turned and encoded
// (export_stream.h), a frame held whole where it needs to be; none when the
// file can only be encoded from the whole picture. `banded`, when given, is
// called once it is known that the frame is not held whole (its mask made
// and found to mark nothing). Any thread. Errors: the read's and the
// render's; the encoder's are the file's encode_failure.
Result<std::optional<ExportFrameFile>> stream_export_frame(const ExportJob& job, size_t k,
                                                           const std::function<void()>& banded = {});

// stream_export_frame, else the whole picture's file: the export's own way.
Result<ExportFrameFile> export_frame_in_bands(const ExportJob& job, size_t k, const std::function<void()>& banded = {});

// Frame k's finished file: both stages one after the other. Any thread;
// frames may be made side by side.
Result<ExportFrameFile> export_frame_file(const ExportJob& job, size_t k, ExportEncoder encode = encode_export_buffer);

// Writes the file's bytes beside the export folder's files, not yet under
// its name nor flushed (file.prepared), and lets them go: several frames'
// writes and flushes then go side by side while the names are still taken
// in the export's order. A file the encoder failed, or with no bytes, is
// left.
void prepare_export_file(const ExportJob& job, size_t k, ExportFrameFile& file);

// Names and writes the frames' files in the export's order and reports
// each: a name is taken once its frame is written (or its write tried),
// so that the names are those of the frames before it.
class ExportFileWriter {
 public:
  explicit ExportFileWriter(const ExportJob& job) : job_(job) {}
  // Frame k's file, after those of the frames before it; a frame beyond
  // the roll takes no name.
  Result<void> write(size_t k, ExportFrameFile& file);
  uint64_t written() const { return written_; }

 private:
  const ExportJob& job_;
  std::set<std::string> taken_;
  uint64_t written_ = 0;
};

// Frame by frame on the calling thread: the plain form of the export,
// whose files the side-by-side export must match byte for byte; with
// encode_export_buffer_whole, the form whose files the strip by strip
// encoders must match.
ExportOutcome export_frames_in_turn(const ExportJob& job, ExportEncoder encode = encode_export_buffer);

// Frames made side by side on threads at nice 10 as the plan allows, their
// files written and reported in the export's order. A cancel starts no
// more frames; those already started are finished and written. A failure
// ends the export once the frames before it are written, and starts no
// more.
ExportOutcome export_frames_side_by_side(const ExportJob& job, ExportPlan plan);

}  // namespace ostrel::library
