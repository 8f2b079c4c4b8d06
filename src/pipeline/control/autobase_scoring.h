// The measures and verdicts of the automatic film-base search, on light
// readings alone: the statistics of one look at the film, whether a look
// is blank film, the flat stretches along the film with the statistics of
// their surroundings and the verdict on each, what kind of base a reading
// is by its densities, and where the film's leading edge is.
//
// Input: per-column and per-tile red, green and blue levels in the
// flat-field-corrected scale of the looks (0 at the black level, 1.0 at
// the sensor's full scale). Nothing here touches the scanner; every
// function is pure.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::pipeline {

// Red, green and blue levels.
using Rgb = std::array<float, 3>;

// A reading counts as bare backlight at this share of the bare reference.
inline constexpr float bare_factor = 0.92f;

// One column of a look, along the film: its mean levels over its band of
// rows and the relative spread of its brightness across the film.
struct ColumnReading {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float variation = 0.0f;  // standard deviation of the band's brightness / its mean
};

// What the drive sees at one place on the film: one reading per column and
// the levels of a grid of 64 × 64-pixel tiles, row by row; a row holds
// max(columns / 64, 1) tiles.
struct Look {
  std::vector<ColumnReading> columns;
  std::vector<Rgb> tiles;
};

// (red + green + blue) / 3.
float reading_level(const ColumnReading& c);
float rgb_level(const Rgb& c);
// Each channel at least `factor` × the reference's.
bool is_bare(const Rgb& reading, const Rgb& reference, float factor = bare_factor);
bool is_bare(const ColumnReading& reading, const Rgb& reference, float factor = bare_factor);

struct LookStats {
  float median_red = 0.0f;
  float median_green = 0.0f;
  float median_blue = 0.0f;
  float tile_spread = 0.0f;  // unevenness across the film, tile levels against their tile column's median
  float tile_low = 0.0f;     // smallest tile level / median tile level
  float tile_high = 0.0f;    // largest tile level / median tile level
  float busy = 0.0f;         // share of columns varying by 4 % or more across the film
  float step = 0.0f;         // largest level step within 64 columns / median column level
  float range = 0.0f;        // (98th − 2nd percentile of column levels) / median column level
  bool bare_seen = false;    // a bare reference was given and a tile is bare
};

LookStats measure_look(const Look& look, const std::optional<Rgb>& bare);

// None when the look passes as blank film, else why it does not.
std::optional<std::string_view> blank_reason(const LookStats& stats);

// A stretch of flat film in a row of column readings (columns index that
// row) with its surroundings: the flanks leave 8 columns next to the run
// and reach up to 160 columns beyond.
struct FlatRun {
  size_t start = 0;
  size_t end = 0;  // exclusive
  float median = 0.0f;
  float mean_red = 0.0f;  // over start + 8 .. end − 8
  float mean_green = 0.0f;
  float mean_blue = 0.0f;
  float drift = 0.0f;  // level spread over the run less a margin at each end / median
  size_t left_count = 0;
  float left_near = 0.0f;  // median of the 40 nearest flank columns / median; 0 without a flank
  float left_far = 0.0f;   // median of the whole flank / median; 0 without a flank
  bool left_bare = false;
  size_t right_count = 0;
  float right_near = 0.0f;
  float right_far = 0.0f;
  bool right_bare = false;
};

inline constexpr size_t flank_columns = 160;

// The flat runs at least `least_length` columns long, in order of their start.
std::vector<FlatRun> find_flat_runs(std::span<const ColumnReading> columns, const std::optional<Rgb>& bare,
                                    size_t least_length);

struct RunVerdict {
  enum class Kind : uint8_t { accepted, undecided, rejected };
  Kind kind = Kind::accepted;
  std::string_view reason;  // rejected only
};

// The verdict on a run, given the clearest run median seen so far (which
// the caller has raised to this run's median).
RunVerdict judge_flat_run(const FlatRun& run, float clearest);

enum class BaseKind : uint8_t { colour_negative, black_and_white_negative, uncertain, not_a_base };
inline constexpr size_t base_kind_count = 4;

// "colour negative", "black-and-white negative", "uncertain", "not a base".
std::string_view base_kind_text(BaseKind kind);

struct BaseReading {
  Rgb density{};  // log10(bare / base); +inf where either is not above 0
  BaseKind kind = BaseKind::not_a_base;
};

BaseReading classify_base(const Rgb& bare, const Rgb& base);

// The first column of the first 16 consecutive columns that are not bare.
std::optional<size_t> find_leading_edge(std::span<const ColumnReading> columns, const Rgb& bare);

}  // namespace ostrel::pipeline
