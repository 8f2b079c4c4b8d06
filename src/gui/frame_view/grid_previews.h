// The roll grid's previews: which frames the roll's frame processor is
// asked to render, and when again. A frame is asked for once its whole
// window is in the scan file, and again whenever what it is rendered from
// changes (its centre, the roll's frame length, its render parameters or
// its orientation), so that an idle roll asks for nothing.
#pragma once

#include "legacy/autolevels.h"
#include "legacy/render_params.h"
#include "pipeline/roll/frame_span.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel::gui {

struct RollSession;

// What the last grid request for a frame carried.
struct LastRenderInputs {
  legacy::PreviewParams params;
  float centre = 0.0f;
  float frame_length = 0.0f;
  uint8_t orientation = 0;
  friend bool operator==(const LastRenderInputs&, const LastRenderInputs&) = default;
};

// Grid previews are read at one sixteenth of full resolution each way.
inline constexpr uint64_t grid_preview_level = 4;

// The crop a frame's orientation was judged on: SipHash-1-3 with a zero key
// over the centre's float bits, x_start, x_end and the frame length's float
// bits, each a 32-bit little-endian word in that order.
uint64_t render_inputs_hash(const pipeline::FrameSpan& span, float frame_length);

// A frame the grid may ask for: numbered, and its centre + the width its
// pictures show / 2 (frame_picture_width) not beyond the scanned width (all
// of it is in the scan file). Once the roll's end is final (`end_final`) a
// frame whose own span lies on the roll is one too though its window
// reaches past the roll's end: no more columns will come, and its pictures
// show the roll's columns up to its end.
bool grid_frame_complete(const pipeline::FrameSpan& span, float shown_width, uint32_t scanned_width,
                         bool end_final = false);

// The most grid requests a roll has on their way at once: a whole roll of
// 36 exposures and the few frames more a roll often holds, so that an
// ordinary roll's grid is asked for in one go and its frames are rendered
// side by side in one batch, not in waves that each wait for the window's
// next update; a long roll's queue and finished pictures still stay small.
inline constexpr size_t grid_renders_in_flight = 40;

// Whether the frame still waits for its first levels and has no analysis
// to make them from: the grid asks for that analysis alone first (no
// picture), and for the picture once the levels are in, so that each frame
// is rendered once with the levels it keeps.
bool waits_for_levels_inputs(const RollSession& roll, uint32_t frame);

// Asks the roll's frame processor for the grid preview of every complete
// frame whose inputs changed since its last request, or that has no
// picture and no request outstanding (its picture was dropped by another
// screen, or by the bound on their number once it is in sight again), in
// roll order, as long as fewer than grid_renders_in_flight are on their way;
// returns how many requests went out. A frame that waits for its levels
// inputs is asked for those first (waits_for_levels_inputs).
size_t send_grid_previews(RollSession& roll);

// The film base a grid request for the frame at `centre` asks the
// processor to solve its levels against: the roll's base as the solver
// takes it, unless the frame's solve is current for that centre and base
// (then taking the result solves nothing); none without a roll base.
std::optional<legacy::Triple> grid_levels_solve_base(const RollSession& roll, uint32_t frame, float centre);

// Whether a complete frame still has no grid picture while the roll's
// processor runs and is due one (grid_picture_due: a picture dropped to
// keep their number bounded is not, while out of sight): the grid is
// filling in, and its next batch of requests follows.
bool grid_pictures_to_come(const RollSession& roll);

// The most grid changes (first levels, automatic turns, the roll
// calibration they move) kept unwritten
// while more pictures are on their way.
inline constexpr uint32_t grid_changes_per_save = 500;

// Hands the roll's record to its writer when grid pictures changed it and
// either every complete frame has its picture (none on its way, none left
// to ask for) or grid_changes_per_save frames changed: a roll of thousands
// of frames is written a few times as its grid fills in, not once a frame
// nor once per batch of requests. True when it handed it over.
bool save_grid_changes(RollSession& roll);

}  // namespace ostrel::gui
