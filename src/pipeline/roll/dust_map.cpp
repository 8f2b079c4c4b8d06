/*
 * Builds a half-resolution dust map from infrared strips, reusing the buffers in state.scratch
 * between calls. update_dust_map picks the columns whose surroundings are complete,
 * full_resolution_map fills the scratch with their cells, sample_statistics reads the same scratch
 * for its histograms, and write_cells appends the reduced cells to the file; this order matters
 * because the later steps rely on what the map step left behind. Columns near the right end are
 * carried over in state.tail, and state.done tells how many columns at the front of the next image
 * are already mapped. The median functions at the end work on the gathered histograms.
 */
#include "pipeline/roll/dust_map.h"

#include "pipeline/capture/float_image.h"
#include "pipeline/scan_file/scan_file.h"
#include "records/binary_records.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ostrel::pipeline {

DustMapSettings default_dust_map_settings() { return DustMapSettings{0.1f, 24.0f, 2.0f, 0.02f}; }

DustMapState new_dust_map_state(const DustMapSettings& settings) {
  DustMapState state;
  state.settings = settings;
  // The reach of the base blur to either side, at least 0. An odd value is raised by one, since an
  // odd margin would leave an odd number of columns to map and write_cells takes pairs.
  const auto m = static_cast<uint64_t>(std::max(0.0f, std::ceil(4.0f * settings.base_sigma)));
  state.margin = m + (m & 1);
  return state;
}

// Fills both buffers for the whole image and returns true when at least one pixel is unread,
// meaning zero, negative or not a number. OpenCV's create keeps the existing memory when size and
// type are unchanged, so equal strips cost no allocation.
Result<bool> split_read_mask_into(const cv::Mat& infrared, cv::Mat& read, cv::Mat& mask) {
  if (infrared.type() != CV_32FC1)
    return fail_fmt("the infrared image must be CV_32FC1, got type {}", infrared.type());
  OSTREL_TRY(opencv_result([&] {
    read.create(infrared.size(), CV_32FC1);
    mask.create(infrared.size(), CV_32FC1);
  }));
  bool unread = false;
  for (int y = 0; y < infrared.rows; ++y) {
    const float* v = infrared.ptr<float>(y);
    float* r = read.ptr<float>(y);
    float* m = mask.ptr<float>(y);
    for (int x = 0; x < infrared.cols; ++x) {
      const bool is_read = v[x] > 0.0f;  // not a number is not a reading
      r[x] = is_read ? v[x] : 0.0f;
      m[x] = is_read ? 1.0f : 0.0f;
      unread |= !is_read;
    }
  }
  return unread;
}

Result<ReadSplit> split_read_mask(const cv::Mat& infrared) {
  ReadSplit out;
  cv::Mat mask;
  if (OSTREL_TRY(split_read_mask_into(infrared, out.read, mask))) out.mask = mask;
  return out;
}

Result<cv::Mat> masked_quotient(const cv::Mat& a, const cv::Mat& b, const cv::Mat& f, float limit) {
  return opencv_result([&] {
    cv::Mat q;
    // The 1e-6 keeps the division away from zero; quotients with b at or below the limit are
    // replaced by f on the next line.
    cv::divide(a, b + 1e-6, q);
    f.copyTo(q, b <= limit);
    return q;
  });
}

EdgeBands edge_band_runs(const cv::Mat& tr, const std::vector<uint8_t>& film) {
  const int rows = tr.rows, cols = tr.cols;
  std::vector<int> top(static_cast<size_t>(cols), 0), bottom(static_cast<size_t>(cols), 0);
  for (int x = 0; x < cols; ++x) {
    if (!film[static_cast<size_t>(x)]) continue;
    // A value of 0.9 or more, or not a number, ends a run.
    int t = 0;
    while (t < rows && tr.at<float>(t, x) < 0.9f) ++t;
    int b = 0;
    while (b < rows && tr.at<float>(rows - 1 - b, x) < 0.9f) ++b;
    top[static_cast<size_t>(x)] = t;
    bottom[static_cast<size_t>(x)] = b;
  }
  const auto widen = [&](const std::vector<int>& runs) {
    std::vector<int> out(runs.size(), 0);
    for (int x = 0; x < cols; ++x) {
      int most = 0;
      for (int k = std::max(0, x - 8); k <= std::min(cols - 1, x + 8); ++k) most = std::max(most, runs[static_cast<size_t>(k)]);
      // The extra 8 rows apply only where a run exists within 8 columns, so a clean edge loses
      // nothing. A run of 20 becomes 28, capped at the image height.
      out[static_cast<size_t>(x)] = most == 0 ? 0 : std::min(most + 8, rows);
    }
    return out;
  };
  EdgeBands bands{widen(top), widen(bottom)};
  // The top band wins where the two would meet, so together they never exceed the column's rows.
  for (size_t x = 0; x < bands.top.size(); ++x) bands.bottom[x] = std::min(bands.bottom[x], rows - bands.top[x]);
  return bands;
}

namespace {

// The full-resolution map of the columns [first, end) of the image into the
// scratch buffers: cells 0..255 in `cells`, with the read image in `read`
// and the base in `base` over the whole image. The buffers keep their memory
// from strip to strip.
Result<void> full_resolution_map(const cv::Mat& image, const DustMapSettings& st, DustMapScratch& sc, int first,
                                 int end) {
  const bool has_mask = OSTREL_TRY(split_read_mask_into(image, sc.read, sc.mask));
  const int R = image.rows, C = image.cols;
  const cv::Size quarter(std::max(C / 4, 1), std::max(R / 4, 1));
  // The blur runs on the quarter-size image, so its sigma shrinks too: 24 becomes 6.
  const double s = st.base_sigma / 4.0f;

  // The base: the film's own infrared level, at a quarter of the resolution.
  cv::Mat small, small_mask, level, base0;
  OSTREL_TRY(opencv_result([&] { cv::resize(sc.read, small, quarter, 0, 0, cv::INTER_AREA); }));
  if (!has_mask) {
    base0 = OSTREL_TRY(blur_float_image(small, s));
    level = small;
  } else {
    OSTREL_TRY(opencv_result([&] { cv::resize(sc.mask, small_mask, quarter, 0, 0, cv::INTER_AREA); }));
    const cv::Mat zeros = cv::Mat::zeros(quarter, CV_32FC1);
    level = OSTREL_TRY(masked_quotient(small, small_mask, zeros, 1e-4f));
    // Blurring values and mask alike and then dividing gives a mean over read pixels only. Where
    // hardly any are near, the base is 0 and the floor test later clears the cell, provided the
    // floor is not negative.
    base0 = OSTREL_TRY(masked_quotient(OSTREL_TRY(blur_float_image(small, s)),
                                       OSTREL_TRY(blur_float_image(small_mask, s)), zeros, 1e-4f));
  }
  // Shadows (and unread pixels) do not count towards the refined base.
  cv::Mat weight = OSTREL_TRY(opencv_result([&] {
    cv::Mat w;
    cv::Mat lit = level > base0 * 0.93;
    lit.convertTo(w, CV_32F, 1.0 / 255.0);
    // A block that was only partly read counts in proportion to its read share.
    if (has_mask) w = w.mul(small_mask);
    return w;
  }));
  const cv::Mat level_w = OSTREL_TRY(opencv_result([&] { return cv::Mat(level.mul(weight)); }));
  // Where shadows cover the whole neighbourhood no weight remains, and the first base is used
  // instead of a division by almost nothing.
  const cv::Mat base1 = OSTREL_TRY(masked_quotient(OSTREL_TRY(blur_float_image(level_w, s)),
                                                   OSTREL_TRY(blur_float_image(weight, s)), base0, 1e-4f));
  OSTREL_TRY(opencv_result([&] {
    cv::resize(base1, sc.base, cv::Size(C, R), 0, 0, cv::INTER_LINEAR);
    const cv::Size ksize(0, 0);
    if (st.smooth_sigma > 0.0f) {
      cv::GaussianBlur(sc.read, sc.raw, ksize, st.smooth_sigma, st.smooth_sigma, cv::BORDER_REFLECT);
      if (has_mask)
        cv::GaussianBlur(sc.mask, sc.mask_blur, ksize, st.smooth_sigma, st.smooth_sigma, cv::BORDER_REFLECT);
    } else {
      // A copy rather than a shared header, so that raw and read stay separate buffers.
      sc.read.copyTo(sc.raw);
    }
    // Neither buffer is cleared here. Transmission is valid only in [lo, hi) and finished cells
    // only in [first, end); the rest may hold values from an earlier strip.
    sc.raw_transmission.create(R, C, CV_32FC1);
    sc.cells.create(R, C, CV_8UC1);
  }));

  // One pass per pixel: the smoothed reading (with unread pixels left out of
  // the smoothing), the transmission over the base, and the cell.
  const bool smoothed_with_mask = has_mask && st.smooth_sigma > 0.0f;
  // With full_shadow 0.2 the gain is 1275, so a transmission of 0.92 gives cell 102 and 0.8 or
  // less saturates at 255.
  const auto gain = static_cast<float>(255.0 / st.full_shadow);
  // The edge bands of a mapped column look 8 columns either side.
  const int lo = std::max(first - 8, 0), hi = std::min(end + 8, C);
  std::vector<uint8_t> film(static_cast<size_t>(hi - lo), 0);
  for (int y = 0; y < R; ++y) {
    const float* read = sc.read.ptr<float>(y);
    const float* mask = sc.mask.ptr<float>(y);
    const float* base = sc.base.ptr<float>(y);
    const float* raw = sc.raw.ptr<float>(y);
    const float* mask_blur = smoothed_with_mask ? sc.mask_blur.ptr<float>(y) : nullptr;
    float* tr = sc.raw_transmission.ptr<float>(y);
    uint8_t* cell = sc.cells.ptr<uint8_t>(y);
    for (int x = lo; x < hi; ++x) {
      const float denominator = base[x] + 1e-6f;
      float smoothed = raw[x];
      // If at most a quarter of the blur's weight fell on read pixels, the base stands in for the
      // reading and the transmission comes out near 1, which shows no shadow.
      if (mask_blur) smoothed = mask_blur[x] <= 0.25f ? base[x] : raw[x] / (mask_blur[x] + 1e-6f);
      float t = smoothed / denominator;
      if (has_mask && mask[x] <= 0.5f) t = 1.0f;  // nothing read here: no shadow either
      tr[x] = raw[x] / denominator;              // unread pixels stay dark here
      // 0 at full transmission, 255 at 1 - full_shadow; no film base to
      // measure against at or below the floor.
      cell[x] = base[x] <= st.floor ? 0 : cv::saturate_cast<uint8_t>(t * -gain + gain);
      film[static_cast<size_t>(x - lo)] |= read[x] > 0.0f;
    }
  }
  // The film's edges shade the infrared: the dark bands at the top and
  // bottom of each column are no dust, and a column without film has none.
  const EdgeBands bands = edge_band_runs(sc.raw_transmission.colRange(lo, hi), film);
  for (int y = 0; y < R; ++y) {
    uint8_t* cell = sc.cells.ptr<uint8_t>(y);
    for (int x = first; x < end; ++x) {
      const size_t i = static_cast<size_t>(x - lo);
      if (!film[i] || y < bands.top[i] || y >= R - bands.bottom[i]) cell[x] = 0;
    }
  }
  return {};
}

// Samples every eighth row and column of the newly mapped range, using the base and reading left
// in the scratch. The histograms are sized on first use and keep adding up across strips.
void sample_statistics(DustMapState& state, uint64_t first, uint64_t end) {
  if (state.base_histogram.empty()) {
    state.base_histogram.assign(1024, 0);
    state.noise_histogram.assign(4096, 0);
  }
  const cv::Mat& read = state.scratch.read;
  // The noise sample compares a pixel with its right-hand neighbour, so the image's last column
  // cannot start a pair.
  const uint64_t last = std::min<uint64_t>(end, static_cast<uint64_t>(read.cols) - 1);
  for (int y = 0; y < read.rows; y += 8) {
    const float* v = read.ptr<float>(y);
    const float* b = state.scratch.base.ptr<float>(y);
    for (uint64_t x = first; x < last; x += 8) {
      if (!(b[x] > 0.0f && v[x] > 0.0f && v[x + 1] > 0.0f)) continue;
      ++state.base_histogram[std::min<size_t>(static_cast<size_t>(b[x] * 1024.0f), 1023)];
      // The difference is taken relative to the base, so bright and dark film are comparable:
      // 0.002 on a base of 0.4 is 0.005, bin 20.
      ++state.noise_histogram[std::min<size_t>(static_cast<size_t>(std::abs(v[x] - v[x + 1]) / b[x] * 4096.0f), 4095)];
    }
  }
}

Result<void> write_cells(IrHeatmapWriter& writer, const cv::Mat& cells, uint64_t first, uint64_t end) {
  const uint64_t pairs = (end - first) / 2, map_height = writer.height / 2;
  std::vector<uint8_t> out(pairs * map_height);
  std::array<uint64_t, 256> histogram{};
  // Reads two image rows at a time, while the output is laid out by map column: cell (k, y) goes
  // to k * map_height + y. An odd last row of the writer's height is left out.
  for (uint64_t y = 0; y < map_height; ++y) {
    const uint8_t* upper = cells.ptr<uint8_t>(static_cast<int>(2 * y)) + first;
    const uint8_t* lower = cells.ptr<uint8_t>(static_cast<int>(2 * y + 1)) + first;
    for (uint64_t k = 0; k < pairs; ++k) {
      const uint8_t cell = std::max({upper[2 * k], upper[2 * k + 1], lower[2 * k], lower[2 * k + 1]});
      out[k * map_height + y] = cell;
      ++histogram[cell];
    }
  }
  // Summing the bins from each threshold upward replaces three comparisons per cell; a threshold
  // of 0 counts them all.
  for (size_t t = 0; t < 3; ++t)
    for (size_t v = writer.thresholds[t]; v < histogram.size(); ++v) writer.at_or_above[t] += histogram[v];
  writer.total_cells += out.size();
  // The offset follows from the columns mapped so far: after 200 image columns with a map height
  // of 500, writing starts 50000 bytes past the header.
  OSTREL_TRY(pwrite_full(writer.fd, out.data(), out.size(),
                         records::HEATMAP_HEADER_BYTES + writer.columns_mapped / 2 * map_height));
  writer.columns_mapped += end - first;
  const auto header = records::encode_heatmap_header(
      {static_cast<uint32_t>(writer.columns_mapped / 2), static_cast<uint32_t>(map_height),
       static_cast<uint32_t>(writer.columns_mapped), static_cast<uint32_t>(writer.height)});
  return pwrite_full(writer.fd, header.data(), header.size(), 0);
}

}  // namespace

Result<void> update_dust_map(DustMapState& state, const cv::Mat& image, IrHeatmapWriter& writer, bool final) {
  const auto C = static_cast<uint64_t>(image.cols);
  // A final call maps everything left, as no more columns will come. Otherwise the last margin
  // columns wait for their right-hand surroundings, and the maximum keeps Z from falling behind
  // done when the image is short.
  const uint64_t Z = final ? C : std::max<uint64_t>(state.done, C > state.margin ? C - state.margin : 0);
  if (Z > state.done) {
    if (image.type() != CV_32FC1) return fail_fmt("the infrared image must be CV_32FC1, got type {}", image.type());
    if (!(state.settings.full_shadow > 0.0f && state.settings.full_shadow <= 1.0f))
      return fail("full_shadow must be above 0 and at most 1");
    if (static_cast<uint64_t>(image.rows) < writer.height)
      return fail_fmt("infrared tile is {} rows, not {}", image.rows, writer.height);
    OSTREL_TRY(full_resolution_map(image, state.settings, state.scratch, static_cast<int>(state.done),
                                   static_cast<int>(Z)));
    sample_statistics(state, state.done, Z);
    // Both counts must be even: the first because a block spans two columns, the second because
    // the file offset is columns_mapped / 2 map columns.
    if ((Z - state.done) % 2 != 0 || writer.columns_mapped % 2 != 0)
      return fail("the dust map takes whole pairs of columns");
    OSTREL_TRY(write_cells(writer, state.scratch.cells, state.done, Z));
  }
  // Tail and done start afresh after the last strip, while the histograms stay for the median
  // functions.
  if (final) {
    state.tail = cv::Mat();
    state.done = 0;
    return {};
  }
  // Keeps one margin of mapped columns as left-hand surroundings for the unmapped ones. With
  // margin 96 and Z 904 the tail starts at 808, and done becomes 96.
  const uint64_t keep_from = Z > state.margin ? Z - state.margin : 0;
  OSTREL_TRY(opencv_result([&] {
    // Into the same buffer each time; the image never is the tail here.
    image.colRange(static_cast<int>(keep_from), static_cast<int>(C)).copyTo(state.tail);
  }));
  state.done = Z - keep_from;
  return {};
}

namespace {

// The bin at which the running count reaches half the total.
std::optional<size_t> median_bin(const std::vector<uint32_t>& histogram) {
  uint64_t total = 0;
  for (uint32_t n : histogram) total += n;
  if (total == 0) return std::nullopt;
  uint64_t running = 0;
  for (size_t j = 0; j < histogram.size(); ++j) {
    running += histogram[j];
    // Doubling the count avoids rounding half of an odd total: of 5 samples, the third decides.
    if (2 * running >= total) return j;
  }
  return std::nullopt;
}

}  // namespace

std::optional<float> base_level_of(const std::vector<uint32_t>& histogram) {
  const auto j = median_bin(histogram);
  if (!j) return std::nullopt;
  // An empty histogram has given no value by now; otherwise the result is the middle of the
  // median's bin, so the error is at most half a bin unless the sample was clamped into the last
  // one.
  return (static_cast<float>(*j) + 0.5f) / 1024.0f;
}

std::optional<float> noise_of(const std::vector<uint32_t>& histogram) {
  const auto j = median_bin(histogram);
  if (!j) return std::nullopt;
  // 0.954: the median of |a - b| for two samples of unit noise.
  return (static_cast<float>(*j) + 0.5f) / 4096.0f / 0.954f;
}

}  // namespace ostrel::pipeline
