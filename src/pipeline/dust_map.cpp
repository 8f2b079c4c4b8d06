/*
 * Turns a scan's infrared channel, fed in strips, into a half-resolution map of shadow strength
 * from 0 to 255. update_dust_map estimates the film's own infrared level around each pixel,
 * divides the smoothed reading by it and scales the missing share into a cell; blocks of 2 x 2
 * cells then become one byte in the heatmap file. A strip's last columns wait in state.tail until
 * their right-hand surroundings arrive, so the next image has to begin with that tail. Histograms
 * gathered on the way give base_level_of and noise_of their medians.
 */
#include "pipeline/dust_map.h"

#include "pipeline/float_image.h"
#include "pipeline/scan_file.h"
#include "records/binary_records.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace ostrel::pipeline {

DustMapSettings default_dust_map_settings() { return DustMapSettings{0.1f, 24.0f, 2.0f, 0.02f}; }

DustMapState new_dust_map_state(const DustMapSettings& settings) {
  DustMapState state;
  state.settings = settings;
  // Four sigmas of the base blur, so that a column is mapped with its surroundings present.
  // Rounded up to even because cells are written in pairs of columns: a base_sigma of 24 gives 96,
  // and 24.1 gives 97, then 98.
  const auto m = static_cast<uint64_t>(std::max(0.0f, std::ceil(4.0f * settings.base_sigma)));
  state.margin = m + (m & 1);
  return state;
}

Result<ReadSplit> split_read_mask(const cv::Mat& infrared) {
  return opencv_result([&] {
    ReadSplit out;
    cv::Mat is_read = infrared > 0.0f;  // 255 where read; NaN compares false
    out.read = cv::Mat::zeros(infrared.size(), CV_32FC1);
    infrared.copyTo(out.read, is_read);
    // The mask is set only when something is unread; its absence lets full_resolution_map skip the
    // masked divisions.
    if (cv::countNonZero(is_read) != static_cast<int>(infrared.total())) {
      cv::Mat mask;
      is_read.convertTo(mask, CV_32F, 1.0 / 255.0);
      out.mask = mask;
    }
    return out;
  });
}

// Gives a / b where b is above the limit and f elsewhere. Dividing a blurred image by its equally
// blurred mask averages over the read pixels alone, and f fills the places with too little weight.
Result<cv::Mat> masked_quotient(const cv::Mat& a, const cv::Mat& b, const cv::Mat& f, float limit) {
  return opencv_result([&] {
    cv::Mat q;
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
      // A run spreads to the 8 columns either side and grows by 8 rows, which covers the soft
      // border of the band. A lone run of 5 becomes 13 across 17 columns; with no run nearby the
      // result stays 0.
      out[static_cast<size_t>(x)] = most == 0 ? 0 : std::min(most + 8, rows);
    }
    return out;
  };
  EdgeBands bands{widen(top), widen(bottom)};
  // Keeps the bands from overlapping: a column dark throughout, with both runs at 100 of 100 rows,
  // ends with top 100 and bottom 0.
  for (size_t x = 0; x < bands.top.size(); ++x) bands.bottom[x] = std::min(bands.bottom[x], rows - bands.top[x]);
  return bands;
}

namespace {

// The full-resolution map of the image: cells 0..255, and the columns that
// hold film. Step numbers follow the order of the computation.
struct FullMap {
  cv::Mat cells;  // CV_8UC1, R x C
  ReadSplit split;
  cv::Mat base;
};

Result<FullMap> full_resolution_map(const cv::Mat& image, const DustMapSettings& st) {
  FullMap out;
  out.split = OSTREL_TRY(split_read_mask(image));
  const cv::Mat& read = out.split.read;
  const std::optional<cv::Mat>& mask = out.split.mask;
  const int R = image.rows, C = image.cols;
  const cv::Size quarter(std::max(C / 4, 1), std::max(R / 4, 1));
  const double s = st.base_sigma / 4.0f;

  // The base: the film's own infrared level, at a quarter of the resolution.
  cv::Mat small, small_mask, level, base0;
  OSTREL_TRY(opencv_result([&] { cv::resize(read, small, quarter, 0, 0, cv::INTER_AREA); }));
  if (!mask) {
    base0 = OSTREL_TRY(blur_float_image(small, s));
    level = small;
  } else {
    OSTREL_TRY(opencv_result([&] { cv::resize(*mask, small_mask, quarter, 0, 0, cv::INTER_AREA); }));
    const cv::Mat zeros = cv::Mat::zeros(quarter, CV_32FC1);
    // The area average counts unread pixels as 0, and dividing by the averaged mask undoes that. A
    // 4 x 4 block with 12 pixels at 0.4 shrinks to 0.3 with mask 0.75, and the quotient is 0.4
    // again.
    level = OSTREL_TRY(masked_quotient(small, small_mask, zeros, 1e-4f));
    base0 = OSTREL_TRY(masked_quotient(OSTREL_TRY(blur_float_image(small, s)),
                                       OSTREL_TRY(blur_float_image(small_mask, s)), zeros, 1e-4f));
  }
  // Shadows (and unread pixels) do not count towards the refined base.
  cv::Mat weight = OSTREL_TRY(opencv_result([&] {
    cv::Mat w;
    // With a first base of 0.50, levels of 0.465 or less are left out. Counted in, a large shadow
    // would pull the base down and look weaker than it is.
    cv::Mat lit = level > base0 * 0.93;
    lit.convertTo(w, CV_32F, 1.0 / 255.0);
    if (mask) w = w.mul(small_mask);
    return w;
  }));
  const cv::Mat level_w = OSTREL_TRY(opencv_result([&] { return cv::Mat(level.mul(weight)); }));
  const cv::Mat base1 = OSTREL_TRY(masked_quotient(OSTREL_TRY(blur_float_image(level_w, s)),
                                                   OSTREL_TRY(blur_float_image(weight, s)), base0, 1e-4f));
  OSTREL_TRY(opencv_result([&] { cv::resize(base1, out.base, cv::Size(C, R), 0, 0, cv::INTER_LINEAR); }));
  const cv::Mat& base = out.base;

  // Transmission: the smoothed reading over the base.
  cv::Mat raw = read, smoothed = read;
  if (st.smooth_sigma > 0.0f) {
    raw = OSTREL_TRY(blur_float_image(read, st.smooth_sigma));
    smoothed = mask ? OSTREL_TRY(masked_quotient(raw, OSTREL_TRY(blur_float_image(*mask, st.smooth_sigma)), base, 0.25f))
                    : raw;
  }
  return opencv_result([&] {
    cv::Mat denominator = base + 1e-6;
    cv::Mat t, tr;
    cv::divide(smoothed, denominator, t);
    // Without this, an unread pixel would take a value smeared in from its neighbours; 1 makes its
    // cell 0.
    if (mask) t.setTo(1.0f, *mask <= 0.5);
    cv::divide(raw, denominator, tr);  // unread pixels stay dark here

    // With full_shadow 0.1 the gain is 2550: a transmission of 0.98 gives 51, 0.9 or less gives
    // 255, and 1 or more gives 0 by saturation.
    const double gain = 255.0 / st.full_shadow;
    t.convertTo(out.cells, CV_8U, -gain, gain);  // 0 at full transmission, 255 at 1 - full_shadow
    out.cells.setTo(0, base <= st.floor);          // no film base to measure against

    cv::Mat column_max;
    cv::reduce(read, column_max, 0, cv::REDUCE_MAX);
    std::vector<uint8_t> film(static_cast<size_t>(C));
    for (int x = 0; x < C; ++x) film[static_cast<size_t>(x)] = column_max.at<float>(0, x) > 0.0f;
    // The film's edges shade the infrared: the dark bands at the top and
    // bottom of each column are no dust.
    const EdgeBands bands = edge_band_runs(tr, film);
    for (int x = 0; x < C; ++x) {
      // A column without film is cleared from top to bottom, whatever band its neighbours' runs
      // have spread into it.
      const int top = film[static_cast<size_t>(x)] ? bands.top[static_cast<size_t>(x)] : R;
      const int bottom = film[static_cast<size_t>(x)] ? R - bands.bottom[static_cast<size_t>(x)] : R;
      for (int y = 0; y < R; ++y)
        if (y < top || y >= bottom) out.cells.at<uint8_t>(y, x) = 0;
    }
    return std::move(out);
  });
}

void sample_statistics(DustMapState& state, const FullMap& map, uint64_t first, uint64_t end) {
  if (state.base_histogram.empty()) {
    state.base_histogram.assign(1024, 0);
    state.noise_histogram.assign(4096, 0);
  }
  const cv::Mat& read = map.split.read;
  // Stops before the last image column because the loop also reads x + 1.
  const uint64_t last = std::min<uint64_t>(end, static_cast<uint64_t>(read.cols) - 1);
  for (int y = 0; y < read.rows; y += 8) {
    const float* v = read.ptr<float>(y);
    const float* b = map.base.ptr<float>(y);
    for (uint64_t x = first; x < last; x += 8) {
      if (!(b[x] > 0.0f && v[x] > 0.0f && v[x + 1] > 0.0f)) continue;
      // Values past the range land in the last bin. A base of 0.5 goes to bin 512, and a neighbour
      // difference of 0.005 on it is 0.01 of the base, bin 40.
      ++state.base_histogram[std::min<size_t>(static_cast<size_t>(b[x] * 1024.0f), 1023)];
      ++state.noise_histogram[std::min<size_t>(static_cast<size_t>(std::abs(v[x] - v[x + 1]) / b[x] * 4096.0f), 4095)];
    }
  }
}

// Reduces the columns [first, end) to one byte per 2 x 2 block, taking the maximum so that a speck
// one pixel wide survives. The bytes run down each map column in turn, so a new strip is simply
// appended after the columns already mapped.
Result<void> write_cells(IrHeatmapWriter& writer, const cv::Mat& cells, uint64_t first, uint64_t end) {
  const uint64_t pairs = (end - first) / 2, map_height = writer.height / 2;
  std::vector<uint8_t> out(pairs * map_height);
  for (uint64_t k = 0; k < pairs; ++k) {
    const int x = static_cast<int>(first + 2 * k);
    for (uint64_t y = 0; y < map_height; ++y) {
      const int r = static_cast<int>(2 * y);
      const uint8_t cell = std::max({cells.at<uint8_t>(r, x), cells.at<uint8_t>(r, x + 1), cells.at<uint8_t>(r + 1, x),
                                     cells.at<uint8_t>(r + 1, x + 1)});
      out[k * map_height + y] = cell;
      for (size_t t = 0; t < 3; ++t) writer.at_or_above[t] += cell >= writer.thresholds[t];
    }
  }
  writer.total_cells += out.size();
  OSTREL_TRY(pwrite_full(writer.fd, out.data(), out.size(),
                         records::HEATMAP_HEADER_BYTES + writer.columns_mapped / 2 * map_height));
  writer.columns_mapped += end - first;
  // Written after the cells, so the column counts in the file do not run ahead of the data if the
  // cell write fails.
  const auto header = records::encode_heatmap_header(
      {static_cast<uint32_t>(writer.columns_mapped / 2), static_cast<uint32_t>(map_height),
       static_cast<uint32_t>(writer.columns_mapped), static_cast<uint32_t>(writer.height)});
  return pwrite_full(writer.fd, header.data(), header.size(), 0);
}

}  // namespace

Result<void> update_dust_map(DustMapState& state, const cv::Mat& image, IrHeatmapWriter& writer, bool final) {
  const auto C = static_cast<uint64_t>(image.cols);
  // Columns [done, Z) are mapped now. With margin 96 and a first image of 1000 columns, Z is 904,
  // the tail keeps columns 808 to 999 and done becomes 96; the next image, starting with that
  // tail, resumes at its column 96, the old 904. An image too short to go past done maps nothing
  // and is kept.
  const uint64_t Z = final ? C : std::max<uint64_t>(state.done, C > state.margin ? C - state.margin : 0);
  if (Z > state.done) {
    if (image.type() != CV_32FC1) return fail_fmt("the infrared image must be CV_32FC1, got type {}", image.type());
    if (!(state.settings.full_shadow > 0.0f && state.settings.full_shadow <= 1.0f))
      return fail("full_shadow must be above 0 and at most 1");
    if (static_cast<uint64_t>(image.rows) < writer.height)
      return fail_fmt("infrared tile is {} rows, not {}", image.rows, writer.height);
    const FullMap map = OSTREL_TRY(full_resolution_map(image, state.settings));
    sample_statistics(state, map, state.done, Z);
    if ((Z - state.done) % 2 != 0 || writer.columns_mapped % 2 != 0)
      return fail("the dust map takes whole pairs of columns");
    OSTREL_TRY(write_cells(writer, map.cells, state.done, Z));
  }
  if (final) {
    state.tail = cv::Mat();
    state.done = 0;
    return {};
  }
  const uint64_t keep_from = Z > state.margin ? Z - state.margin : 0;
  OSTREL_TRY(opencv_result([&] {
    // The clone gives the tail its own pixels, where a bare column range would share the image's
    // memory.
    state.tail = image.colRange(static_cast<int>(keep_from), static_cast<int>(C)).clone();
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
    // For an even total this is the lower middle sample: of 4 samples, the second one decides.
    if (2 * running >= total) return j;
  }
  return std::nullopt;
}

}  // namespace

std::optional<float> base_level_of(const std::vector<uint32_t>& histogram) {
  const auto j = median_bin(histogram);
  if (!j) return std::nullopt;
  // The half takes the middle of the bin: bin 512 gives about 0.5005.
  return (static_cast<float>(*j) + 0.5f) / 1024.0f;
}

std::optional<float> noise_of(const std::vector<uint32_t>& histogram) {
  const auto j = median_bin(histogram);
  if (!j) return std::nullopt;
  // 0.954: the median of |a - b| for two samples of unit noise.
  return (static_cast<float>(*j) + 0.5f) / 4096.0f / 0.954f;
}

}  // namespace ostrel::pipeline
