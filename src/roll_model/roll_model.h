// The open roll as a save and an undo step know it: its record, its frames
// and the selection, every per-frame edit and measurement, the roll-wide
// grade, the export fields and the undo history. It draws nothing and holds
// no view cache, texture or background job (the window's RollSession adds
// those), so a rule about frames can be tried on a RollModel alone. Per-frame
// maps are keyed by frame number and never store an entry equal to its
// default (saving relies on that).
#pragma once

#include "legacy/display_levels.h"
#include "library/export_job.h"
#include "pipeline/roll/frame_span.h"
#include "records/session.h"
#include "roll_model/edit_snapshot.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::gui {

// The orientation model's answer for a frame.
struct OrientationDetection {
  std::array<float, 4> scores{};  // per class: 0, 1, 2, 3 quarter turns
  float confidence = 0.0f;
  uint8_t class_index = 0;
  friend bool operator==(const OrientationDetection&, const OrientationDetection&) = default;
};

// Per defect kind (dust, scratches, infrared): remove, show mask, preset
// (0 Cautious .. 3 Off).
struct DefectOption {
  uint8_t remove = 1;
  uint8_t show_mask = 0;
  uint8_t preset = 1;
  friend bool operator==(const DefectOption&, const DefectOption&) = default;
};
using DefectOptions = std::array<DefectOption, 3>;
inline constexpr DefectOptions default_defect_options{{{1, 0, 1}, {1, 0, 3}, {1, 0, 1}}};
// Each kind's preset and repair switch, as the heal jobs' keys hold them.
inline std::array<uint8_t, 6> defect_switches(const DefectOptions& o) {
  return {o[0].preset, o[0].remove, o[1].preset, o[1].remove, o[2].preset, o[2].remove};
}

// What the model's rules changed that the window shows from copies of its
// own (pictures, measurements, the roll-wide analysis): the rules only
// note it here, and the window's one follow-up (gui/roll/model_follow_up)
// drops those copies and empties this. Never saved, never part of an undo
// step.
struct ModelChanges {
  std::set<uint32_t> outdated_pictures;  // a frame's grade, turn or mirror changed
  bool every_picture_outdated = false;
  std::set<uint32_t> removed_frames;  // taken off the roll
  bool conversion_changed = false;    // the film base is measured again
  bool methods_changed = false;       // the roll-wide analysis runs again
  bool empty() const {
    return outdated_pictures.empty() && !every_picture_outdated && removed_frames.empty() && !conversion_changed &&
           !methods_changed;
  }
};

struct RollModel {
  // Identity and record.
  uint64_t id = 0;
  std::filesystem::path folder;  // holds "image.tiff" and "session.json"
  SessionJson session;           // the record as it will be written back
  bool saved = false;            // "session.json" was written since the roll list last took a copy
  // The last save's error while the roll's saves fail; the frame view shows
  // it, and every edit writes the whole record again until one succeeds.
  std::optional<std::string> save_failure;

  // Frames, in roll order (ascending center_x).
  std::vector<pipeline::FrameSpan> frames;
  uint32_t next_frame_number = 1;
  float frame_length_px = 0.0f;
  uint32_t aspect_w = 0;
  uint32_t aspect_h = 0;
  bool aspect_auto = false;
  bool aspect_auto_settled = true;
  bool auto_rotate = true;
  bool redetect_replace = false;
  bool redetect_keep_fixed = false;

  // Selection.
  std::set<uint32_t> selected;
  std::optional<uint32_t> selection_anchor;
  std::optional<uint32_t> last_clicked;
  std::optional<uint32_t> opened_frame;

  // Per-frame state, by frame number.
  std::set<uint32_t> levels_pending;  // saved as "calibrated": false
  std::map<uint32_t, legacy::FrameLevels> frame_levels;
  std::map<uint32_t, Correction> frame_corrections;   // neutral is not stored
  std::map<uint32_t, uint8_t> quarter_turns;          // 1..3
  std::map<uint32_t, std::string> frame_names;        // empty is not stored
  std::map<uint32_t, std::pair<bool, bool>> mirrors;  // left-right, top-bottom; (false, false) is not stored
  std::set<uint32_t> turned_by_hand;
  std::map<uint32_t, OrientationDetection> orientation_results;
  std::map<uint32_t, uint64_t> orientation_crop_hashes;
  std::map<uint32_t, DefectOptions> defect_options;
  std::map<uint32_t, ColourMethod> frame_methods;  // absent: roll_method
  std::map<uint32_t, legacy::FrameLevels> auto_levels;
  std::map<uint32_t, std::array<float, 4>> autolevel_inputs;
  std::map<uint32_t, bool> infrared_refused;
  std::set<uint32_t> conversion_off;  // saved as "steps_off": 1
  std::map<uint32_t, std::vector<FrameOp>> frame_ops;
  std::set<uint32_t> colour_edited;
  std::map<uint32_t, FrameAnalysis> frame_analysis;
  std::map<uint32_t, AutoLevelsSolution> autolevel_solutions;

  // Roll-wide grade.
  bool invert = true;
  ColourMethod roll_method = ColourMethod::levels;
  legacy::FrameLevels roll_levels;
  Correction roll_correction;
  std::optional<legacy::FrameLevels> roll_calibration;
  std::optional<std::array<float, 3>> roll_base;
  bool levels_dirty = false;
  bool frames_changed = false;

  // Export fields, saved in the record's "export" block.
  std::string folder_template;
  std::string file_template;
  std::string exif_make, exif_model, exif_lens, exif_date, exif_artist, exif_copyright, exif_description;
  // Some EXIF field shows the library's default, not the record's own text:
  // the record keeps its own until the user edits a field or exports.
  bool exif_from_defaults = false;
  std::optional<std::string> out_dir;
  library::ExportFormat format = library::ExportFormat::tiff;
  library::ExportResolution resolution = library::ExportResolution::full;

  // Undo history: in memory only, it lasts as long as the roll is open.
  std::deque<UndoSnapshot> undo_stack;   // oldest first, at most undo_steps_max
  std::vector<UndoSnapshot> redo_stack;  // the most recently undone last
  LastEdit last_edit;

  ModelChanges changes;
};

// A roll that adds copies of its own to the model, as the window's does.
// Each rule that changes the model has a deleted twin for such a roll: a
// rule called on it directly would leave those copies stale, so the
// window goes through its own step of another name, and that step alone
// hands the rule the model (`as_model`) and follows what changed.
template <class Roll>
concept ExtendedRollModel = std::derived_from<Roll, RollModel> && !std::same_as<Roll, RollModel>;

}  // namespace ostrel::gui
