#include "pipeline/roll/frame_detection.h"

#include "base/log.h"
#include "base/num.h"
#include "base/text.h"
#include "pipeline/roll/film_end.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace ostrel::pipeline {

namespace {

constexpr std::array<float, 4> STANDARD_LENGTHS = {2880.0f, 5760.0f, 7680.0f, 10400.0f};
constexpr std::array<float, 3> ASPECT_FACTORS = {0.82f, 0.76f, 0.70f};
constexpr float THRESHOLD_FACTOR = 0.82f;
constexpr float PITCH_GUESS = 1.0164931f;  // the usual pitch over the frame length

float level_scale(uint32_t level) { return static_cast<float>(1u << level); }
float smoothing_sigma(uint32_t level) { return 40.0f / level_scale(level); }
float break_fill(uint32_t level) { return 80.0f / level_scale(level); }

// Half away from zero, as a whole count; 1 when below 1 or not a number.
float whole_count(float ratio) {
  const float n = std::round(ratio);
  return n >= 1.0f ? n : 1.0f;
}

struct Candidate {
  float centre = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
  bool complete = false;
  // Cut by the film's end, with the gap before it seen: it starts at that
  // gap's end and keeps every column from there to the film's end.
  bool cut_at_film_end = false;
};

// Column of the largest `sign` x (v(k + 1) - v(k - 1)) in [from, to), the first
// of equal maxima; none for an empty window.
std::optional<float> steepest(std::span<const float> v, long long from, long long to, float sign) {
  std::optional<float> best_k;
  float best = 0.0f;
  for (long long k = from; k < to; ++k) {
    const float slope = sign * (v[static_cast<size_t>(k + 1)] - v[static_cast<size_t>(k - 1)]);
    if (!best_k || slope > best) {
      best = slope;
      best_k = static_cast<float>(k);
    }
  }
  return best_k;
}

// The window of an edge at `edge`: from max(trunc(edge - 4 sigma), 1) while
// below min(trunc(edge + 4 sigma), n - 1).
std::optional<float> refine_edge(std::span<const float> v, float edge, float sigma, float sign) {
  const long long from = std::max<long long>(static_cast<long long>(std::trunc(edge - 4.0f * sigma)), 1);
  const long long to = std::min<long long>(static_cast<long long>(std::trunc(edge + 4.0f * sigma)),
                                           static_cast<long long>(v.size()) - 1);
  return steepest(v, from, to, sign);
}

float measure_pitch(const std::vector<Candidate>& candidates, const std::vector<DarkRun>& long_runs, float p0,
                    float fl) {
  std::vector<float> kept;
  const Candidate* previous = nullptr;
  for (const Candidate& c : candidates) {
    if (!c.complete) continue;
    if (previous) {
      const float d = c.centre - previous->centre;
      const float r = d / whole_count(d / p0);
      if (fl <= r && r <= 1.3f * fl) kept.push_back(r);
    }
    previous = &c;
  }
  if (kept.empty()) {
    std::vector<float> centres;
    for (const Candidate& c : candidates) centres.push_back(c.centre);
    for (const DarkRun& r : long_runs) centres.push_back((r.start + r.end) / 2.0f);
    std::sort(centres.begin(), centres.end());
    for (size_t i = 1; i < centres.size(); ++i) {
      const float d = centres[i] - centres[i - 1];
      if (d < 1.6f * p0) kept.push_back(d);
    }
  }
  if (kept.empty()) return p0;
  std::sort(kept.begin(), kept.end());
  return kept[kept.size() / 2];
}

// Partial detections move onto the pitch grid of the nearest complete frame.
void snap_to_pitch(std::vector<Candidate>& candidates, float pitch, float fl) {
  std::vector<float> complete;
  for (const Candidate& c : candidates)
    if (c.complete) complete.push_back(c.centre);
  if (complete.empty()) return;
  for (Candidate& c : candidates) {
    if (c.complete || c.cut_at_film_end) continue;
    float nearest = complete.front();
    for (float C : complete)
      if (std::abs(C - c.centre) < std::abs(nearest - c.centre)) nearest = C;
    const float p = std::round((c.centre - nearest) / pitch) * pitch + nearest;
    if (p - 0.5f * fl - 0.2f * fl <= c.start && c.end <= p + 0.5f * fl + 0.2f * fl &&
        std::abs(p - c.centre) < 0.35f * fl)
      c.centre = p;
  }
}

// A lone detection placed by the pitch is not trusted: such a candidate
// stays only with a neighbour within 1.6 frame lengths. One that shows its
// own edges stays alone too: a whole frame between two bright edges (the
// first frame of a roll stopped in its second, its leader's end and the
// gap after it seen), or a frame the film's end cuts, the gap before it
// seen. Sorted by centre.
std::vector<Candidate> with_neighbours(std::vector<Candidate> candidates, float fl) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.centre < b.centre; });
  std::vector<Candidate> kept;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const float c = candidates[i].centre;
    const bool left = i > 0 && c - candidates[i - 1].centre <= 1.6f * fl;
    const bool right = i + 1 < candidates.size() && candidates[i + 1].centre - c <= 1.6f * fl;
    if (left || right || candidates[i].complete || candidates[i].cut_at_film_end) kept.push_back(candidates[i]);
  }
  return kept;
}

// The longest stretch of film at or above the threshold that meets the
// columns [from, to), measured on the film itself rather than on its
// smoothed profile: smoothing shaves a narrow gap of clear base by about a
// sigma at each edge, so a gap of 130 level-0 columns would otherwise look
// shorter than the fill and vanish into one run with its two frames.
float bright_stretch(std::span<const float> film, float threshold, size_t from, size_t to) {
  const auto bright = [&](size_t x) { return !(film[x] < threshold); };
  size_t longest = 0;
  for (size_t x = from; x < to; ++x) {
    if (!bright(x)) continue;
    size_t a = x, b = x + 1;
    while (a > 0 && bright(a - 1)) --a;
    while (b < film.size() && bright(b)) ++b;
    longest = std::max(longest, b - a);
    x = b;
  }
  return static_cast<float>(longest);
}

// The median of light[from, to), which lies inside the profile.
float median_of(std::span<const float> light, long long from, long long to) {
  std::vector<float> values(light.begin() + from, light.begin() + to);
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// Where an edge whose steepest change lies at column `steepest` of the
// working level crosses between its columns, in the film's own light (the
// column means before any turning over): where that light crosses
// half-way from its level beyond the edge to the frame's just inside it,
// linearly between the two columns about the crossing. Each column of the
// level is the mean of eight of the scan's, so the column the film's edge
// crosses takes the share of the frame it holds, and the crossing lies
// within a scan column of the edge wherever it falls across the column;
// the steepest column alone lies anywhere in it, or a column short on
// positive film, where turning over stretches the darkest values most.
// Column places are their middles (column k at k). None when the light
// shows no clear step there (the two levels within a tenth of each other)
// or when the edge lies too near an end of the profile to see both levels.
std::optional<float> edge_in_light(std::span<const float> light, float steepest, bool frame_after) {
  constexpr long long near = 3, far = 8, reach = 4;
  const long long k = std::llround(steepest);
  const long long n = static_cast<long long>(light.size());
  if (k - far < 0 || k + far > n) return std::nullopt;
  const float before = median_of(light, k - far, k - near + 1), after = median_of(light, k + near, k + far);
  const float beyond = frame_after ? before : after, frame = frame_after ? after : before;
  if (!(std::abs(beyond - frame) > 0.1f * std::max(beyond, frame))) return std::nullopt;
  const float half = (beyond + frame) / 2.0f;
  // Light on the side of the half-way level that `before` lies on.
  const auto on_before_side = [&](float x) { return before > half ? x > half : x < half; };
  std::optional<float> best;
  for (long long j = k - reach; j < k + reach; ++j) {
    const float a = light[static_cast<size_t>(j)], b = light[static_cast<size_t>(j + 1)];
    if (!on_before_side(a) || on_before_side(b)) continue;
    const float at = static_cast<float>(j) + (half - a) / (b - a);
    if (!best || std::abs(at - steepest) < std::abs(*best - steepest)) best = at;
  }
  if (!best) return std::nullopt;
  // The crossing alone leans towards the middle of the column the edge
  // crosses (the halvings' kernel makes the step an S, not a line between
  // two columns); the light of the three columns about it places the edge
  // by how much of each lies past it, which the halvings keep, measured
  // against the light of the two columns just beyond them on either side
  // (the picture's own light a few columns into the frame may differ).
  const long long c = std::llround(*best);
  const auto at_column = [&](long long j) { return light[static_cast<size_t>(j)]; };
  const float lo = (at_column(c - 3) + at_column(c - 2)) / 2.0f, hi = (at_column(c + 2) + at_column(c + 3)) / 2.0f;
  if (!(std::abs(hi - lo) > 0.5f * std::abs(after - before))) return best;
  float past = 0.0f;
  for (long long j = c - 1; j <= c + 1; ++j) past += (at_column(j) - lo) / (hi - lo);
  const float at = static_cast<float>(c) + 1.5f - past;
  return std::abs(at - *best) <= 1.0f ? at : *best;
}

}  // namespace

Result<std::vector<float>> read_column_profile(int fd, const ScanLayout& layout, uint32_t tile_columns, uint32_t level,
                                               uint32_t first_tile_column) {
  const LevelLayout& l = layout.levels[std::min(level, SCAN_LEVELS - 1)];
  const size_t width = size_t{tile_columns} * TILE_SIZE;
  std::vector<double> sums(width, 0.0);
  std::vector<uint64_t> counts(width, 0);
  std::vector<uint16_t> tile(TILE_SAMPLES);
  for (uint32_t x = 0; x < tile_columns; ++x) {
    for (uint32_t y = 0; y < l.tile_rows; ++y) {
      const uint64_t column = uint64_t{first_tile_column} + x;
      if (column >= l.column_capacity) continue;
      const uint64_t offset = layout.tile_offset(level, column, y);
      if (offset == 0) continue;
      const size_t n = OSTREL_TRY(pread_full(fd, tile.data(), TILE_BYTES, offset));
      if (n != TILE_BYTES)
        return fail_fmt("The scan file ends inside tile {} of row {} of level {}.", column, y, level);
      const uint32_t rows = std::max<uint32_t>(std::min<uint32_t>(TILE_SIZE, l.height - TILE_SIZE * y), 1);
      double* sum = sums.data() + size_t{x} * TILE_SIZE;
      for (uint32_t r = 0; r < rows; ++r) {
        const uint16_t* p = tile.data() + size_t{r} * TILE_SIZE * 3;
        for (uint32_t c = 0; c < TILE_SIZE; ++c)
          sum[c] += static_cast<double>(uint32_t{p[3 * c]} + p[3 * c + 1] + p[3 * c + 2]) / 3.0;
      }
      for (uint32_t c = 0; c < TILE_SIZE; ++c) counts[size_t{x} * TILE_SIZE + c] += rows;
    }
  }
  std::vector<float> profile(width, 0.0f);
  for (size_t i = 0; i < width; ++i)
    if (counts[i] > 0) profile[i] = static_cast<float>(sums[i] / static_cast<double>(counts[i]) / 65535.0);
  return profile;
}

PreparedProfile prepare_profile(std::vector<float> profile, GapKind gaps, float edge_level) {
  if (gaps == GapKind::clear) return {std::move(profile), edge_level};
  const auto below = [&](float v) { return v < edge_level; };
  const auto first = std::find_if(profile.begin(), profile.end(), below);
  const auto last = std::find_if(profile.rbegin(), profile.rend(), below);
  if (first == profile.end()) {
    std::fill(profile.begin(), profile.end(), 1.0f);
    return {std::move(profile), 0.999f};
  }
  const size_t a = static_cast<size_t>(first - profile.begin());
  const size_t b = profile.size() - 1 - static_cast<size_t>(last - profile.rbegin());
  for (size_t i = 0; i < profile.size(); ++i) {
    const float v = profile[i];
    // Dark film becomes bright: black gaps turn into the brightest part.
    if (i < a || i > b || !(v > 0.0001f)) profile[i] = 1.0f;
    else profile[i] = std::pow(0.0001f / v, 0.25f);
  }
  return {std::move(profile), 0.999f};
}

std::vector<float> gaussian_smooth(std::span<const float> profile, float sigma) {
  const long long radius = static_cast<long long>(std::ceil(3.0f * sigma));
  std::vector<double> weights(static_cast<size_t>(2 * radius + 1));
  for (long long i = 0; i <= 2 * radius; ++i) {
    const double d = static_cast<double>(i - radius);
    weights[static_cast<size_t>(i)] = std::exp(-(d * d) / (2.0 * double{sigma} * double{sigma}));
  }
  const long long n = static_cast<long long>(profile.size());
  std::vector<float> out(profile.size());
  for (long long x = 0; x < n; ++x) {
    const long long lo = std::max<long long>(0, x - radius), hi = std::min<long long>(n - 1, x + radius);
    double sum = 0.0, wsum = 0.0;
    for (long long k = lo; k <= hi; ++k) {
      const double w = weights[static_cast<size_t>(k - x + radius)];
      sum += w * double{profile[static_cast<size_t>(k)]};
      wsum += w;
    }
    out[static_cast<size_t>(x)] = static_cast<float>(sum / wsum);
  }
  return out;
}

std::optional<float> profile_percentile(std::span<const float> smoothed, float limit, float sigma) {
  const auto below = [&](float v) { return v < limit; };
  const auto first = std::find_if(smoothed.begin(), smoothed.end(), below);
  if (first == smoothed.end()) return std::nullopt;
  const auto last_r = std::find_if(smoothed.rbegin(), smoothed.rend(), below);
  const long long a = first - smoothed.begin();
  const long long b = static_cast<long long>(smoothed.size()) - 1 - (last_r - smoothed.rbegin());
  const long long g = static_cast<long long>(std::ceil(3.0f * sigma));
  if (b < g || a + g > b - g) return std::nullopt;
  std::vector<float> span(smoothed.begin() + a + g, smoothed.begin() + b - g + 1);
  const size_t index = static_cast<size_t>(std::trunc(static_cast<double>(span.size() - 1) * 0.99));
  std::nth_element(span.begin(), span.begin() + static_cast<long>(index), span.end());
  return span[index];
}

std::vector<DarkRun> find_dark_runs(std::span<const float> v, float threshold, float fill,
                                    std::span<const float> unsmoothed) {
  const size_t n = v.size();
  std::vector<uint8_t> marked(n);
  for (size_t i = 0; i < n; ++i) marked[i] = v[i] < threshold;
  const bool film_known = unsmoothed.size() == n;
  // Short bright breaks inside a dark run (a light patch in the picture) are filled.
  for (size_t i = 0; i < n;) {
    if (marked[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !marked[j]) ++j;
    const float length = film_known ? bright_stretch(unsmoothed, threshold, i, j) : static_cast<float>(j - i);
    if (i > 0 && j < n && length < fill) std::fill(marked.begin() + i, marked.begin() + j, 1);
    i = j;
  }
  // The crossing of the threshold between two columns, linearly.
  const auto crossing = [&](size_t lo, float fallback) {
    const float d = v[lo + 1] - v[lo];
    if (std::abs(d) < 1e-9f) return fallback;
    return (threshold - v[lo]) / d + static_cast<float>(lo);
  };
  std::vector<DarkRun> runs;
  for (size_t k = 0; k < n;) {
    if (!marked[k]) {
      ++k;
      continue;
    }
    size_t m = k;
    while (m < n && marked[m]) ++m;
    DarkRun run;
    run.start = k == 0 ? 0.0f : crossing(k - 1, static_cast<float>(k) - 0.5f);
    run.end = m == n ? static_cast<float>(n - 1) : crossing(m - 1, static_cast<float>(m) - 0.5f);
    runs.push_back(run);
    k = m;
  }
  return runs;
}

std::optional<AutoAspect> guess_frame_length(std::span<const float> smoothed, float percentile, uint32_t level,
                                             std::span<const float> unsmoothed) {
  const float s = level_scale(level);
  for (float factor : ASPECT_FACTORS) {
    const std::vector<DarkRun> runs = find_dark_runs(smoothed, factor * percentile, break_fill(level), unsmoothed);
    std::array<std::pair<uint32_t, float>, STANDARD_LENGTHS.size()> counts{};
    for (size_t i = 0; i < STANDARD_LENGTHS.size(); ++i) {
      const float S = STANDARD_LENGTHS[i];
      counts[i] = {0, S};
      for (const DarkRun& r : runs) {
        const float d = r.end - r.start;
        if (0.85f * S / s <= d && d <= 1.1f * S / s) ++counts[i].first;
      }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const uint32_t best = counts[0].first, second = std::max<uint32_t>(counts[1].first, 1);
    if (best >= 3 && best >= 2 * second) return AutoAspect{counts[0].second, best, factor};
  }
  return std::nullopt;
}

ProfileDetection detect_frames_in_profile(std::span<const float> v, float percentile, float frame_length,
                                          uint32_t level, std::span<const float> unsmoothed, bool ends_with_film,
                                          uint32_t film_end, GapKind gaps, std::span<const float> light) {
  ProfileDetection out;
  const float s = level_scale(level);
  const float sigma = smoothing_sigma(level);
  out.threshold = THRESHOLD_FACTOR * percentile;
  const std::vector<DarkRun> runs = find_dark_runs(v, out.threshold, break_fill(level), unsmoothed);
  out.runs = runs.size();
  // A frame length that is not a positive number gives nothing to look for.
  if (!(frame_length > 0.0f) || !std::isfinite(frame_length)) return out;
  const float fl = frame_length / s;
  const uint32_t width = static_cast<uint32_t>(v.size());

  std::vector<Candidate> candidates;
  std::vector<DarkRun> long_runs;
  const float last = static_cast<float>(width) - 1.0f;
  const uint64_t profile_end = uint64_t{width} << level;
  // The film's end, a few columns past the profile's when the profile
  // leaves out those its halvings darkened there.
  const uint64_t film_stop = std::max<uint64_t>(film_end, profile_end);
  // Places along the working level are those of its columns' middles
  // (column k at k); the film's end lies half a column before the column
  // past it, and a place p is the level-0 column boundary (p + 0.5) x s.
  const float film_columns = static_cast<float>(film_stop) / s - 0.5f;
  const auto level0 = [s](float p) { return (p + 0.5f) * s; };
  // The film's own light, where the edges are placed between columns: on
  // negative film the profile before smoothing is that light.
  if (light.size() != v.size() && gaps == GapKind::clear) light = unsmoothed;
  const bool light_known = light.size() == v.size();
  // The steepest change of the smoothed profile within the search window
  // of an edge near `edge`, the frame after it (a start) or before it (an
  // end); none for an empty window.
  const auto steepest_near = [&](float edge, bool frame_after) {
    return refine_edge(v, edge, sigma, frame_after ? -1.0f : 1.0f);
  };
  // That edge placed between columns where the film's light crosses
  // half-way, on its steepest column where the light shows no such step.
  const auto edge_near = [&](float edge, bool frame_after) -> std::optional<float> {
    const std::optional<float> steepest = steepest_near(edge, frame_after);
    if (!steepest || !light_known) return steepest;
    return edge_in_light(light, *steepest, frame_after).value_or(*steepest);
  };
  // A frame's own two edges about `centre`, each within the search window
  // of where a frame length about it puts them and each a clear step in
  // the film's light, when they lie a whole frame apart (0.9 to 1.1 frame
  // lengths); none otherwise.
  const auto own_edges = [&](float centre) -> std::optional<DarkRun> {
    if (!light_known) return std::nullopt;
    const auto seen = [&](float edge, bool frame_after) -> std::optional<float> {
      const std::optional<float> steepest = steepest_near(edge, frame_after);
      return steepest ? edge_in_light(light, *steepest, frame_after) : std::nullopt;
    };
    const std::optional<float> a = seen(centre - fl / 2.0f, true), b = seen(centre + fl / 2.0f, false);
    if (!a || !b || !(*b - *a >= 0.9f * fl && *b - *a <= 1.1f * fl)) return std::nullopt;
    return DarkRun{*a, *b};
  };
  for (DarkRun run : runs) {
    // A frame the film's end cuts, the gap before it seen: it starts at
    // that gap's end, found as any frame's start is, and holds every
    // column scanned from there on; its end has no edge to look for, and
    // its length counts to the film's end.
    if (ends_with_film && run.end >= last && run.start > 0.0f) {
      const float a = edge_near(run.start, true).value_or(run.start);
      const float d = film_columns - a;
      if (d > 1.2f * fl) {
        long_runs.push_back(run);
      } else if (d >= fl) {
        // The scan ended in the gap after it: the frame is whole.
        candidates.push_back({a + fl / 2.0f, a, a + fl, true, false});
      } else if (d >= 0.4f * fl) {
        candidates.push_back({(a + film_columns) / 2.0f, a, film_columns, false, true});
      }
      continue;
    }
    if (run.end - run.start < 0.4f * fl) continue;
    // A run that reaches an end of the profile is a frame cut there (the
    // frontier of a growing scan, or the last whole tile of a finished
    // one): however long its visible part, its own middle is not the
    // frame's, so it only ever counts as partial and is placed on the pitch.
    const bool cut = run.start <= 0.0f || run.end >= last;
    if (run.end - run.start <= 1.2f * fl) {
      const float a = edge_near(run.start, true).value_or(run.start);
      const float b = edge_near(run.end, false).value_or(run.end);
      if (b - a >= 0.4f * fl) run = {a, b};
    }
    const float d = run.end - run.start;
    if (d <= 1.2f * fl)
      candidates.push_back({(run.start + run.end) / 2.0f, run.start, run.end, !cut && d >= 0.9f * fl});
    else long_runs.push_back(run);
  }

  const float pitch = measure_pitch(candidates, long_runs, frame_length * PITCH_GUESS / s, fl);
  // Frames glued without a gap that smoothing leaves visible (a narrow gap
  // of clear base shaved below the threshold) share one run: split it on
  // the pitch. Where a part shows its own two edges in the film's light, a
  // frame length apart, it is a whole frame placed by them; the others
  // keep their place on the split.
  for (const DarkRun& r : long_runs) {
    const float d = r.end - r.start;
    const float n = whole_count(d / pitch);
    for (float k = 0.0f; k < n; k += 1.0f) {
      const float centre = r.start + (k + 0.5f) * d / n;
      if (const std::optional<DarkRun> own = own_edges(centre))
        candidates.push_back({(own->start + own->end) / 2.0f, own->start, own->end, true});
      else candidates.push_back({centre, r.start, r.end, false});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.centre < b.centre; });
  snap_to_pitch(candidates, pitch, fl);

  for (const Candidate& c : with_neighbours(std::move(candidates), fl)) {
    if (!(c.centre >= 0.0f && c.centre < film_columns)) continue;
    FrameSpan f;
    // Level-0 columns: a place rounded to the nearest column boundary,
    // within the film (or the profile).
    const auto column = [](float x, uint64_t limit) {
      return static_cast<uint32_t>(std::min<uint64_t>(sat_cast<uint32_t>(std::round(std::max(x, 0.0f))), limit));
    };
    if (c.cut_at_film_end) {
      // A frame the film's end cuts keeps its own columns, its centre in
      // their middle, so that a picture made about it shows those alone: a
      // frame length about it would reach back over its gap into the frame
      // before it and on past the film's end.
      f.x_start = column(level0(c.start), film_stop);
      f.x_end = static_cast<uint32_t>(film_stop);
      f.center_x = (static_cast<float>(f.x_start) + static_cast<float>(f.x_end)) / 2.0f;
    } else {
      // A frame length about its centre, each end on the level-0 column
      // nearest to it, within the film when the profile reaches its end
      // (the profile leaves out the last few columns there). A profile that
      // ends short of the film's end cuts a frame whose film goes on: that
      // one stays where the pitch puts it, its span cut at the profile's end.
      const uint64_t limit = ends_with_film ? film_stop : profile_end;
      f.center_x = level0(c.centre);
      f.x_start = column(f.center_x - frame_length / 2.0f, limit);
      f.x_end = column(f.center_x + frame_length / 2.0f, limit);
      // On a roll read to its film's end, a frame the pitch puts across
      // that end (on positive film a picture dark at its end reads as one
      // more black gap, so its run stops short of the end) is cut there as
      // one whose run reaches it: it keeps its columns from where the pitch
      // starts it to the film's end, its centre in their middle, and is
      // offered when at least 0.4 of a frame length.
      const float start = c.centre - fl / 2.0f;
      if (ends_with_film && !c.complete && c.centre + fl / 2.0f > film_columns) {
        if (film_columns - start < 0.4f * fl) continue;
        f.x_end = static_cast<uint32_t>(film_stop);
        f.center_x = (static_cast<float>(f.x_start) + static_cast<float>(f.x_end)) / 2.0f;
      }
    }
    out.frames.push_back(f);
  }
  std::stable_sort(out.frames.begin(), out.frames.end(),
                   [](const FrameSpan& a, const FrameSpan& b) { return a.x_start < b.x_start; });
  return out;
}

namespace {

uint32_t profile_tile_columns(const FrameDetectJob& job, uint32_t level) {
  const uint32_t width = job.frontier >> level;
  const uint32_t whole = width / TILE_SIZE;
  if (width % TILE_SIZE == 0) return whole;
  // A growing scan writes a tile once all its columns are there, so a
  // written last tile means the roll is finished and its end is final. Read
  // it too: a last frame lying mostly in it would otherwise be cut short or,
  // with its middle past the whole tiles, lost.
  const LevelLayout& l = job.scan.layout->levels[std::min(level, SCAN_LEVELS - 1)];
  for (uint32_t y = 0; y < l.tile_rows; ++y)
    if (job.scan.layout->tile_offset(level, whole, y) == 0) return whole;
  return whole + 1;
}

// The level's columns from tile column `from_tile` to the frontier, each
// the mean of the scan's own (level-0) columns it covers; a column of a
// tile never written reads 0, as one past the film does.
Result<std::vector<float>> scan_columns_at_level(const FrameDetectJob& job, uint32_t from_tile, uint32_t level) {
  const uint64_t first = uint64_t{from_tile} * TILE_SIZE << level;
  const uint32_t width = job.frontier >> level;
  if (first >= job.frontier || width <= from_tile * TILE_SIZE) return std::vector<float>{};
  const uint32_t first_tile = static_cast<uint32_t>(first / TILE_SIZE);
  const uint32_t tiles = (job.frontier + TILE_SIZE - 1) / TILE_SIZE - first_tile;
  const std::vector<float> own =
      OSTREL_TRY(read_column_profile(job.scan.fd->get(), *job.scan.layout, tiles, 0, first_tile));
  const size_t per = size_t{1} << level;
  std::vector<float> out(width - from_tile * TILE_SIZE, 0.0f);
  for (size_t x = 0; x < out.size(); ++x) {
    double sum = 0.0;
    for (size_t k = 0; k < per && x * per + k < own.size(); ++k) sum += own[x * per + k];
    out[x] = static_cast<float>(sum / static_cast<double>(per));
  }
  return out;
}

}  // namespace

Result<FrameDetectResult> detect_frames(const FrameDetectJob& job) {
  FrameDetectResult result;
  result.frontier = job.frontier;
  const uint32_t level = std::min(SCAN_LEVELS - 1, DETECTION_LEVEL);
  const uint32_t width = job.frontier >> level;
  if (width < TILE_SIZE || !job.scan.layout || !job.scan.fd) return result;
  // The detection pass and the guess read the same columns: read them once.
  const uint32_t tile_columns = profile_tile_columns(job, level);
  // The profile reaches the film's end when it takes in the roll's last,
  // part tile, which only a finished roll has written, or ends with the
  // frontier on a tile boundary of a roll that no longer grows. A roll whose
  // last tiles were never written (its disk filled) has film past them.
  bool ends_with_film = uint64_t{tile_columns} * TILE_SIZE >= width && (width % TILE_SIZE != 0 || job.end_final);
  std::vector<float> raw = OSTREL_TRY(read_column_profile(job.scan.fd->get(), *job.scan.layout, tile_columns, level));
  // A roll that no longer grows though its last tile of the level was
  // never written (its disk filled before the scan file was finished) has
  // its film past the whole tiles in the scan's own columns: read there,
  // it ends where the film does, as it will once the file is recovered.
  if (job.end_final && !ends_with_film) {
    if (auto tail = scan_columns_at_level(job, tile_columns, level); tail.ok()) {
      raw.insert(raw.end(), tail->begin(), tail->end());
      ends_with_film = true;
    }
  }
  // The columns of a finished roll's last tile past its written end are
  // black, and would read as a frame; so are the last few before it, where
  // each level's halving spilled the film into that black.
  const size_t whole_columns = size_t{width / TILE_SIZE} * TILE_SIZE;
  if (raw.size() > width) raw.resize(std::max<size_t>(whole_columns, width - DETECTION_END_SPILL));
  // A scan ended within a strip leaves the rest of that strip unlit, and
  // the last columns of a finished roll then read black however far they
  // reach, in its last whole tile as in a part one: no film passes that
  // little light. Left in, they stand as film past the bare gate that
  // follows the roll (on positive film the gate between would be turned
  // over into one more dark frame), or lengthen the frame the end cuts.
  uint32_t film_end = 0;
  if (ends_with_film) {
    film_end = job.frontier;
    if (auto scanned = scanned_film_end(job.scan.fd->get(), *job.scan.layout, job.frontier); scanned.ok())
      film_end = std::min(*scanned, job.frontier);
    size_t end = raw.size();
    while (end > 0 && !(raw[end - 1] > NO_LIGHT)) --end;
    if (end < raw.size()) raw.resize(end > DETECTION_END_SPILL ? end - DETECTION_END_SPILL : 0);
  }
  // Positive film's profile is turned over; its edges are placed in the
  // film's own light.
  const std::vector<float> light = job.gaps == GapKind::black ? raw : std::vector<float>{};
  PreparedProfile prepared = prepare_profile(std::move(raw), job.gaps, job.edge_level);
  const float sigma = smoothing_sigma(level);
  const std::vector<float> smoothed = gaussian_smooth(prepared.values, sigma);
  const std::optional<float> p = profile_percentile(smoothed, prepared.limit, sigma);
  if (!p) return result;
  if (job.auto_aspect) {
    if (auto guess = guess_frame_length(smoothed, *p, level, prepared.values)) {
      OSTREL_INFO(FRAME_DETECTOR_LOG, "[detector] auto aspect: {} frames match {} px (threshold {:.2f})", guess->count,
                  disp(guess->frame_length), guess->factor);
      result.auto_aspect_found = true;
      result.auto_frame_length = guess->frame_length;
    }
  }
  ProfileDetection found = detect_frames_in_profile(smoothed, *p, job.frame_length, level, prepared.values,
                                                    ends_with_film, film_end, job.gaps, light);
  result.frames = std::move(found.frames);
  OSTREL_INFO(FRAME_DETECTOR_LOG, "[detector] frontier_x={} level={} gaps={} thr={:.3f} runs={} frames={}",
              job.frontier, level, job.gaps == GapKind::clear ? "Clear" : "Black", found.threshold, found.runs,
              result.frames.size());
  return result;
}

void frame_redetect_thread(FrameDetectJob job) { job.results.send(detect_frames(job)); }

Thread start_frame_detection(FrameDetectJob job) {
  auto results = job.results;
  auto thread = spawn_named(ThreadSpec{"frame-detect", 2u << 20, 10},
                            [job = std::move(job)]() mutable { frame_redetect_thread(std::move(job)); });
  if (!thread.ok()) {
    results.send(fail_fmt("could not start a thread: {}", thread.error().message));
    return {};
  }
  return std::move(thread).value();
}

}  // namespace ostrel::pipeline
