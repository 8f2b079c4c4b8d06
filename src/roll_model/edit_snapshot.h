// The edit state of an open roll as undo and redo keep it: one plain value
// per frame and the roll's heal spots, with no references into the roll, so
// that a step can be compared with the roll as it stands and put back whole.
// Also what a frame's analysis holds for its levels.
#pragma once

#include "legacy/display_levels.h"
#include "pipeline/roll/frame_span.h"
#include "roll_model/packed_histograms.h"
#include "records/frame_records.h"
#include "records/grade.h"
#include "records/stored_enums.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui {

// What an edit changed; only used to merge quick runs of like edits.
enum class EditKind : uint8_t { Conversion = 0, DefectRepair = 1, HealSpots = 2, Grade = 3, Orientation = 4, Frames = 5 };

// A frame's removal switch and strength preset of one defect kind; the
// "mask" display switch is left out on purpose: it is a view, not an edit.
struct DefectRepair {
  bool remove = true;
  uint8_t preset = 1;
  friend bool operator==(const DefectRepair&, const DefectRepair&) = default;
};

// One frame's edits. Floats compare as numbers, so a NaN never equals.
struct FrameEditState {
  std::vector<FrameOp> edit_list;
  // Present only for a frame with levels of its own: master, r, g, b in the
  // stored order (black, white, gamma, crossover).
  std::optional<std::array<LevelsSnap, 4>> own_levels;
  Correction correction;
  bool flip_h = false;
  bool flip_v = false;
  std::array<DefectRepair, 3> defect_repair{{{true, 1}, {true, 3}, {true, 1}}};  // dust, scratches, infrared
  bool turned_by_hand = false;
  bool conversion_off = false;
  std::optional<ColourMethod> own_method;
  uint8_t quarter_turns = 0;
  friend bool operator==(const FrameEditState&, const FrameEditState&) = default;
};

// What a removed frame needs beside its edits to stand again as it stood:
// its window, its name and the levels it showed.
struct KeptFrame {
  pipeline::FrameSpan span;
  std::string name;
  std::optional<legacy::FrameLevels> levels;
  bool levels_pending = false;
};

struct UndoSnapshot {
  std::map<uint32_t, FrameEditState> frames;  // every numbered frame
  std::vector<Spot> heal_spots;               // the roll's, in list order
  ColourMethod roll_method = ColourMethod::levels;
  bool invert = true;  // the roll's conversion to a positive
  // The roll's own grade, put back with the switch above; not compared, as
  // the roll view levels the roll by itself.
  legacy::FrameLevels roll_levels;
  Correction roll_correction;
  // Not compared: a frame window moved or renamed is no edit to step over,
  // and the frames removed show already as frames missing above.
  std::map<uint32_t, KeptFrame> kept_frames;  // every numbered frame
  std::vector<float> deleted_frames;          // the record's, as it stood
  friend bool operator==(const UndoSnapshot& a, const UndoSnapshot& b) {
    return a.frames == b.frames && a.heal_spots == b.heal_spots && a.roll_method == b.roll_method &&
           a.invert == b.invert;
  }
};

// The last recorded edit; an absent time never merges with anything.
struct LastEdit {
  EditKind kind = EditKind::Conversion;
  std::optional<std::chrono::steady_clock::time_point> at;
};

inline constexpr size_t undo_steps_max = 200;
inline constexpr std::chrono::milliseconds undo_merge_window{750};

// The frame's share of the roll-wide automatic levels.
using AutoLevelsSolution = legacy::FrameAutoLevels;

// What the frame processor measured on one frame, kept for every frame of
// the roll while it is open: its histograms packed, and its cell grid while
// the frame holds a grid picture. The grid, the larger part, is needed only
// to solve the frame's levels again on a new film base; a frame whose grid
// was let go is rendered again for it (`grid_dropped`).
struct FrameAnalysis {
  float centre = 0.0f;  // the frame's centre column when it was analysed
  PackedHistograms histograms;
  std::optional<legacy::CellGrid> grid;
  bool grid_dropped = false;
};

}  // namespace ostrel::gui
