/*
 * Turns the open roll's state into render parameters, for one frame, for the roll as a whole or
 * for levels handed in directly. The two fill helpers write levels and correction for the frame
 * and roll paths alike, and frame_preview_params adds the Legacy half through
 * legacy_preview_params_for_frame. legacy_view_spans builds on that result and keeps the frames
 * that came out with the Legacy look.
 */
#include "gui/roll/preview_params.h"

#include "roll_model/colour_method.h"
#include "roll_model/film_process.h"
#include "roll_model/frame_levels.h"
#include "roll_model/frame_lookup.h"

#include "base/num.h"
#include "legacy/frame_decisions_lookup.h"
#include "legacy/preview_params.h"
#include "legacy/tables/loader.h"

#include <cmath>

namespace ostrel::gui {
namespace {

// Black and white go from a scale of 255 to fractions, so 51 becomes 0.2, while gamma and
// crossover pass unscaled. Group 0 is the master; groups 1 to 3 land at indices 0 to 2.
void fill_levels(legacy::PreviewParams& p, const legacy::FrameLevels& frame) {
  const auto& levels = frame.channels;
  p.master_black = levels[0].black / 255.0f;
  p.master_white = levels[0].white / 255.0f;
  p.master_gamma = levels[0].gamma;
  for (size_t i = 0; i < 3; ++i) {
    const legacy::ChannelLevels& c = levels[i + 1];
    p.black[i] = c.black / 255.0f;
    p.white[i] = c.white / 255.0f;
    p.gamma[i] = c.gamma;
    p.crossover[i] = c.crossover;  // the master group's crossover is not carried
  }
  p.coupling = 0;
}

void fill_correction(legacy::PreviewParams& p, const Correction& c) {
  p.correction = {c.c, c.m, c.y};
  p.correction_offset = c.d;
  p.contrast = c.contrast;
}

}  // namespace

legacy::PreviewParams frame_preview_params(const RollSession& roll, uint32_t frame) {
  legacy::PreviewParams p;
  if (roll.conversion_off.count(frame) != 0) {
    p.invert = false;  // every other field at its identity value
    p.process = roll_process(roll);
    return p;
  }
  const auto levels = roll.frame_levels.find(frame);
  const auto correction = roll.frame_corrections.find(frame);
  // A frame without a stored correction takes a default one, as it does for levels below. The same
  // value goes to the Legacy half and to fill_correction, so the two halves agree.
  const Correction c = correction == roll.frame_corrections.end() ? Correction{} : correction->second;
  legacy_preview_params_for_frame(p, roll, true, frame, c);
  p.process = roll_process(roll);
  p.invert = roll.invert;
  fill_levels(p, levels == roll.frame_levels.end() ? legacy::FrameLevels{} : levels->second);
  fill_correction(p, c);
  return p;
}

void legacy_preview_params_for_frame(legacy::PreviewParams& params, const RollSession& roll, bool allowed,
                                     uint32_t frame, const Correction& correction) {
  // Refusing writes `hd_on` alone and leaves the other fields as they came in.
  const auto refuse = [&] { params.legacy.hd_on = legacy::hd_no_legacy; };
  if (!allowed || roll.frames.empty()) return refuse();
  const pipeline::FrameSpan* span = find_frame(roll.frames, frame);
  if (span == nullptr) return refuse();
  if (frame_method(roll, frame) != ColourMethod::legacy) return refuse();
  if (!roll.invert) return refuse();
  if (!roll_is_c41(roll.session)) return refuse();
  if (!roll.session.legacy) return refuse();
  if (legacy::shared_legacy_tables() == nullptr) return refuse();
  // The record is dereferenced here, so the test that it exists must stay above. The lookup goes
  // by the frame's start column, not by its number.
  const FrameDecisions* f = legacy::decisions_for_frame(*roll.session.legacy, span->x_start);
  if (f == nullptr) return refuse();
  legacy::legacy_preview_params(params, *roll.session.legacy, *f, correction);
}

std::vector<LegacyViewSpan> legacy_view_spans(const RollSession& roll) {
  std::vector<LegacyViewSpan> spans;
  if (!roll.session.legacy) return spans;
  for (const pipeline::FrameSpan& f : roll.frames) {
    if (f.number == 0) continue;
    legacy::PreviewParams p = frame_preview_params(roll, f.number);
    // The choice is read back from the finished parameters, so the strip follows the same rules as
    // a frame rendered by itself.
    if (p.legacy.hd_on == legacy::hd_no_legacy) continue;
    spans.push_back({static_cast<float>(f.x_start), static_cast<float>(f.x_end), p});
  }
  return spans;
}

legacy::PreviewParams roll_view_params(const RollSession& roll) {
  return plain_grade_params(roll.roll_levels, roll.roll_correction, roll_process(roll), roll.invert);
}

legacy::PreviewParams plain_grade_params(const legacy::FrameLevels& levels, const Correction& correction,
                                         uint8_t process, bool invert) {
  legacy::PreviewParams p;
  p.process = process;
  p.invert = invert;
  fill_levels(p, levels);
  fill_correction(p, correction);
  return p;
}

}  // namespace ostrel::gui
