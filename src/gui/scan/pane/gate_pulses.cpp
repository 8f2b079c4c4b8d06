/*
 * Picks the LED pulses for reading the gate from the film choice. A saved film brings its own
 * pulses, Auto takes the scanner's last auto exposure or else twice the flat field's pulses, and
 * slide film scales the flat field's pulses by a ratio measured on its blue plane. That ratio
 * needs a decoded file, so it is kept per scanner in a cache shared under a mutex. A choice that
 * lacks the data it needs ends in no pulses.
 */
#include "gui/scan/pane/gate_pulses.h"

#include "base/file_io.h"
#include "base/log.h"
#include "pipeline/control/calibration_copy.h"
#include "pipeline/control/flat_field_tiff.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

namespace ostrel::gui {
namespace {

constexpr float slide_gain = 1.0357032f;
constexpr float empty_gate_level = 0.7589844f;
constexpr uint32_t gate_pulse_min = 10;
constexpr uint32_t gate_pulse_max = 62'500;
constexpr const char* calibration_target = "ostrel::pipeline::calibration";

struct RatioEntry {
  scanners::ScannerUuid scanner;
  std::filesystem::path path;
  std::filesystem::file_time_type mtime;
  uintmax_t size = 0;
  // Failures are kept too, so an unusable file is not decoded and logged again until its path,
  // time or size changes.
  Result<float> ratio = 0.0f;
};

std::mutex ratio_mutex;
std::vector<RatioEntry> ratio_cache;  // one entry per scanner
std::atomic<uint64_t> ratio_reads{0};

Result<float> read_ratio(const std::filesystem::path& path) {
  // Counted before the read, so failed attempts are included.
  ++ratio_reads;
  auto bytes = read_regular_file(path, pipeline::flat_field_file_max_bytes);
  if (!bytes.ok()) return fail(bytes.error());
  auto image = pipeline::read_flat_field_tiff(*bytes);
  if (!image.ok()) return fail(image.error());
  return blue_plane_ratio(image->blue);
}

// A float's bits turned into a key that sorts as the floats do.
uint32_t order_key(float f) {
  uint32_t b = 0;
  std::memcpy(&b, &f, sizeof b);
  // Negative floats have bits that grow with magnitude, so inverting them reverses their order and
  // clears the top bit; the others get the top bit set and sort above. For example, -1.0 becomes
  // 0x407FFFFF and 1.0 becomes 0xBF800000.
  return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

template <class F>
void for_each_value(const cv::Mat& m, F&& f) {
  for (int y = 0; y < m.rows; ++y) {
    const float* row = m.ptr<float>(y);
    for (int x = 0; x < m.cols; ++x) f(row[x]);
  }
}

// The value at index ⌊n / 2⌋ of the plane's n values sorted ascending.
// Two passes instead of a sort of a copy: a histogram of the keys' upper
// 16 bits finds the bucket that holds that index, and only the bucket's
// values are ordered.
float middle_value(const cv::Mat& plane) {
  // Needs a plane with at least one value, or the bucket search below would run off the histogram.
  // With an even count this is the upper of the two middle values: index 2 of 4.
  const size_t k = plane.total() / 2;
  std::vector<size_t> histogram(size_t{1} << 16, 0);
  for_each_value(plane, [&](float v) { ++histogram[order_key(v) >> 16]; });
  size_t bucket = 0, before = 0;
  while (before + histogram[bucket] <= k) before += histogram[bucket++];
  std::vector<float> in_bucket;
  in_bucket.reserve(histogram[bucket]);
  for_each_value(plane, [&](float v) {
    if ((order_key(v) >> 16) == bucket) in_bucket.push_back(v);
  });
  // `before` counts the values in lower buckets, so the rest of k is the index inside this one.
  // With buckets of 3, 4 and 3 values, k is 5, the second bucket is chosen and its index is 2.
  const auto nth = in_bucket.begin() + static_cast<ptrdiff_t>(k - before);
  std::nth_element(in_bucket.begin(), nth, in_bucket.end());
  return *nth;
}

}  // namespace

uint32_t slide_gate_pulse(uint32_t p, float ratio) {
  // A smaller ratio gives a longer pulse: 100 µs becomes 136 at ratio 1.0 and 273 at 0.5.
  const float v = static_cast<float>(p) * slide_gain / (ratio * empty_gate_level);
  const float rounded = std::round(v);
  uint32_t pulse = 0;
  // Written as a negation so that NaN lands here too and ends at the lower clamp. The large values
  // are caught before the cast because converting a float outside the target's range is undefined.
  if (!(rounded > 0.0f)) {
    pulse = 0;
  } else if (rounded >= 4294967295.0f) {
    pulse = std::numeric_limits<uint32_t>::max();
  } else {
    pulse = static_cast<uint32_t>(rounded);
  }
  return std::clamp(pulse, gate_pulse_min, gate_pulse_max);
}

Result<float> blue_plane_ratio(const cv::Mat& blue) {
  const auto n = static_cast<size_t>(blue.total());
  const int w = blue.cols;
  const int h = blue.rows;
  // Must come before the loops and middle_value, which read the elements as floats and need at
  // least one.
  if (n == 0 || blue.type() != CV_32FC1) return fail("the blue LED's field is dark over half the frame");
  const int band = std::min(64, h);
  // Centres the band: with 100 rows it covers rows 18 to 81.
  const int first = (h - band) / 2;
  double sum = 0.0;
  for (int y = first; y < first + band; ++y) {
    const float* row = blue.ptr<float>(y);
    for (int x = 0; x < w; ++x) sum += row[x];
  }
  const double mean = sum / (static_cast<double>(band) * w);
  const double median = middle_value(blue);
  // The first test also keeps the division below away from zero and NaN. With a mean of 0.5, a
  // median of 0.04 fails and 0.4 gives a ratio of 0.8.
  if (!(mean > 0.0) || median < 0.1 * mean) return fail("the blue LED's field is dark over half the frame");
  return static_cast<float>(median / mean);
}

Result<float> blue_field_ratio(const scanners::ScannerUuid& uuid) {
  auto file = pipeline::cached_flat_field_file(uuid);
  if (!file) return fail("this scanner's calibration names no flat-field image that can be found");
  std::error_code ec;
  const auto mtime = std::filesystem::last_write_time(*file, ec);
  // The size is asked for only if the time was read, so the first error stays in `ec` for the
  // message.
  const uintmax_t size = ec ? 0 : std::filesystem::file_size(*file, ec);
  if (ec) return fail(fmt::format("{} cannot be read: {}", file->string(), ec.message()));
  {
    std::lock_guard lock(ratio_mutex);
    for (const RatioEntry& e : ratio_cache) {
      if (e.scanner == uuid && e.path == *file && e.mtime == mtime && e.size == size) return e.ratio;
    }
  }
  // Read without holding the lock, so a slow decode does not block other callers. Two threads may
  // then read the same file, and the erase before the push still leaves one entry per scanner.
  Result<float> ratio = read_ratio(*file);
  if (!ratio.ok()) {
    OSTREL_WARN(calibration_target, "calibration: {} cannot be used: {}", log::escape_outside_text(file->string()),
                ratio.error().message);
  }
  std::lock_guard lock(ratio_mutex);
  std::erase_if(ratio_cache, [&](const RatioEntry& e) { return e.scanner == uuid; });
  ratio_cache.push_back({uuid, *file, mtime, size, ratio});
  return ratio;
}

uint64_t blue_field_ratio_reads() { return ratio_reads.load(); }

std::optional<LedPulses> gate_pulses_for_choice(const ScanPaneState& pane, const FilmDb& films,
                                                const ScannerTasksState& tasks,
                                                const std::optional<scanners::ScannerUuid>& uuid,
                                                const Calibration* cached) {
  const FilmChoice& choice = pane.film_choice;
  if (auto index = choice.film_index()) {
    if (*index >= films.entries.size()) return std::nullopt;
    const LedPulses& p = films.entries[*index].pulse_us;
    if (p[0] != 0 && p[1] != 0 && p[2] != 0) return p;
    return std::nullopt;
  }
  // A saved film was answered above from its own pulses, so only the other choices need a scanner.
  if (!uuid) return std::nullopt;
  // True only with a non-null `cached`, which makes the dereferences below valid.
  const bool flat_field = cached != nullptr && cached->uniformity;
  if (choice.is_auto()) {
    for (const auto& [scanner, pulses] : tasks.last_auto_exposure) {
      if (scanner == *uuid) return pulses;
    }
    if (!flat_field) return std::nullopt;
    const LedPulses& f = cached->uniformity->pulse_us;
    return LedPulses{f[0] * 2, f[1] * 2, f[2] * 2, 0};
  }
  if (choice.is_slide() && flat_field) {
    auto ratio = blue_field_ratio(*uuid);
    if (!ratio.ok()) return std::nullopt;
    const LedPulses& f = cached->uniformity->pulse_us;
    return LedPulses{slide_gate_pulse(f[0], *ratio), slide_gate_pulse(f[1], *ratio), slide_gate_pulse(f[2], *ratio), 0};
  }
  return std::nullopt;
}

}  // namespace ostrel::gui
