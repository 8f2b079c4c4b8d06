// The Legacy analysis of an open roll: a reduced image of the whole roll
// read from the scan file (the prescan) and the Legacy roll analysis over
// it, on a thread of its own at a lowered priority, giving the decisions
// every frame converted by the Legacy method is drawn with. The upkeep on
// the interface thread decides when the analysis no longer fits the
// roll's frames, starts it, and stores what it sends.
//
//   keep_legacy_analysis(roll, repaint, scanning);   // once per window frame
#pragma once

#include "base/result.h"
#include "gui/roll/roll_session.h"
#include "gui/services/job.h"
#include "gui/services/repaint.h"
#include "legacy/roll_analysis.h"
#include "pipeline/roll/frame_span.h"
#include "pipeline/scan_file/scan_file.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::legacy {
struct LegacyTables;
}

namespace ostrel::gui {

// The density anchors of the analysis, on the 16-bit scale.
struct RollAnchors {
  std::optional<std::array<double, 3>> roll_base;  // the measured film base's medians
  std::optional<double> zero_anchor;               // the black point lowered by the pedestal
};

// Everything the job reads, copied before it starts: the job never
// touches the roll.
struct RollAnalysisJob {
  RollAnchors anchors;
  std::vector<pipeline::FrameSpan> frames;  // complete frames, in roll order
  pipeline::ScanFile scan;                  // shared handles, only read
  const legacy::LegacyTables* tables = nullptr;
  legacy::Int3 gains{};  // the tables' velket_gains
  uint32_t scan_width = 0;
};

// The columns of the roll's scan file written so far.
uint32_t roll_scanned_width(const RollSession& roll);

// The frames whose number is not 0 and whose end lies within `width`, with
// their (count, width, sum of x_start).
struct CompleteFrames {
  std::vector<pipeline::FrameSpan> frames;
  std::array<uint64_t, 3> key{};
};
CompleteFrames complete_frames(const std::vector<pipeline::FrameSpan>& frames, uint32_t width);

// Whether the stored decisions still fit these frames: the current schema,
// one decision per frame, and every frame found by its left edge.
bool decisions_fit(const RollDecisions& decisions, const std::vector<pipeline::FrameSpan>& frames);

// Conversion on, a C-41 roll or one without a film, and some numbered
// frame converted by the Legacy method.
bool any_frame_own_calibration(const RollSession& roll);

// Whether the frames at `positions` (of the roll's frame list) would be
// drawn or exported without their final look now: some of them take the
// Legacy look, and the roll's analysis is running, or due and not yet
// started (it waits for a detection or the film base). An export of such
// frames waits for it, so that the files show the look the roll was given.
// A failed analysis is not pending: its frames keep the plain look and say
// why.
bool legacy_analysis_pending(const RollSession& roll, const std::vector<size_t>& positions);

// The job body: lowers its thread's priority to nice 10, has the pool's
// workers read the prescan into density codes while it waits, and
// analyses them. Its error text is the message and its causes on one
// line.
Result<RollDecisions> prescan_tone_job_thread(RollAnalysisJob job);

// Takes a finished analysis (stores it as the record's and saves, or says
// "Analysis failed: …"), marks the analysis stale when it no longer fits,
// and starts a new one when it is stale and nothing else is pending.
void keep_legacy_analysis(RollSession& roll, const RepaintHandle& repaint, bool scanning);

}  // namespace ostrel::gui
