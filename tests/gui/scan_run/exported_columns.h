// How an exported frame's columns stand against the scan's along the roll:
// the exported picture's mean brightness per column (whichever way it was
// turned) set against the scan file's over the frame's span, a little of
// the neighbours' on each side beside it, so that a picture that takes in
// a neighbour's columns, or fill past the film's end, is told from one of
// the frame's own columns.
#pragma once

#include "gui/export/export_start.h"
#include "headless_ui.h"
#include "pipeline/roll/frame_detection.h"
#include "pipeline/scan_file/scan_file.h"
#include "pipeline/scan_file/scan_readers.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::gui::testing {

struct ColumnMatch {
  size_t exported = 0;   // the exported picture's columns along the roll
  size_t scanned = 0;    // the scan's columns over the span, at the export's scale
  long offset = 0;       // where the exported columns match the scan's best, from the span's start
  double r = 0.0;        // how well they match there (1: exactly, in brightness order)
  double darkest = 0.0;  // the darkest column mean of the scan over the span, 0..1: 0 for unlit columns
};

// The Pearson correlation of a and b[from, from + a.size()).
inline double correlation(const std::vector<double>& a, const std::vector<double>& b, size_t from) {
  const size_t n = a.size();
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[from + i];
  }
  ma /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double da = a[i] - ma, db = b[from + i] - mb;
    sab += da * db;
    saa += da * da;
    sbb += db * db;
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// Each value's place in the sorted order of `values`, from 0; equal values
// share the mean of their places.
inline std::vector<double> ranks(const std::vector<double>& values) {
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  std::vector<double> rank(values.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && values[order[j + 1]] == values[order[i]]) ++j;
    for (size_t k = i; k <= j; ++k) rank[order[k]] = static_cast<double>(i + j) / 2.0;
    i = j + 1;
  }
  return rank;
}

// The mean of each column (`along_columns`) or row of a picture of any
// depth, over its colour channels.
inline std::vector<double> picture_profile(const cv::Mat& picture, bool along_columns) {
  const int channels = picture.channels();
  cv::Mat samples;
  picture.convertTo(samples, CV_MAKETYPE(CV_64F, channels));
  cv::Mat reduced;
  cv::reduce(samples, reduced, along_columns ? 0 : 1, cv::REDUCE_AVG);
  const int colours = std::min(channels, 3);
  std::vector<double> profile(reduced.total(), 0.0);
  const auto* at = reduced.ptr<double>();
  for (size_t i = 0; i < profile.size(); ++i) {
    for (int c = 0; c < colours; ++c) profile[i] += at[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    profile[i] /= colours;
  }
  return profile;
}

// The scan's mean brightness (0..1) per column of `level` over the level-0
// columns [x0, x1).
inline std::optional<std::vector<double>> scan_profile(const pipeline::ScanFile& scan, uint32_t level, uint32_t x0,
                                                       uint32_t x1) {
  const uint32_t from = x0 >> level, to = x1 >> level;
  const uint32_t height = scan.layout->levels[level].height;
  if (to <= from || height == 0) return std::nullopt;
  auto rect = pipeline::read_scan_rect_rgb16(scan, level, from, 0, to - from, height);
  if (!rect.ok()) return std::nullopt;
  std::vector<double> profile(to - from, 0.0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < to - from; ++x)
      for (uint32_t c = 0; c < 3; ++c) profile[x] += (*rect)[(size_t{y} * (to - from) + x) * 3 + c];
  for (double& v : profile) v /= 3.0 * height * 65535.0;
  return profile;
}

// The exported picture of the frame whose span is [x0, x1) set against the
// scan at `level` (the export's scale): its columns along the roll are
// tried in both directions and both axes, and matched at every offset
// within `margin` level-0 columns of the span's start (the scan read that
// far past both ends, within the roll's `written` columns). Both are
// matched by the order of their columns' brightness, not by the brightness
// itself: the export's tone curve bends the scan's values and may clip
// them (a slide's clear leader prints as pure white), and on a picture of
// little contrast a few clipped columns outweigh all the others in a
// linear measure, pulling its best match off the picture's own columns.
inline ColumnMatch match_exported_columns(const cv::Mat& exported, const pipeline::ScanFile& scan, uint32_t level,
                                          uint32_t x0, uint32_t x1, uint32_t written, uint32_t margin) {
  ColumnMatch m;
  const uint32_t wide0 = x0 > margin ? x0 - margin : 0;
  const uint32_t wide1 = std::min(x1 + margin, written);
  const auto wide = scan_profile(scan, level, wide0, wide1);
  const auto own = scan_profile(scan, level, x0, x1);
  if (!wide || !own || exported.empty()) return m;
  m.scanned = own->size();
  m.darkest = *std::min_element(own->begin(), own->end());
  const long start = static_cast<long>((x0 >> level) - (wide0 >> level));
  const std::vector<double> wide_order = ranks(*wide);
  double best = -std::numeric_limits<double>::infinity();
  for (const bool along_columns : {true, false}) {
    std::vector<double> profile = ranks(picture_profile(exported, along_columns));
    for (const bool reversed : {false, true}) {
      if (reversed) std::reverse(profile.begin(), profile.end());
      if (profile.size() > wide_order.size()) continue;
      for (size_t from = 0; from + profile.size() <= wide_order.size(); ++from) {
        // A negative prints its dense parts light: the order may be turned over.
        const double r = std::fabs(correlation(profile, wide_order, from));
        if (r > best) {
          best = r;
          m.r = r;
          m.offset = static_cast<long>(from) - start;
          m.exported = profile.size();
        }
      }
    }
  }
  return m;
}

// The frame at `position` of the roll exported alone in `format` at
// `resolution` into `folder`, read back; empty (with the failure added)
// when the export failed.
inline cv::Mat export_frame_picture(HeadlessUi& ui, RollSession& roll, size_t position,
                                    const std::filesystem::path& folder, library::ExportResolution resolution,
                                    library::ExportFormat format) {
  roll.out_dir = folder.string();
  roll.format = format;
  roll.resolution = resolution;
  roll.last_export_count.reset();
  roll.export_error.reset();
  start_export(roll, {position}, ui.state().repaint, false);
  if (!ui.frames_until([&] { return roll.last_export_count.has_value() || roll.export_error.has_value(); }) ||
      roll.export_error || roll.last_export_count != 1u || !roll.last_export_folder) {
    ADD_FAILURE() << "the export of frame " << position << " failed: " << roll.export_error.value_or("no end");
    return {};
  }
  const std::string extension = "." + std::string(library::export_extension(format));
  for (const auto& entry : std::filesystem::directory_iterator(*roll.last_export_folder))
    if (entry.path().extension() == extension) return cv::imread(entry.path().native(), cv::IMREAD_UNCHANGED);
  ADD_FAILURE() << "no picture in " << *roll.last_export_folder;
  return {};
}

// The same as a PNG, at half resolution unless told.
inline cv::Mat export_frame_png(HeadlessUi& ui, RollSession& roll, size_t position, const std::filesystem::path& folder,
                                library::ExportResolution resolution = library::ExportResolution::half) {
  return export_frame_picture(ui, roll, position, folder, resolution, library::ExportFormat::png);
}

// How an exported frame's first and last columns along the roll stand
// against the two columns inside each: row by row over the picture's rows
// [top, top + rows) at full resolution (scaled to the picture's), each
// edge column's brightness over its two neighbours' less 1, the median
// over the rows (0.1: a line 10 % lighter down that edge; -1: black
// beside a picture). A column of the gap, leader or trailer beside the
// frame (a slide's clear film prints white, a gap of negative base black)
// is far lighter or darker than the picture; one of the frame's own, a
// little sharpened against what lay beside it, stays close. Whichever way
// the picture was turned: its side along the roll is the longer.
struct EdgeColumns {
  double first = 0.0, last = 0.0;
  int white_first = 0, white_last = 0;  // of the first and last four columns, those white in every row
};
inline EdgeColumns exported_edge_columns(const cv::Mat& picture, int top, int rows) {
  EdgeColumns e;
  if (picture.empty()) return e;
  cv::Mat grey;
  {
    cv::Mat samples;
    picture.convertTo(samples, CV_MAKETYPE(CV_64F, picture.channels()));
    std::vector<cv::Mat> planes;
    cv::split(samples, planes);
    grey = cv::Mat::zeros(samples.size(), CV_64F);
    const int colours = std::min(picture.channels(), 3);
    for (int c = 0; c < colours; ++c) grey += planes[static_cast<size_t>(c)] / colours;
  }
  // Along the roll is along the picture's rows when it is wider than high.
  if (grey.cols < grey.rows) grey = grey.t();
  const double full = picture.depth() == CV_16U ? 65535.0 : 255.0;
  const double scale = static_cast<double>(grey.rows) / 3840.0;
  const int y0 = std::clamp(static_cast<int>(std::lround(top * scale)), 0, grey.rows);
  const int y1 = std::clamp(static_cast<int>(std::lround((top + rows) * scale)), y0, grey.rows);
  const auto line = [&](int edge, int step) {
    std::vector<double> ratios;
    for (int y = y0; y < y1; ++y) {
      const double inside = (grey.at<double>(y, edge + step) + grey.at<double>(y, edge + 2 * step)) / 2.0;
      if (inside > 0.0) ratios.push_back(grey.at<double>(y, edge) / inside - 1.0);
      else ratios.push_back(grey.at<double>(y, edge) > 0.0 ? 1.0 : 0.0);
    }
    if (ratios.empty()) return 0.0;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<long>(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
  };
  const auto white = [&](int x) {
    for (int y = y0; y < y1; ++y)
      if (grey.at<double>(y, x) < 0.99 * full) return false;
    return y1 > y0;
  };
  if (grey.cols < 8) return e;
  e.first = line(0, 1);
  e.last = line(grey.cols - 1, -1);
  for (int k = 0; k < 4; ++k) {
    e.white_first += white(k) ? 1 : 0;
    e.white_last += white(grey.cols - 1 - k) ? 1 : 0;
  }
  return e;
}

// The scan column after the last one of the roll's last strip that light
// reached: where the scan's film ends, read from the scan file alone.
inline uint32_t lit_end_in_scan(const pipeline::ScanFile& scan, uint32_t frontier) {
  if (frontier == 0) return 0;
  const uint32_t last = (frontier - 1) / pipeline::TILE_SIZE;
  auto profile = pipeline::read_column_profile(scan.fd->get(), *scan.layout, last + 1, 0);
  if (!profile.ok()) return 0;
  size_t end = std::min<size_t>(profile->size(), frontier);
  while (end > 0 && !((*profile)[end - 1] > 0.0f)) --end;
  return static_cast<uint32_t>(end);
}

// The half-resolution export of the frame whose span is the level-0
// columns [x0, x1) holds those columns of the scan and no others: no column
// of a neighbour, none past the film's end; `written` is the roll's length.
inline void expect_own_columns(const cv::Mat& exported, const pipeline::ScanFile& scan, uint32_t x0, uint32_t x1,
                               uint32_t written, float frame_length) {
  ASSERT_FALSE(exported.empty()) << "no picture";
  // Whichever way it was turned.
  const double own_columns = static_cast<double>(x1 - x0) / 2.0;
  const double rows = static_cast<double>(scan.layout->height()) / 2.0;
  EXPECT_NEAR(std::min(exported.cols, exported.rows), std::min(own_columns, rows), 1.0)
      << "the exported file holds other columns than the frame's own";
  EXPECT_NEAR(std::max(exported.cols, exported.rows), std::max(own_columns, rows), 1.0)
      << "the exported file holds other columns than the frame's own";
  const ColumnMatch match =
      match_exported_columns(exported, scan, 1, x0, x1, written, static_cast<uint32_t>(frame_length / 4.0f));
  // Unlit as detection has it: less light than the densest film passes (a
  // slide's unexposed gap still reads some 0.0007).
  EXPECT_GT(match.darkest, pipeline::NO_LIGHT) << "the frame's span takes in columns the scan left unlit";
  EXPECT_NEAR(static_cast<double>(match.exported), static_cast<double>(match.scanned), 1.0)
      << "the exported file's columns along the roll are not the span's";
  EXPECT_LE(std::labs(match.offset), 2) << "the exported columns are the scan's " << match.offset
                                        << " columns off the frame's span: part of a neighbour";
  EXPECT_GT(match.r, 0.8) << "the exported columns are not the scan's";
}

}  // namespace ostrel::gui::testing
