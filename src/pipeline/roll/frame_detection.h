// Frame detection: finds the frames on a roll from its scan file alone. One
// reduced level (3, an eighth of the roll each way) is turned into a
// brightness profile along the roll; frames are the dark stretches between
// brighter gaps (clear base on a negative; on positive film the gaps are
// black, so the profile is turned over first). Edges are refined, the pitch
// is measured from the complete frames, runs holding several frames are
// split and partial detections pulled onto the pitch. Optionally the roll's
// frame length is guessed among four standard lengths.
//
// Lengths inside the algorithm are in columns of the working level; the
// result is in level-0 columns.
#pragma once

#include "base/chan.h"
#include "base/result.h"
#include "base/thread.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::pipeline {

inline constexpr const char* FRAME_DETECTOR_LOG = "ostrel::frame_detector";
inline constexpr uint32_t DETECTION_LEVEL = 3;
// Columns of the working level darkened at a finished roll's written end,
// where each halving of the pyramid spilled the film into the black past
// it: detection leaves them out.
inline constexpr uint32_t DETECTION_END_SPILL = 8;

// Clear for negatives (the gaps are clear base), Black for positive film.
enum class GapKind : uint8_t { clear = 0, black = 1 };

struct FrameDetectResult {
  std::vector<FrameSpan> frames;  // ascending x_start
  uint32_t frontier = 0;
  bool auto_aspect_found = false;
  float auto_frame_length = 0.0f;  // level-0 px, meaningful when found
};

struct FrameDetectJob {
  chan::Sender<Result<FrameDetectResult>> results;
  ScanFile scan;              // during a scan, the writer's live layout
  uint32_t frontier = 0;      // level-0 columns written
  float edge_level = 0.98f;   // profile values at or above it lie beyond the film
  float frame_length = 0.0f;  // level-0 px
  bool auto_aspect = false;
  GapKind gaps = GapKind::clear;
  // The roll no longer grows (its scan has ended): where the frontier
  // falls on a tile boundary of the working level, its end is the film's.
  bool end_final = false;
};

// A column mean (see read_column_profile) no film gives: the light through
// the densest film is more.
inline constexpr float NO_LIGHT = 0.0001f;

// One value per column of `tile_columns` whole tile columns of a level,
// from tile column `first_tile_column` on: the mean of (R + G + B) / 3 over
// the column's real rows, / 65535; 0 for a column no tile supplies. A
// failed read is the system's error.
Result<std::vector<float>> read_column_profile(int fd, const ScanLayout& layout, uint32_t tile_columns, uint32_t level,
                                               uint32_t first_tile_column = 0);

// The working profile and the limit for its percentile. Black gaps: between
// the first and the last column below the edge level each value v becomes
// (0.0001 / v)^0.25 (1 where v <= 0.0001 or is not a number), everything
// outside them 1; the limit is then 0.999 instead of the edge level.
struct PreparedProfile {
  std::vector<float> values;
  float limit = 0.0f;
};
PreparedProfile prepare_profile(std::vector<float> profile, GapKind gaps, float edge_level);

// Gaussian smoothing; at the ends only the taps inside the profile count.
std::vector<float> gaussian_smooth(std::span<const float> profile, float sigma);

// The 99th percentile of the span between the first and the last value below
// `limit`, shrunk by ceil(3 sigma) at both ends; none when that is empty.
std::optional<float> profile_percentile(std::span<const float> smoothed, float limit, float sigma);

// A dark run with sub-column edges.
struct DarkRun {
  float start = 0.0f;
  float end = 0.0f;
  friend bool operator==(const DarkRun&, const DarkRun&) = default;
};
// Runs of values below `threshold`; breaks shorter than `break_fill` inside a
// run are filled. Given the profile before smoothing (as long as the
// smoothed one), a break is as long as the film's own bright stretch there,
// so that a narrow gap between frames, which smoothing narrows further, is
// still told from a light patch in a picture.
std::vector<DarkRun> find_dark_runs(std::span<const float> smoothed, float threshold, float break_fill,
                                    std::span<const float> unsmoothed = {});

// The standard frame length (level-0 px) that clearly dominates the runs at
// the first of the thresholds 0.82, 0.76, 0.70 x p that gives one, or none.
struct AutoAspect {
  float frame_length = 0.0f;
  uint32_t count = 0;
  float factor = 0.0f;
};
std::optional<AutoAspect> guess_frame_length(std::span<const float> smoothed, float percentile, uint32_t level,
                                             std::span<const float> unsmoothed = {});

// Detection over a prepared, smoothed profile of a level (its length a whole
// number of tiles), and the prepared profile before smoothing, for the
// breaks (see find_dark_runs). A run that reaches either end of the profile
// is a cut frame: never complete, placed on the pitch, unless the profile's
// end is the film's (`ends_with_film`: a finished roll read to its end) and
// the gap before the frame that end cuts is seen: that frame starts at the
// gap's end, holds every column from there to `film_end` (the level-0
// column after the last one scanned; the profile's end when less) and has
// its centre in their middle, offered when at least 0.4 of a frame length.
// Short of the film's end (a growing scan, or a roll whose last tiles were
// never written) the cut frame keeps its place on the pitch, where the film
// has it, its span cut at the profile's end. A whole frame, and a frame the
// film's end cuts, is offered alone as well; one placed by the pitch only
// with a neighbour. On a roll read to its film's end, a frame the pitch
// puts across that end is cut there alike, from where the pitch starts it.
// Each edge found at the steepest change of the smoothed profile is placed
// between columns where the film's own light (`light`: the column means
// before turning over on positive film; on negative film the profile
// before smoothing) crosses half-way from its level beyond the edge to the
// frame's: within a level-0 column of the film's edge, wherever it falls
// across a column of the working level. Without that light an edge stays
// on its steepest column. A whole frame's span is the frame length about
// the middle of its two edges, each end on the nearest level-0 column.
// Frames come back in level-0 columns.
struct ProfileDetection {
  std::vector<FrameSpan> frames;
  float threshold = 0.0f;
  size_t runs = 0;
};
ProfileDetection detect_frames_in_profile(std::span<const float> smoothed, float percentile, float frame_length,
                                          uint32_t level, std::span<const float> unsmoothed = {},
                                          bool ends_with_film = true, uint32_t film_end = 0,
                                          GapKind gaps = GapKind::clear, std::span<const float> light = {});

// The whole job, without the thread: reads the profile, guesses the length
// when asked, detects and logs the "[detector] frontier_x=..." line.
Result<FrameDetectResult> detect_frames(const FrameDetectJob& job);

// The job's thread body: detects and sends its one result. It runs on the
// thread start_frame_detection makes at nice 10.
void frame_redetect_thread(FrameDetectJob job);

// Starts the job on a thread of its own ("frame-detect", nice 10). A thread
// that cannot start is reported through the result channel.
Thread start_frame_detection(FrameDetectJob job);

}  // namespace ostrel::pipeline
