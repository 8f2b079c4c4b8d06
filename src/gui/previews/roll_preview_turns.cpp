/*
 * Edits the picture's own pixels frame by frame: a span is copied out, oriented, shrunk if needed
 * and pasted back centred on black, while a frame that is skipped or fails to orient keeps its
 * pixels.
 */
#include "gui/previews/roll_preview_turns.h"

#include "base/orientation_code.h"
#include "library/exporter_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace ostrel::gui {

void turn_roll_preview_frames(RgbImage& picture, const SessionJson& session, uint64_t first_column, uint32_t level) {
  // Shifting a 64-bit column by 64 or more is undefined.
  if (picture.width == 0 || picture.height == 0 || level >= 64) return;
  cv::Mat strip(static_cast<int>(picture.height), static_cast<int>(picture.width), CV_8UC3, picture.pixels.data());
  const uint64_t strip_end = first_column + picture.width;
  for (const FrameSnap& f : session.frames) {
    const uint8_t code = orientation_code_of(f.rotation, f.flip_h, f.flip_v);
    if (code == 0) continue;
    const uint64_t start = uint64_t{f.x_start} >> level;
    const uint64_t end = uint64_t{f.x_end} >> level;
    // Keeps the subtraction below from wrapping, and drops a frame too narrow for the level:
    // columns 100 to 120 at level 7 both become 0.
    if (start < first_column || end > strip_end || end <= start) continue;
    const cv::Rect span(static_cast<int>(start - first_column), 0, static_cast<int>(end - start), strip.rows);
    // The clone keeps the source pixels apart from the strip, which is blackened before the result
    // is pasted.
    auto turned = library::orient_frame_image(strip(span).clone(), code);
    if (!turned.ok()) continue;
    const cv::Mat& t = turned.value();
    // Never enlarges: a 300 × 240 span turned to 240 × 300 scales by 0.8 to 192 × 240, leaving 54
    // black columns on either side.
    const double scale = std::min({1.0, double(span.width) / t.cols, double(span.height) / t.rows});
    const int w = std::max(1, static_cast<int>(t.cols * scale));
    const int h = std::max(1, static_cast<int>(t.rows * scale));
    cv::Mat fitted;
    if (w == t.cols && h == t.rows) fitted = t;
    else cv::resize(t, fitted, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::Mat box = strip(span);
    box.setTo(cv::Scalar(0, 0, 0));
    fitted.copyTo(box(cv::Rect((span.width - w) / 2, (span.height - h) / 2, w, h)));
  }
}

}  // namespace ostrel::gui
