// Small shared helpers of the window: sizes and durations as text, the
// memory line of the scan screens, a roll's film base on the 16-bit scale,
// the span under the pointer in the frame view, the selection label of the
// Import / Export dialog, renaming library entries after a move, and the
// lowered priority of the detection worker. Pure functions unless stated.
#pragma once

#include "base/memory_sampler.h"
#include "library/byte_size.h"
#include "library/library_folders.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::gui {

// The parts that are not empty, in order, with `separator` between them:
// ("Kodak", "", "400") with " " gives "Kodak 400", never a doubled or
// dangling separator.
std::string join_present(std::initializer_list<std::string_view> parts, std::string_view separator);

// The value as it reads at `decimals` places: one that rounds to zero is
// +0, so that it never shows as "-0.0" (a neutral pick leaves such small
// values of either sign).
float shown_at_precision(float value, int decimals);

// `text` whole when `measure` (the width a text takes on screen) finds it
// no wider than `width`; else its longest start, cut between two UTF-8
// characters, that fits with "…" after it (the "…" alone when nothing
// does). The search takes a few dozen measures, whatever the text's length.
std::string cut_to_width(std::string_view text, float width, const std::function<float(std::string_view)>& measure);

// Sizes in decimal units, as the library dialogs show them too.
using library::format_byte_size;

// "89 s", "2 min" (minutes rounded up from 90 s), "1 h 1 min". Negative
// values and NaN count as 0; halves round away from zero.
std::string format_duration_secs(double seconds);

// "Memory: 3.2 GB free of 15.5 GB · pressure warn · Ostrel 812 MB · dust
// detection 1.1 GB · 4 frame(s) waiting", or "Memory: not tracked on this
// computer" without a sample. Memory is written in binary units.
std::string memory_status_text(const std::optional<MemorySample>& sample, bool show_queue, uint64_t waiting);

// How the frame view draws a frame: in the Legacy look, or plainly.
enum class SpanLook : uint8_t { legacy, plain };

// The columns a frame covers in the frame view and how it is drawn.
struct ViewSpan {
  uint32_t first = 0;
  uint32_t last = 0;
  SpanLook look = SpanLook::legacy;
};

// Whether the span nearest to `column` is drawn plainly; the earlier span
// wins a tie, and an empty list gives true.
bool nearest_span(std::span<const ViewSpan> spans, uint32_t column);

// "{size} chosen", or "Nothing chosen" without a total.
std::string transfer_selection_label(std::optional<uint64_t> total_bytes);

// Renaming library entries after a move is the library's own.
using library::move_library_entries;

// Nice value 10 for the calling process. Only a system call, so that it may
// run in a child between fork and exec.
void lower_worker_priority();

}  // namespace ostrel::gui
