/*
 * Turns durations, memory samples and selection totals into the short texts the window shows, and
 * fits text to a given width or precision. Nothing here keeps state between calls, so the
 * functions can be called in any order. The memory line is put together from parts, and an absent
 * one is left out along with its separator.
 */
#include "gui/widgets/format.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace ostrel::gui {

std::string cut_to_width(std::string_view text, float width, const std::function<float(std::string_view)>& measure) {
  if (measure(text) <= width) return std::string(text);
  constexpr std::string_view ellipsis = "\u2026";
  // The starts that end between two characters, shortest first; the
  // longest that fits with "…" is searched for by halves.
  std::vector<size_t> ends{0};
  for (size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ends.push_back(i);
  size_t low = 0, high = ends.size();  // ends[low] fits; ends[high] (if any) does not
  // ends[0] is 0 and is never measured: the "…" alone is the fallback even where it is wider than
  // `width`. Halving relies on a longer start never measuring narrower than a shorter one.
  while (high - low > 1) {
    const size_t mid = low + (high - low) / 2;
    if (measure(fmt::format("{}{}", text.substr(0, ends[mid]), ellipsis)) <= width) low = mid;
    else high = mid;
  }
  return fmt::format("{}{}", text.substr(0, ends[low]), ellipsis);
}

std::string join_present(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

float shown_at_precision(float value, int decimals) {
  // Judged by the digits themselves, so that it agrees with the text's own
  // rounding at the boundary.
  const std::string digits = fmt::format("{:.{}f}", std::fabs(value), std::max(decimals, 0));
  // With one decimal, -0.04 gives the digits "0.0" and returns +0, while -0.06 gives "0.1" and
  // returns unrounded.
  return digits.find_first_not_of("0.") == std::string::npos ? 0.0f : value;
}

namespace {

constexpr uint64_t gib = 1ull << 30;
constexpr uint64_t mib = 1ull << 20;

// Memory-line sizes: whole MB below 1 GiB, GB with one decimal from there.
std::string binary_size(uint64_t bytes) {
  if (bytes < gib) return fmt::format("{} MB", bytes / mib);
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(gib));
}

}  // namespace

std::string format_duration_secs(double x) {
  uint64_t s = 0;
  if (x > 0) {  // NaN and negatives stay 0
    const double r = std::round(x);
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values, infinity
    // included, are capped first.
    s = r >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(r);
  }
  if (s <= 89) return fmt::format("{} s", s);
  // Minutes round up here but down beside hours: 90 s gives 149 / 60 = 2 min, 3599 s gives 60 min,
  // and 3719 s gives 1 h 1 min.
  if (s <= 3599) return fmt::format("{} min", (s + 59) / 60);
  return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

std::string memory_status_text(const std::optional<MemorySample>& sample, bool show_queue, uint64_t waiting) {
  if (!sample) return "Memory: not tracked on this computer";
  std::string line =
      fmt::format("Memory: {} free of {}", binary_size(sample->host.available), binary_size(sample->host.total));
  if (sample->host.pressure) line += fmt::format(" · pressure {}", memory_pressure_name(*sample->host.pressure));
  if (sample->own) line += fmt::format(" · Ostrel {}", binary_size(*sample->own));
  if (sample->workers) line += fmt::format(" · dust detection {}", binary_size(*sample->workers));
  if (show_queue && waiting > 0) line += fmt::format(" · {} frame(s) waiting", waiting);
  return line;
}

bool nearest_span(std::span<const ViewSpan> spans, uint32_t column) {
  const ViewSpan* best = nullptr;
  uint32_t best_distance = 0;
  for (const ViewSpan& s : spans) {
    // Each subtraction runs only where it cannot wrap below zero; a column inside the span has
    // distance 0. For spans 0-9 and 19-28, column 14 is 5 from both, and the strict comparison
    // below keeps the first.
    const uint32_t d = column < s.first ? s.first - column : column > s.last ? column - s.last : 0;
    if (best == nullptr || d < best_distance) {
      best = &s;
      best_distance = d;
    }
  }
  return best == nullptr || best->look == SpanLook::plain;
}

std::string transfer_selection_label(std::optional<uint64_t> total_bytes) {
  if (!total_bytes) return "Nothing chosen";
  return fmt::format("{} chosen", format_byte_size(*total_bytes));
}

// The 0 stands for the calling process, and 10 is an absolute nice value, not a step, so calling
// twice lowers it no further.
void lower_worker_priority() { ::setpriority(PRIO_PROCESS, 0, 10); }

}  // namespace ostrel::gui
