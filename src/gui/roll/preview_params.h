// The render parameters of one frame of the open roll: its levels,
// correction, the roll's film process and invert switch, and, when the
// frame takes the Legacy look, the Legacy half from the roll's analysis.
// Built afresh whenever a view or a job needs them.
#pragma once

#include "gui/roll/roll_session.h"
#include "legacy/render_params.h"

#include <cstdint>
#include <vector>

namespace ostrel::gui {

// The whole record for frame `frame` of the roll. A frame in
// conversion_off gets the identity values.
legacy::PreviewParams frame_preview_params(const RollSession& roll, uint32_t frame);

// Decides whether the frame takes the Legacy look and fills the Legacy
// half (hd_on 0 or 1), or sets hd_on 2. Never touches the levels half.
void legacy_preview_params_for_frame(legacy::PreviewParams& params, const RollSession& roll, bool allowed,
                                     uint32_t frame, const Correction& correction);

// A frame shown in the Legacy look on the roll strip: its level-0 columns
// [first, end) and its parameters.
struct LegacyViewSpan {
  float first = 0, end = 0;
  legacy::PreviewParams params;
};

// The roll's frames that take the Legacy look, in roll order.
std::vector<LegacyViewSpan> legacy_view_spans(const RollSession& roll);

// The frame view's parameters for tiles that hold many frames: the roll's
// own levels and correction on the plain levels conversion.
legacy::PreviewParams roll_view_params(const RollSession& roll);

// Levels and a correction on the plain levels conversion (no Legacy half).
legacy::PreviewParams plain_grade_params(const legacy::FrameLevels& levels, const Correction& correction,
                                         uint8_t process, bool invert);

}  // namespace ostrel::gui
