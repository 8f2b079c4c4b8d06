/*
 * Works out what a trim would keep and free, and stores the answer in the history state for a
 * window to show. The record's frames become widened, merged column spans, the planner measures
 * these against "image.tiff", and the plan ends as a confirmation, a failure or "nothing to free".
 * The scan file is opened only for reading.
 */
#include "gui/history/trim_prepare.h"

#include "base/error.h"
#include "base/file_io.h"
#include "gui/history/roll_card.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace ostrel::gui {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t u32_max = std::numeric_limits<uint32_t>::max();

TrimOutcome failed(std::string text) { return TrimOutcome{TrimOutcome::Kind::Failed, std::move(text)}; }

}  // namespace

uint32_t trim_frame_pitch(const AspectSettings& aspect) {
  double pitch = 5760.0;
  // A ratio of 3:2 gives 5,760 and 1:1 gives 3,840. Both sides must be non-zero: 0/0 would be NaN,
  // which the clamp lets through to a cast that is undefined for it.
  if (aspect.ratio_w != 0 && aspect.ratio_h != 0)
    pitch = std::round(double(aspect.ratio_w) * 3840.0 / double(aspect.ratio_h));
  return static_cast<uint32_t>(std::clamp(pitch, 2048.0, 16384.0));
}

// 5,760 gives 1,440; with the pitch held to its range, the margin lies between 512 and 4,096.
uint32_t trim_frame_margin(uint32_t pitch) { return static_cast<uint32_t>(std::round(double(pitch) * 0.25)); }

std::vector<pipeline::ColumnSpan> trim_spans(const SessionJson& record) {
  const uint32_t margin = trim_frame_margin(trim_frame_pitch(record.aspect));
  std::vector<pipeline::ColumnSpan> spans;
  spans.reserve(record.frames.size());
  for (const FrameSnap& f : record.frames) {
    // Held at column 0: with a margin of 1,440, a frame that starts at 1,000 would otherwise wrap
    // to a huge column.
    const uint32_t start = f.x_start > margin ? f.x_start - margin : 0;
    // The margin is taken from the limit instead of added to x_end, so the test itself cannot
    // overflow.
    const uint32_t end = f.x_end > u32_max - margin ? u32_max : f.x_end + margin;
    spans.push_back({start, end});
  }
  // Margins of neighbouring frames often overlap: 10,000–15,000 and 15,760–20,760 with a margin of
  // 1,440 become 8,560–16,440 and 14,320–22,200, so one span, 8,560–22,200.
  return pipeline::merge_column_spans(std::move(spans));
}

std::variant<TrimConfirmation, TrimOutcome> plan_roll_trim(const fs::path& folder, const std::string& title,
                                                           const std::optional<SessionJson>& cached) {
  std::optional<SessionJson> record = load_session_json(folder);
  if (!record) record = cached;
  if (!record) return failed("This scan has no session data to trim by");
  std::vector<pipeline::ColumnSpan> spans = trim_spans(*record);
  // Must stay ahead of the planner: an empty list of spans means that no column is to be kept.
  if (spans.empty()) return failed("No detected frames, so nothing would be kept");
  const fs::path file = folder / "image.tiff";
  // Read only, and never through a link put in the scan file's place.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A symbolic link named "image.tiff" ends here too, as O_NOFOLLOW makes the open fail. errno is
  // read before another system call can change it.
  if (!fd.valid()) return failed(fmt::format("Cannot trim this scan: {}", os_error_text(errno)));
  auto plan = pipeline::plan_scan_trim(fd.get(), spans);
  if (!plan.ok()) return failed(fmt::format("Cannot trim this scan: {}", plan.error().chain()));
  const pipeline::TrimPlan& p = plan.value();
  // Trimming marks the roll compacted, which ends re-detection: never for
  // nothing.
  if (p.dropped.empty() || p.new_size >= p.size_before) {
    return TrimOutcome{TrimOutcome::Kind::Nothing,
                       fmt::format("{}\n\nTrimming would free nothing: every tile of this scan holds a detected frame "
                                   "or the margin kept around it. The scan is unchanged.",
                                   title)};
  }
  // Reached only with at least one dropped tile and a smaller file. The spans are moved out here,
  // after the planner has read them.
  return TrimConfirmation{folder,        title,      std::move(spans), record->frames.size(),
                          p.size_before, p.new_size, p.kept.size(),    p.dropped.size(),
                          false};
}

void prepare_scan_trim(HistoryState& history, const library::RollListEntry& entry) {
  auto planned = plan_roll_trim(entry.folder, roll_card_title(entry), entry.session);
  if (auto* confirmation = std::get_if<TrimConfirmation>(&planned)) {
    history.pending_trim = std::move(*confirmation);
  } else {
    // Clears a confirmation left from an earlier press, which would otherwise still be waiting
    // beside this outcome.
    history.pending_trim.reset();
    history.trim_outcome = std::get<TrimOutcome>(std::move(planned));
  }
}

}  // namespace ostrel::gui
