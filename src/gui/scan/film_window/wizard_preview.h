// The film window's live picture. The live pipeline's thread hands every
// corrected frame to `send_wizard_preview_frame`, which measures focus on
// the frame's full-resolution centre while focus assist is on, shrinks the
// frame to what the window can show, turns it into 8 bits and leaves it in
// a one-slot mailbox: a newer frame replaces one the window has not taken,
// so full-size frames never pile up while the interface is busy.
#pragma once

#include "gui/platform/window.h"
#include "gui/services/repaint.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel::gui {

// A preview image, the height of the frame it was shrunk from, and, while
// focus assist is on, the focus measure of that same frame: the window shows
// the number beside the picture it was measured on, never a newer one.
struct PreviewFrame {
  RgbaImage image;
  int frame_rows = 0;
  std::optional<double> sharpness;
};

// The newest preview image, waiting for the window.
class LatestImage {
 public:
  void put(PreviewFrame frame);
  std::optional<PreviewFrame> take();

 private:
  std::mutex mutex_;  // guards frame_
  std::optional<PreviewFrame> frame_;
};

// What the frame callback shares with the window.
struct WizardPreviewFeed {
  std::shared_ptr<LatestImage> images = std::make_shared<LatestImage>();
  std::shared_ptr<std::atomic<bool>> focus_assist = std::make_shared<std::atomic<bool>>(false);
  RepaintHandle repaint;
};

// The longest side the window's preview is ever drawn at, in pixels: the
// window is 984 points high.
inline constexpr int preview_longest_side = 1024;
// The side of the centre square the focus measure reads.
inline constexpr int focus_window_px = 512;

// (0.299 R + 0.587 G + 0.114 B) × 255 of one pixel of a float RGB image.
float preview_luma(const cv::Mat& image, int row, int column);

// The spread of the Laplacian of the luma over the central 512 × 512 pixels
// (less their outermost ring); none for an image of fewer than 3 rows or
// columns, or one that is not a float image of three or more channels.
std::optional<double> centre_sharpness(const cv::Mat& image);

// The frame shrunk by the smallest whole factor that fits `longest`
// pixels on its longer side (never enlarged), each channel clamped to
// 0..1, times 255, truncated, as RGBA.
RgbaImage preview_image(const cv::Mat& image, int longest = preview_longest_side);

// The live pipeline's frame callback.
void send_wizard_preview_frame(const cv::Mat& image, const WizardPreviewFeed& feed);

}  // namespace ostrel::gui
