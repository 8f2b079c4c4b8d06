// One open roll in the window: its model (the record, frames, selection,
// per-frame edits, roll-wide grade, export fields and undo history, in
// roll_model/) and what the window adds to it: the scan file, the handles of
// its background work, and the work its views keep on it (the frame
// pictures and overlays they draw and, while it is the current roll, its
// viewer). The application keeps the open rolls
// in `AppState::rolls`; every screen works on the current roll's
// RollSession and nothing else holds a second copy.
#pragma once

#include "base/chan.h"
#include "defects/heatmap_reader.h"
#include "frame_processor/frame_processor.h"
#include "gui/roll/roll_record_writer.h"
#include "gui/roll/roll_view_work.h"
#include "gui/roll/saved_view.h"
#include "gui/services/clock.h"
#include "gui/services/job.h"
#include "gui/services/repaint.h"
#include "legacy/display_levels.h"
#include "library/export_job.h"
#include "pipeline/roll/dust_map_reach.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/session.h"
#include "roll_model/levels_snap.h"
#include "roll_model/roll_model.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {

// The section of the Processing panel a click elsewhere asks it to scroll
// to once it draws next: the conversion at its top, the dust panel, the
// Transform rows or the Finetune block.
enum class PanelSection : uint8_t { none, conversion, dust, transform, finetune };

// Defect counts under a frame, per kind.
struct DefectCount {
  bool valid = false;
  uint8_t preset = 0;
  uint64_t count = 0;
};

// A defect detection started from the dust panel; `finished` is set by its
// thread when it ends.
struct ManualDetectionJob {
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// The latest progress of a running export: "Exporting {} ({}/{})".
struct ExportStatus {
  std::string label;
  uint64_t done = 0;
  uint64_t total = 0;
};

// What the last export of a contact sheet left: the file, and whether it
// was written (a cancelled one writes none).
struct ContactSheetDone {
  std::filesystem::path file;
  bool written = false;
};

// What the new roll takes from the application.
struct NewRollDefaults {
  std::optional<std::string> out_dir;  // the last export folder
  ColourMethod method = ColourMethod::levels;
  library::ExportFormat format = library::ExportFormat::tiff;
  library::ExportResolution resolution = library::ExportResolution::full;
  ExportSettings templates;     // the library's folder and file templates
  float strip_height = 160.0f;  // the frame view's last strip height
};

inline constexpr float strip_height_min = 80.0f;

// The roll's frames looked for at an aspect before a re-run there is asked
// for, the roll left as it is: what the re-run would find, so that the
// question can say whose edits it deletes. An automatic aspect measured at
// another frame length is looked at again at that length, as the re-run
// would.
struct DetectionLook {
  bool aspect_auto = false;  // the aspect looked at
  uint32_t ratio_w = 0;
  uint32_t ratio_h = 0;
  float frame_length = 0.0f;  // the frame length of the frames found
  bool measuring = false;     // the running look measures the aspect too
  // A re-run at the look's aspect gives the roll another aspect, which
  // looks for the frames the user deleted too.
  bool aspect_changes = false;
  std::optional<chan::Receiver<Result<pipeline::FrameDetectResult>>> job;
  std::optional<std::vector<pipeline::FrameSpan>> found;
  uint32_t frontier = 0;             // the columns the frames were found in
  std::optional<std::string> error;  // why nothing was found
};

struct RollSession : RollModel {
  // Files.
  std::optional<pipeline::ScanFile> scan;
  // The scanned width in level-0 columns, shared with the viewer's and the
  // frame processor's threads.
  std::shared_ptr<std::atomic<uint32_t>> roll_length = std::make_shared<std::atomic<uint32_t>>(0);
  // Where the film ends in a finished scan (level-0 columns): short of the
  // roll's length when the scan ended within its last strip. None while a
  // scan adds columns or before the roll's end was read: the length.
  std::optional<uint32_t> film_end;
  // A scan still writes the roll: its end is not final, and the frame it
  // cuts may yet grow.
  bool scan_adds_columns = false;

  // The frame detection's work.
  int32_t last_detection_frontier = 0;
  std::optional<std::string> redetect_error;
  std::shared_ptr<std::atomic<bool>> frame_detection_running = std::make_shared<std::atomic<bool>>(false);
  bool final_detection_due = false;
  bool final_detection_started = false;
  // A frame detection under way: its result comes on this channel.
  std::optional<chan::Receiver<Result<pipeline::FrameDetectResult>>> detection_job;
  uint32_t detected_frontier = 0;  // the columns the last applied detection covered
  // The look taken for the re-run question while it is asked.
  std::optional<DetectionLook> detection_look;

  // The grid's layout and requests.
  uint64_t grid_columns = 1;
  float grid_cell_size = 160.0f;  // the frame grid's cell width in points, changed by zoom
  float caption_bottom = 0.0f;    // where the roll's caption ended on screen last frame (0: not drawn yet)
  // The frames whose grid request has not been answered yet (what each
  // request carried is the grid's, grid_work).
  std::set<uint32_t> grid_renders_waiting;
  // Frames whose first levels or automatic turn came with a grid picture
  // since the record was last written: written together, once per batch.
  uint32_t grid_changes_unsaved = 0;
  // Writes the record off the interface thread; `record_unwritten`: the
  // record in memory holds a change not yet handed to it (a name typed).
  RollRecordWriter record_writer;
  bool record_unwritten = false;
  // While the last save failed: when the record is next tried again by
  // itself (none until the first try is planned).
  std::optional<std::chrono::steady_clock::time_point> save_retry_at;
  // A fault (its disk full or failing, its library away) left the roll's
  // scan file unfinished while it was open: it is put right, as the roll's
  // next opening would, once the fault is gone; tried again at
  // `pick_up_at`, with what was last logged as wrong in `pick_up_fault`.
  bool scan_left_unfinished = false;
  std::optional<std::chrono::steady_clock::time_point> pick_up_at;
  std::optional<std::string> pick_up_fault;
  // The list positions [first, end) of the frames whose grid cells were in
  // sight when the grid was last drawn: their pictures are asked for first.
  std::pair<size_t, size_t> grid_in_sight{0, 0};
  // The grid pictures kept within bounds (grid_picture_cache.h): the grid
  // updates counted, the last update each frame's picture was in sight
  // (or made), and the frames whose picture was dropped, asked for again
  // once they come into sight.
  uint64_t grid_update = 0;
  std::map<uint32_t, uint64_t> grid_picture_seen;
  std::set<uint32_t> grid_pictures_dropped;

  // Per-frame measurements and caches of the window, by frame number.
  std::map<uint32_t, std::array<DefectCount, 3>> defect_counts;

  // The roll-wide analysis.
  std::array<uint64_t, 3> analysis_key{};  // frame count, width, sum of x_start
  std::array<uint64_t, 3> roll_base_key{};
  bool analysis_stale = false;
  std::optional<std::string> analysis_status;
  GuiJob<RollDecisions> analysis_job;  // the running Legacy analysis

  // Background work. The frame processor runs while the roll has a scan
  // file; dropping the roll closes its request channel and joins its thread.
  std::unique_ptr<frame_processor::FrameProcessor> frame_processor;
  bool frame_processor_failed = false;  // not tried again
  std::optional<chan::Receiver<library::ExportEvent>> export_progress;
  std::optional<chan::Receiver<library::ExportOutcome>> export_job;  // the export's one outcome
  std::shared_ptr<std::atomic<bool>> export_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> export_cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<ManualDetectionJob> manual_detection;
  bool heat_maps_open = false;
  // Dust, scratches, infrared; opened by the grid's upkeep.
  std::array<std::optional<defects::HeatmapReader>, 3> heat_maps;
  // The infrared dust map's files as last looked at (every second, by the
  // grid's upkeep), and how far the map reached then: a map made again by
  // anyone is opened again, and what the window says of frames without
  // dust removal follows it. None until first looked at.
  pipeline::DustMapFiles dust_map_files;
  std::optional<pipeline::DustMapReach> dust_map_reach;
  std::optional<std::chrono::steady_clock::time_point> dust_map_looked_at;

  // The export's progress and outcome, and the EXIF date picker's month.
  LocalDate exif_picker_date;
  std::optional<uint64_t> last_export_count;
  std::optional<ExportStatus> export_status;
  std::optional<std::string> export_error;
  std::optional<std::filesystem::path> last_export_folder;
  // The running export's contact sheet file, none for frames, and how many
  // frames it was given: a sheet is written only once all are in.
  std::optional<std::filesystem::path> export_sheet_file;
  uint64_t export_frames = 0;
  // Set when the last export was a contact sheet.
  std::optional<ContactSheetDone> last_contact_sheet;
  // Set by an export's start, taken when its outcome line is first drawn:
  // the tab scrolls its progress and outcome into view until then.
  bool export_line_to_show = false;

  // View state.
  // The frame view's work: the frame processor's pictures and, only while
  // the roll is current, its viewer (frame_work,
  // gui/frame_view/roll_frame_work.h), made when the frame view first
  // reaches for it, told here when pictures are outdated.
  mutable std::unique_ptr<RollViewWork> frame_view_work;
  std::optional<SavedView> saved_view;  // the view's pan and zoom while not current
  float strip_height = 160.0f;
  float focus_zoom = 1.0f;
  std::array<float, 2> focus_pan{};
  float heal_size = 24.0f;
  bool heal_mode = false;
  bool neutral_pick = false;
  // The focus view's work on the opened frame, its renders and heals
  // (focus_work, gui/focus/focus_roll_work.h): made when the focus view
  // first reaches for it, a reader too (the jobs' buffers lend through a
  // const face), and told here when the opened frame is outdated.
  mutable std::unique_ptr<RollViewWork> focus_view_work;
  // The frame grid's work: what each frame's last request carried and its
  // defect overlays (grid_work, gui/frame_view/roll_grid_work.h), made
  // when the grid first reaches for it, told here of repairs changed.
  mutable std::unique_ptr<RollViewWork> grid_view_work;
  PanelSection panel_request = PanelSection::none;

  // The frame inspector's rows ticked for removal, each (row kind, value),
  // and its range anchor.
  std::vector<std::pair<uint64_t, uint64_t>> inspector_row_selection;
  std::optional<std::pair<uint64_t, uint64_t>> inspector_anchor;
  // The frame the selection and anchor above belong to; a change of frame
  // empties them.
  std::optional<uint32_t> inspector_frame;

  Clock clock = system_clock();  // the time of edits no press or click made, for merging quick edits
  // The photographer asked for the frames to be found again; what the
  // detection then found, said under the button.
  bool redetect_asked = false;
  std::optional<std::string> redetect_note;
};

// A new roll on an opened scan file: the record's aspect, orientation and
// aspect_auto, the frame length from the scan's height, today's date for the
// EXIF picker and the application's defaults; no frames. Its frame processor
// is started by the frame loop once the roll is in the application's list.
RollSession new_roll_session(uint64_t id, std::filesystem::path folder, pipeline::ScanFile scan, SessionJson session,
                             const NewRollDefaults& defaults, const Clock& clock);

}  // namespace ostrel::gui
