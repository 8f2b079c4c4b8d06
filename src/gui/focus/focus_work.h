// The focus view's background work for the opened frame, kept going from
// the interface thread once per update: the render at the level the zoom
// calls for (by the roll's frame processor, only when frame, level or turn
// change), the healed preview at that level with one mask per defect kind
// (a heal job, only when its key changes), and at full resolution the
// healed tiles around the frame's spots (a patch-fill job, one at a time).
// Results come back with their keys; one made for anything but what the
// view now waits for is dropped. Nothing here waits.
#pragma once

#include "frame_processor/frame_request.h"
#include "gui/focus/focus_state.h"
#include "gui/platform/textures.h"
#include "gui/roll/roll_session.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::gui {

// Whether the roll records a slide film ("e6" or "bw-reversal"), whose
// scan values are shown through the display gamma.
bool roll_is_reversal(const RollSession& roll);

// The frame processor's request for the focus view's picture of `span` at
// `level`, turned as `code` says: the scan's values, which the view grades
// as it draws.
frame_processor::FrameRenderRequest focus_render_request(const RollSession& roll, const pipeline::FrameSpan& span,
                                                        uint64_t level, uint8_t code);
// Asks the frame processor for the frame at `level` turned by `code`
// unless the image shown or the request pending already has them. True
// when a request went out.
bool send_focus_render(RollSession& roll, uint32_t frame, uint64_t level, uint8_t code);

// A full-size (plain) result of the frame processor: taken only while the
// pending request is for its frame and level (then cleared), and shown only
// while that frame is open, as the texture "focus_{frame}_{level}_{code}".
void take_focus_render(RollSession& roll, TextureRegistry& textures, frame_processor::FrameRenderResult& result);

// The heal preview's key for the frame at `level`, as the heal job carries it.
HealJobKey focus_heal_key_for(const RollSession& roll, uint32_t frame, uint64_t level);

// Starts the heal job for the frame at `level` when its key is neither
// shown nor waited for; an empty preview when there is nothing to heal or
// show. Returns whether a job started.
bool keep_focus_heal_preview(RollSession& roll, uint32_t frame, uint64_t level, const RepaintHandle& repaint);

// One waiting heal result: installed (its textures "focusdust_{kind}_{n}"
// and "focusdust_{n}") only when it carries the key waited for; true then.
bool take_focus_heal_preview(RollSession& roll, TextureRegistry& textures);

// The full-resolution heal's key for a frame of the list, as the patch
// job carries it.
PatchJobKey focus_patch_key_for(const RollSession& roll, const pipeline::FrameSpan& span);

// At full resolution: starts the patch fill for the frame's spots when its
// key is new and none runs, and takes its tiles ("heal_{n}_{i}") once they
// come. Without active spots the tiles are dropped.
void keep_focus_heal_tiles(RollSession& roll, TextureRegistry& textures, uint32_t frame, const RepaintHandle& repaint);

// Drops the render shown and the one pending.
void drop_focus_render(RollSession& roll);

// Why the open frame's heal could not be made, as the sentence the frame
// view shows over it; none while nothing failed for that frame.
std::optional<std::string> heal_failure_line(const RollSession& roll);
// Drops the render and every heal result and job of the focus view.
void drop_focus_work(RollSession& roll);

}  // namespace ostrel::gui
