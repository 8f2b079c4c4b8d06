// Stopping a scan by itself at the end of the film: once 20,000 columns
// have been written past the last frame found (and past where the count
// last started), with frame detection caught up over them, the user is
// asked "No more film in …?" and the scan stops after a 5 s countdown
// unless they keep scanning or pause. The stop records a trim limit, so
// that the roll is used only up to 1,024 columns past the tile boundary
// that follows its last frame.
#pragma once

#include "gui/scan/run/scan_run_parts.h"
#include "gui/scan/run/scan_slot.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace ostrel::gui {

inline constexpr uint32_t auto_stop_film_columns = 20'000;
inline constexpr std::chrono::seconds auto_stop_countdown{5};

// Over the numbered frames: the largest ceil(centre + pitch / 2), negative
// counting as 0; 0 without a numbered frame.
uint32_t last_frame_end(const RollSession& roll);

// The end of the last frame rounded up to 512, plus 1,024 (saturated).
uint32_t auto_stop_trim_limit(uint32_t last_end);

// Arms the countdown when the film has run out, or starts a forced frame
// detection first when the last one has not covered the new columns. An
// ended, paused or opted-out scan loses its countdown.
void arm_auto_stop(ScanSlot& slot, RollSession& roll, std::chrono::steady_clock::time_point now,
                   const RepaintHandle& repaint);

// The prompt's answer this frame.
enum class AutoStopAnswer : uint8_t { none, keep_scanning, pause, stop_now };

// The whole seconds shown: remaining, rounded down, plus 1.
uint64_t countdown_seconds(std::chrono::steady_clock::duration remaining);

// The per-frame prompt for slot `index` while its countdown runs: the
// window, then the answer (a countdown that ran out answers "Stop now").
void run_auto_stop_prompt(const ScanRunParts& parts, size_t index, std::chrono::steady_clock::time_point now);

// While slot `index`'s countdown runs, its roll's record holds where the
// scan will end when the countdown runs out, so that a kill before then
// still ends the recovered roll there; once the countdown is gone, for
// whatever reason, the record no longer holds it.
void hold_end_of_film_cut(const ScanRunParts& parts, size_t index);

// What an answer does to the scan (the prompt's second half, for tests
// and for the prompt itself): "Stop now" trims the roll after its last
// frame and ends the scan through `parts.end_scan`.
void apply_auto_stop_answer(const ScanRunParts& parts, size_t index, AutoStopAnswer answer,
                            std::chrono::steady_clock::time_point now);

}  // namespace ostrel::gui
