// What the main window's first frame must show, checked on its pixels:
// features that neither a blank nor a garbled frame has. The layout is that
// of a 1500 × 1000 window: the frame view on the left, the side panel of
// 380 points on the right with its tab row at the top.
#pragma once

#include "gui/platform/window.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::gui {

struct PixelRect {
  int x0, y0, x1, y1;  // x1, y1 exclusive
  [[nodiscard]] bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The band of the side panel that holds the tab labels.
inline PixelRect tab_row() { return {1120, 0, 1500, 28}; }

struct FrameCheck {
  bool ok = false;
  std::string why;  // what did not match
};

namespace frame_check_detail {

struct Rgb {
  int r, g, b;
};
inline Rgb at(const RgbaImage& img, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * img.width + x) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]};
}
// Text is drawn near white on the dark fills.
inline bool is_text(Rgb c) { return c.r > 170 && c.g > 170 && c.b > 170; }
// The selected tab's highlight: ImGui's blue header colour over the fill.
inline bool is_highlight(Rgb c) { return c.b > c.r + 30 && c.b > 70 && c.b < 170; }

// The x ranges of columns holding text, joined across gaps below `gap`.
inline std::vector<std::pair<int, int>> text_groups(const RgbaImage& img, PixelRect r, int gap) {
  std::vector<std::pair<int, int>> groups;
  for (int x = r.x0; x < r.x1; ++x) {
    bool any = false;
    for (int y = r.y0; y < r.y1 && !any; ++y) any = is_text(at(img, x, y));
    if (!any) continue;
    if (!groups.empty() && x - groups.back().second <= gap) groups.back().second = x;
    else groups.push_back({x, x});
  }
  return groups;
}

inline int count(const RgbaImage& img, PixelRect r, bool (*pred)(Rgb)) {
  int n = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) n += pred(at(img, x, y)) ? 1 : 0;
  return n;
}

}  // namespace frame_check_detail

inline FrameCheck check_main_window_frame(const RgbaImage& img) {
  using namespace frame_check_detail;
  if (img.width != 1500 || img.height != 1000 || img.pixels.size() != 1500u * 1000u * 4u) {
    return {false, fmt::format("the frame is {} × {}", img.width, img.height)};
  }
  // The frame view without a roll holds the welcome block in its middle
  // band, centred in the part the side panel's reserve leaves clear (16 to
  // 990); above and below it, and the side panel below the Scan pane's rows
  // (scanner, film, aspect, options, Start Scanning, and with the emulated
  // scanner its film row), are the window's fill, RGB 27, 27, 27, and
  // nothing else.
  if (count(img, PixelRect{90, 280, 1000, 700}, is_text) < 2000) return {false, "no welcome in the frame view"};
  for (PixelRect r : {PixelRect{12, 12, 1108, 280}, PixelRect{12, 700, 1108, 988}, PixelRect{12, 280, 90, 700},
                      PixelRect{1000, 280, 1108, 700}, PixelRect{1130, 600, 1490, 988}}) {
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        const Rgb c = at(img, x, y);
        if (c.r != 27 || c.g != 27 || c.b != 27) {
          return {false, fmt::format("pixel ({}, {}) is ({}, {}, {}), not the fill", x, y, c.r, c.g, c.b)};
        }
      }
    }
  }
  // The tab row: three labels, the first on its highlight, nothing beyond them.
  const PixelRect row = tab_row();
  const auto labels = text_groups(img, row, 10);  // an icon and its word stay together
  std::string found;
  for (const auto& [a, b] : labels) found += fmt::format(" [{}, {}]", a, b);
  if (labels.size() != 3) return {false, "the tab row holds text at" + found};
  int hx0 = row.x1, hx1 = -1;
  for (int y = row.y0; y < row.y1; ++y) {
    for (int x = row.x0; x < row.x1; ++x) {
      if (is_highlight(at(img, x, y))) {
        hx0 = std::min(hx0, x);
        hx1 = std::max(hx1, x);
      }
    }
  }
  if (hx1 < 0) return {false, "no tab is highlighted"};
  if (hx0 > labels[0].first || hx1 < labels[0].second || hx1 >= labels[1].first) {
    return {false, fmt::format("the highlight [{}, {}] is not the first label's; labels at{}", hx0, hx1, found)};
  }
  // The heading of the chosen tab under the row.
  if (count(img, PixelRect{1122, 28, 1300, 56}, is_text) < 40) return {false, "no heading under the tabs"};
  // The Scan pane under the heading: its scanner section at least.
  if (count(img, PixelRect{1122, 56, 1490, 600}, is_text) < 100) return {false, "no Scan pane under the heading"};
  return {true, "labels at" + found};
}

}  // namespace ostrel::gui
