// One export of a roll's frames as image files, or of one contact sheet:
// what the Export tab hands to the export thread, and what the thread sends
// back (a progress event after each frame, one outcome at the end).
#pragma once

#include "base/chan.h"
#include "legacy/render_params.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/frame_records.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::library {

enum class ExportFormat : uint8_t { tiff = 0, jpeg = 1, png = 2 };
enum class ExportResolution : uint8_t { full = 0, half = 1, quarter = 2 };

// "tiff", "jpg", "png".
std::string_view export_extension(ExportFormat format);
// "contact-sheet.{extension}": the one file a contact sheet is written as.
std::string contact_sheet_file_name(ExportFormat format);
// "full", "half", "quarter": the names "metadata.json" records.
std::string_view export_resolution_name(ExportResolution resolution);

struct ExportEvent {
  std::string name;  // the file just written, without the folder
  uint64_t done = 0;
  uint64_t total = 0;
};

// Sent once: the frames written, or the text to show.
struct ExportOutcome {
  std::optional<uint64_t> count;
  std::string error;  // only when count is none
};

// One frame's defect mask over its window of the roll's heat maps: 255 marks
// a defect.
struct FrameDefectMasks {
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::vector<uint8_t> cells;  // columns × rows, row-major
};

// Bits 0 and 1: quarter turns clockwise; bit 2 mirrors left to right, bit 3
// top to bottom; the turn comes first.
using FrameOrientationCode = uint8_t;

struct ExportJob {
  chan::Sender<ExportEvent> progress;
  std::vector<pipeline::FrameSpan> frames;  // in export order
  // One entry per frame, at the frame's index; shorter lists give defaults.
  std::vector<legacy::PreviewParams> params;
  std::vector<FrameOrientationCode> orientations;
  std::vector<uint64_t> numbers;   // position in the roll's frame list + 1
  std::vector<std::string> names;  // file base names, possibly empty
  std::vector<std::optional<FrameDefectMasks>> defect_masks;
  // Makes frame k's mask on the export thread, for a frame without one in
  // `defect_masks`: building a frame's mask from the heat maps takes tens
  // of milliseconds, which the interface thread must not spend per frame.
  std::function<std::optional<FrameDefectMasks>(size_t k)> defect_mask_maker;
  std::vector<std::vector<Spot>> heal_spots;  // the frame's spots; those switched off are skipped
  std::string exif_make;
  std::string exif_model;
  std::string exif_lens;
  std::string exif_date;  // as typed, "YYYY:MM:DD HH:MM:SS"
  std::string exif_artist;
  std::string exif_copyright;
  std::string exif_description;
  std::string scanner_label;  // "Velket {id}" or empty
  std::string capture_date;   // "YYYY:MM:DD HH:MM:SS" or empty
  std::string film_caption;
  std::string roll_name;  // written under a contact sheet's pictures, possibly empty
  std::optional<uint16_t> iso;
  std::filesystem::path folder;  // already created
  pipeline::ScanFile scan_file;
  std::function<void()> repaint;  // asks the interface to run an update
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  float frame_width = 0;  // level-0 columns
  // Frame k's own level-0 columns about its centre where they differ from
  // `frame_width` (a last frame the scan's end cut keeps to the columns it
  // has); a frame past its end, or every frame when empty, is frame_width
  // wide. See export_frame_width.
  std::vector<float> frame_widths;
  uint32_t roll_width = 0;  // level-0 columns
  ExportFormat format = ExportFormat::tiff;
  ExportResolution resolution = ExportResolution::full;
  chan::Sender<ExportOutcome> outcome;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  bool contact_sheet = false;
  // How many frames are made at once; 0: as many as the export's memory
  // budget holds (export_plan); when set, in the heavy stage too.
  size_t frames_at_once = 0;
  // The rows of a frame rendered and encoded at a time; 0: as the export's
  // memory budget has it (export_stream_band_rows).
  uint32_t band_rows = 0;
};

}  // namespace ostrel::library
