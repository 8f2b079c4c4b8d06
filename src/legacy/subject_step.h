// The subject step of the Legacy engine: finds the skin-coloured, compact
// regions of one frame (faces and bodies) whose tones the brightness
// decision weights more. It works on a small thumbnail of the frame's tone
// codes: a skin-map lookup marks candidate cells, a hue/luma histogram
// drops candidate clusters that are not skin, the rest grow into pieces
// that are repaired and eroded into compact squares (subject_pieces.h),
// and the squares become subject rectangles that the face pass scores
// (face_scoring.h).
//
// Input: the frame's density codes transposed, w columns across the film
// strip and h rows along it, three codes (R, G, B) a pixel, row-major.
// Every coordinate of the result uses these axes. The step never fails:
// whatever goes wrong ends it with a note in its diagnostics and no
// records.
#pragma once

#include "records/legacy_diagnostics.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables;
struct KSubject;

// The frame as the roll driver hands it over.
struct SubjectStepInput {
  std::span<const int64_t> codes;  // w * h * 3 density codes, transposed
  int64_t w = 0;                   // across the strip: the prescan's rows
  int64_t h = 0;                   // along the strip: the frame's prescan columns
  std::array<int64_t, 3> gains{};  // Q10 scale of the tone conversion
  // The frame's three final tone tables (the frame analysis' tone_lut).
  std::array<std::span<const int64_t>, 3> tone_lut{};
  std::array<int64_t, 3> v{};  // the frame's cast offsets (R, 0, B)
  int64_t wide = 0;            // the largest frame extent along the strip in the roll
};

inline constexpr const char* score_source_none = "none";
inline constexpr const char* score_source_faces = "port";

struct SubjectStepResult {
  std::vector<SubjectRecord> records;  // image pixels, inclusive corners
  // mask_w x mask_h bytes, row-major: the low byte of the piece label of
  // each pixel's thumbnail cell, 0 outside every piece.
  std::vector<uint8_t> mask;
  int64_t mask_w = 0;
  int64_t mask_h = 0;
  SubjectInfo info;
  std::string score_source = score_source_none;  // "port" once the face pass ran
  uint64_t count = 0;                            // the number of records
  int64_t frame_w = 0;
  int64_t frame_h = 0;
  int64_t cx = 0;  // trunc(w / 2)
  int64_t cy = 0;  // trunc((h - wide_h) / 2) + trunc(wide_h / 2)
  int64_t wide_h = 0;
};

// The whole step for one frame.
SubjectStepResult run_subject_step(const SubjectStepInput& frame, const LegacyTables& tables);

// Block size, thumbnail size and origin of a frame of w x h pixels.
struct SubjectGeometry {
  int64_t step = 1;
  int64_t tw = 0;  // cells across
  int64_t th = 0;  // cells along
  int64_t ox = 0;  // image pixel of the thumbnail's first cell
  int64_t oy = 0;
  int64_t wide_h = 0;  // max(h, wide)
};
SubjectGeometry subject_geometry(int64_t w, int64_t h, int64_t wide, const KSubject& k);

// The thumbnail: three planes (R, G, B) of tw x th cells, row-major.
struct SubjectThumbnail {
  int64_t tw = 0;
  int64_t th = 0;
  std::array<std::vector<int64_t>, 3> planes;
};

// A subject rectangle in thumbnail cells, inclusive corners, with the
// label of its piece. Compact ones came whole from a solid piece; split
// ones were eroded out of a larger piece.
struct ThumbRect {
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = 0;
  int64_t y1 = 0;
  int32_t label = 0;
  bool compact = false;
  friend bool operator==(const ThumbRect&, const ThumbRect&) = default;
};

// The rectangle in image pixels: x0 * step + ox .. (x1 + 1) * step - 1 + ox,
// likewise along y with oy.
SubjectRecord image_rectangle(const ThumbRect& r, const SubjectGeometry& g, int64_t score);

// The outcomes of the detection on the thumbnail.
struct NoSubject {};
struct SubjectNote {
  std::string text;
};
struct SubjectPieces {
  std::vector<int32_t> labels;  // tw x th piece labels, 0 outside every piece
  std::vector<ThumbRect> rects;  // the kept rectangles, compact ones first
};
using SubjectOutcome = std::variant<NoSubject, SubjectNote, SubjectPieces>;

// One peak of the hue/luma histogram: its top bin (the first with the
// largest count, in row-then-column order; rows are luma bins, columns hue
// bins), its total count, its largest column and whether it is kept (its
// top count reaches the threshold and it holds enough of all peak counts).
struct HistogramPeak {
  int64_t top_col = 0;
  int64_t top_row = 0;
  int64_t top_count = 0;
  int64_t total = 0;
  int64_t max_col = 0;
  bool kept = false;
};

// Which peaks are not skin, given the hue window (low, middle, high) as
// bins and the number of luma bins. A bright kept peak (top row above
// three quarters of the interior rows) is rejected outside the window;
// one inside it makes the frame bright-skinned, and then every darker kept
// peak goes, else only those in the lower half or off the window's upper
// part. Peaks not kept go when they lie low (lower half, and below the
// first quarter or left of the window's middle).
std::vector<bool> reject_peaks(const std::vector<HistogramPeak>& peaks, const std::array<int64_t, 3>& hue_bins,
                               int64_t luma_bins);

// The detection on the thumbnail: skin candidates, the hue/luma histogram
// and its peaks, then the pieces and rectangles. Fills `info` with every
// count it reaches.
SubjectOutcome find_subject_rectangles(const SubjectThumbnail& thumb, SubjectInfo& info, const LegacyTables& tables);

}  // namespace ostrel::legacy
