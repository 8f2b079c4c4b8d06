/*
 * Grades a roll's preview picture by the colour settings its session record stores, so a strip
 * read from the scan's tiles shows converted colours. The strip reader takes the tiles, asks for a
 * grade when there is a record, applies it to the pixels in place and then turns the frames. A
 * grade is one base set of parameters plus, when the Legacy engine serves at least one frame, a
 * span of film columns with its own parameters for each frame. Spans count columns at full
 * resolution, pictures count them at their level, so lookups shift between the two.
 */
#include "gui/previews/roll_preview_grade.h"

#include "gui/previews/roll_preview_turns.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_session.h"
#include "legacy/frame_decisions_lookup.h"
#include "legacy/frame_render.h"
#include "legacy/preview_params.h"
#include "legacy/tables/loader.h"

#include <algorithm>
#include <memory>

namespace ostrel::gui {
namespace {

legacy::FrameLevels stored_roll_levels(const ColourSnapshot& colour) {
  return legacy::FrameLevels{{channel_levels_from(colour.master), channel_levels_from(colour.r),
                              channel_levels_from(colour.g), channel_levels_from(colour.b)}};
}

// The end is exclusive: for a span 100 to 200, column 90 is 10 away, 199 is 0 away and 200 is 1
// away.
uint64_t distance_to(const PreviewGradeSpan& span, uint64_t column) {
  if (column < span.x_start) return span.x_start - column;
  if (column >= span.x_end) return column - span.x_end + 1;
  return 0;
}

}  // namespace

// No value means the roll is not inverted, and the caller then leaves the colours as read.
std::optional<PreviewGrade> roll_preview_grade(const SessionJson& session, const legacy::LegacyTables* tables) {
  if (!session.colour.invert) return std::nullopt;
  const uint8_t process = session.film ? static_cast<uint8_t>(session.film->process) : 0;
  PreviewGrade grade;
  grade.base = plain_grade_params(stored_roll_levels(session.colour), session.colour.correction, process, true);
  grade.monochrome = (process & 1) != 0;
  // The Legacy engine converts colour negatives only.
  if (process != 0 || !session.legacy || tables == nullptr) return grade;
  bool any_legacy = false;
  for (const FrameSnap& frame : session.frames) {
    PreviewGradeSpan span{frame.x_start, frame.x_end, grade.base};
    // A frame without a method of its own follows the roll's.
    if (frame.method.value_or(session.colour.method) == ColourMethod::legacy) {
      if (const FrameDecisions* decisions = legacy::decisions_for_frame(*session.legacy, frame.x_start)) {
        legacy::legacy_preview_params(span.params, *session.legacy, *decisions, frame.correction);
        any_legacy = true;
      }
    }
    // Frames that keep the base parameters are listed too; otherwise their columns would take a
    // neighbouring Legacy frame's grade.
    grade.frames.push_back(std::move(span));
  }
  // Every span would equal the base here, so an empty list spares the search per column.
  if (!any_legacy) grade.frames.clear();
  return grade;
}

// Needs at least one frame, as the first is read unchecked. A column in a gap goes to the nearer
// frame, and a tie to the earlier one in the list.
size_t nearest_preview_frame(const std::vector<PreviewGradeSpan>& frames, uint64_t column) {
  size_t best = 0;
  uint64_t best_distance = distance_to(frames[0], column);
  for (size_t i = 1; i < frames.size() && best_distance > 0; ++i) {
    const uint64_t d = distance_to(frames[i], column);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

const legacy::PreviewParams& preview_column_params(const PreviewGrade& grade, uint64_t first_column, uint32_t level,
                                                   uint64_t x) {
  if (grade.frames.empty()) return grade.base;
  // Column 2 of a level 3 picture that starts at column 10 is film column 12 << 3 = 96.
  return grade.frames[nearest_preview_frame(grade.frames, (first_column + x) << level)].params;
}

void grade_roll_preview(RgbImage& picture, const PreviewGrade& grade, uint64_t first_column, uint32_t level) {
  const size_t width = picture.width;
  if (width == 0 || picture.height == 0) return;
  // Which renderer each column takes: the base one, or its frame's. Each
  // is built once, for the frames some column takes.
  std::vector<size_t> column_renderer(width, 0);
  // These point into the grade, which must stay unchanged until the renderers are built.
  std::vector<const legacy::PreviewParams*> used{&grade.base};
  for (size_t x = 0; x < width; ++x) {
    const legacy::PreviewParams* p = &preview_column_params(grade, first_column, level, x);
    // Compared by value as well, so frames with equal parameters share one renderer and longer
    // runs.
    auto at =
        std::find_if(used.begin(), used.end(), [&](const legacy::PreviewParams* u) { return u == p || *u == *p; });
    if (at == used.end()) at = used.insert(used.end(), p);
    column_renderer[x] = static_cast<size_t>(at - used.begin());
  }
  std::vector<std::unique_ptr<legacy::ByteRenderer>> renderers(used.size());
  for (size_t x = 0; x < width; ++x) {
    auto& r = renderers[column_renderer[x]];
    if (!r) r = std::make_unique<legacy::ByteRenderer>(*used[column_renderer[x]], grade.monochrome);
  }
  // A byte b is b ÷ 255 to the renderer as the 16-bit value b × 257.
  std::vector<uint16_t> row16(width * 3);
  for (size_t y = 0; y < picture.height; ++y) {
    uint8_t* row = picture.pixels.data() + y * width * 3;
    for (size_t i = 0; i < width * 3; ++i) row16[i] = static_cast<uint16_t>(row[i] * 257u);
    // Neighbouring columns with the same renderer are converted in one call per run.
    for (size_t x = 0; x < width;) {
      size_t end = x + 1;
      while (end < width && column_renderer[end] == column_renderer[x]) ++end;
      renderers[column_renderer[x]]->rgb8(row16.data() + x * 3, end - x, row + x * 3);
      x = end;
    }
  }
}

std::optional<RgbImage> read_roll_preview_strip(int fd, const pipeline::ScanLayout& layout, uint32_t level,
                                                uint64_t x_first, uint64_t width, uint64_t film_columns,
                                                const std::optional<SessionJson>& session) {
  const auto read_from = [&](uint64_t first) -> std::optional<RgbImage> {
    // Also keeps the unsigned subtraction below from wrapping.
    if (film_columns <= first) return std::nullopt;
    return roll_preview_from_tiles(fd, layout, level, first, std::min(width, film_columns - first));
  };
  uint64_t first_column = x_first >> level;
  std::optional<RgbImage> picture = read_from(first_column);
  // Falls back to the start of the film; the first column is reset with it, so that grade and
  // turns look up the right frames.
  if (!picture) {
    first_column = 0;
    picture = read_from(first_column);
  }
  if (!picture || !session) return picture;
  if (const auto grade = roll_preview_grade(*session, legacy::shared_legacy_tables()))
    grade_roll_preview(*picture, *grade, first_column, level);
  turn_roll_preview_frames(*picture, *session, first_column, level);
  return picture;
}

}  // namespace ostrel::gui
