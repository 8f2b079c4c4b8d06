// One frame of an export, the steps every way of running the export shares:
// the frame's file bytes (read, render, heal, turn, encode, EXIF) and, in
// the export's order, its name and its write.
#pragma once

#include "base/result.h"
#include "library/export_job.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ostrel::library {

// "[exporter] {message}" at WARN on the exporter's target.
void warn_export(std::string_view message);

// The pyramid level the job reads: its resolution's, within the file's.
uint32_t export_level(const ExportJob& job);

// The level-0 columns frame k's picture takes about its centre: its own
// width in `frame_widths`, else the roll's `frame_width`.
float export_frame_width(const ExportJob& job, size_t k);

// A frame's finished file, or why it has none.
struct ExportFrameFile {
  bool beyond_roll = false;  // nothing to write: the frame lies past the roll's end
  std::string bytes;
  // The encoder's failure, said with the file's name once it has one.
  std::optional<Error> encode_failure;
};

// Frame k's finished file: read from the scan file, rendered, healed (a
// failure there is logged and the frame goes on unhealed), turned, encoded
// and stamped; a frame that lies beyond the roll is logged. Errors: the
// read's, the render's and the turn's. Any thread; frames may be made side
// by side.
Result<ExportFrameFile> export_frame_file(const ExportJob& job, size_t k);

// Names and writes the frames' files in the export's order and reports
// each: a name is taken once its frame is written (or its write tried),
// so that the names are those of the frames before it.
class ExportFileWriter {
 public:
  explicit ExportFileWriter(const ExportJob& job) : job_(job) {}
  // Frame k's file, after those of the frames before it; a frame beyond
  // the roll takes no name.
  Result<void> write(size_t k, const ExportFrameFile& file);
  uint64_t written() const { return written_; }

 private:
  const ExportJob& job_;
  std::set<std::string> taken_;
  uint64_t written_ = 0;
};

// Frame by frame on the calling thread: the plain form of the export,
// whose files the side-by-side export must match byte for byte.
ExportOutcome export_frames_in_turn(const ExportJob& job);

// Up to `at_once` frames made side by side on threads at nice 10, their
// files written and reported in the export's order. A cancel starts no
// more frames; those already started are finished and written. A failure
// ends the export once the frames before it are written, and starts no
// more.
ExportOutcome export_frames_side_by_side(const ExportJob& job, size_t at_once);

// How many frames the export makes at once: as many as its memory budget
// holds of the frame's working copies (the read pixels, the rendered
// image and the encoded file), at most one per core, at least one; the
// job's `frames_at_once` when set.
size_t export_frames_at_once(const ExportJob& job);

}  // namespace ostrel::library
