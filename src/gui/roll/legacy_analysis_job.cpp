#include "gui/roll/legacy_analysis_job.h"

#include "base/log.h"
#include "base/pool_workers.h"
#include "roll_model/colour_method.h"
#include "roll_model/film_process.h"
#include "gui/roll/frame_orientation_steps.h"
#include "gui/roll/preview_params.h"
#include "gui/roll/roll_base_job.h"
#include "gui/roll/roll_record.h"
#include "gui/roll/written_length.h"
#include "legacy/analysis_anchors.h"
#include "legacy/frame_decisions_lookup.h"
#include "legacy/prescan.h"
#include "legacy/tables/loader.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace ostrel::gui {
namespace {

// Conversion on, a C-41 roll (or one without a film), and the numbered
// frame converted by the Legacy method.
bool takes_legacy(const RollSession& roll, uint32_t frame) {
  return roll.invert && roll_is_c41(roll.session) && frame != 0 && frame_method(roll, frame) == ColourMethod::legacy;
}

void start_analysis(RollSession& roll, const RepaintHandle& repaint) {
  if (!any_frame_own_calibration(roll)) {
    roll.analysis_stale = false;
    return;
  }
  const legacy::LegacyTables* tables = legacy::shared_legacy_tables();
  if (tables == nullptr) {
    roll.analysis_stale = false;
    roll.analysis_status = fmt::format("Tables not found at {}", legacy::legacy_tables_path().string());
    return;
  }
  // The analysis waits for every pending detection and for the film base
  // of these same frames.
  if (!roll.scan || *roll.frame_detection_running || roll.final_detection_due || roll.detection_job) return;
  if (!roll_base_settled(roll)) return;
  const uint32_t width = roll_scanned_width(roll);
  CompleteFrames complete = complete_frames(roll.frames, width);
  roll.analysis_stale = false;
  roll.analysis_key = complete.key;
  if (complete.frames.empty()) {
    roll.analysis_status.reset();
    return;
  }
  RollAnalysisJob job;
  if (roll.roll_base)
    job.anchors.roll_base = legacy::roll_base_to_16bit((*roll.roll_base)[0], (*roll.roll_base)[1], (*roll.roll_base)[2]);
  job.anchors.zero_anchor = legacy::legacy_zero_anchor(roll.session.scan.pedestal);
  job.frames = std::move(complete.frames);
  job.scan = *roll.scan;
  job.tables = tables;
  job.gains = {tables->velket_gains[0], tables->velket_gains[1], tables->velket_gains[2]};
  job.scan_width = width;
  auto started = start_job<RollDecisions>(roll.analysis_job, repaint,
                                          [job = std::move(job)]() mutable { return prescan_tone_job_thread(job); });
  roll.analysis_status = started.ok() ? std::optional<std::string>("Analysing the roll")
                                      : fmt::format("Analysis failed: {}", started.error().chain());
}

}  // namespace

uint32_t roll_scanned_width(const RollSession& roll) {
  const uint32_t length = roll.roll_length->load();
  if (length != 0 || !roll.scan) return length;
  return written_length(*roll.scan->layout);
}

CompleteFrames complete_frames(const std::vector<pipeline::FrameSpan>& frames, uint32_t width) {
  CompleteFrames out;
  out.key[1] = width;
  for (const pipeline::FrameSpan& f : frames) {
    if (f.number == 0 || f.x_end > width) continue;
    out.frames.push_back(f);
    out.key[2] += f.x_start;
  }
  out.key[0] = out.frames.size();
  return out;
}

bool decisions_fit(const RollDecisions& decisions, const std::vector<pipeline::FrameSpan>& frames) {
  if (decisions.schema != legacy_decisions_schema || decisions.frames.size() != frames.size()) return false;
  return std::all_of(frames.begin(), frames.end(), [&](const pipeline::FrameSpan& f) {
    return legacy::decisions_for_frame(decisions, f.x_start) != nullptr;
  });
}

bool any_frame_own_calibration(const RollSession& roll) {
  return std::any_of(roll.frames.begin(), roll.frames.end(),
                     [&](const pipeline::FrameSpan& f) { return takes_legacy(roll, f.number); });
}

Result<RollDecisions> prescan_tone_job_thread(RollAnalysisJob job) {
  // Lower this thread alone: the window and the scan keep their pace.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  // The prescan is read once, straight into the density codes the
  // analysis's passes read: no picture of the roll is made in between.
  const legacy::PrescanStream prescan = OSTREL_TRY(legacy::PrescanStream::open(job.scan, job.scan_width, job.frames));
  // Its reading and averaging run on the pool's workers alone: a share
  // taken by this lowered thread would hold the whole read up whenever
  // other programs keep the cores busy. The analysis, one thread's work,
  // stays here.
  legacy::PrescanCodes codes = OSTREL_TRY(on_pool_workers([&] {
    return legacy::legacy_prescan_codes(prescan, job.anchors.roll_base, job.anchors.zero_anchor, *job.tables);
  }));
  return legacy::analyse_legacy_roll(std::move(codes), job.gains, *job.tables);
}

namespace {

// The roll's complete frames have changed since the analysis was made, and
// the stored decisions do not fit them.
bool analysis_no_longer_fits(const RollSession& roll, const CompleteFrames& complete) {
  if (complete.frames.empty() || complete.key == roll.analysis_key) return false;
  return !(roll.session.legacy && decisions_fit(*roll.session.legacy, complete.frames));
}

}  // namespace

bool legacy_analysis_pending(const RollSession& roll, const std::vector<size_t>& positions) {
  if (legacy::shared_legacy_tables() == nullptr) return false;
  const bool some_legacy = std::any_of(positions.begin(), positions.end(), [&](size_t p) {
    return p < roll.frames.size() && takes_legacy(roll, roll.frames[p].number);
  });
  if (!some_legacy) return false;
  if (roll.analysis_job.running() || roll.analysis_stale) return true;
  return analysis_no_longer_fits(roll, complete_frames(roll.frames, roll_scanned_width(roll)));
}

void keep_legacy_analysis(RollSession& roll, const RepaintHandle& repaint, bool scanning) {
  if (poll_job(roll.analysis_job)) {
    if (const std::string* error = roll.analysis_job.error_text()) {
      roll.analysis_status = fmt::format("Analysis failed: {}", *error);
    } else if (const RollDecisions* decisions = roll.analysis_job.value()) {
      roll.analysis_status.reset();
      roll.session.legacy = *decisions;
      for (const pipeline::FrameSpan& f : roll.frames) invalidate_frame_preview(roll, f.number);
      if (auto saved = save_roll_session(roll); !saved.ok())
        roll.analysis_status = save_failure_sentence(save_failure_of(saved.error()));
    }
    roll.analysis_job.outcome.reset();
  }
  if (roll.analysis_job.running()) return;
  if (!scanning && !roll.analysis_stale && any_frame_own_calibration(roll) &&
      legacy::shared_legacy_tables() != nullptr) {
    const CompleteFrames complete = complete_frames(roll.frames, roll_scanned_width(roll));
    if (analysis_no_longer_fits(roll, complete)) roll.analysis_stale = true;
    else if (!complete.frames.empty()) roll.analysis_key = complete.key;
  }
  if (roll.analysis_stale) start_analysis(roll, repaint);
}

}  // namespace ostrel::gui
