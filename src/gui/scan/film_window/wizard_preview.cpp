/*
 * Moves live frames from the pipeline's thread to the window. The frame callback rejects images it
 * cannot read, measures sharpness on the full-size frame when focus assist is on, and puts the
 * shrunken 8-bit copy into a slot guarded by a mutex. It asks for a repaint only after the slot is
 * filled, so the drawing that follows finds the picture there.
 */
#include "gui/scan/film_window/wizard_preview.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace ostrel::gui {

void LatestImage::put(PreviewFrame frame) {
  std::lock_guard lock(mutex_);
  frame_ = std::move(frame);
}

std::optional<PreviewFrame> LatestImage::take() {
  std::lock_guard lock(mutex_);
  std::optional<PreviewFrame> out = std::move(frame_);
  // Moving from an optional leaves it engaged with an emptied frame. Without the reset, the next
  // take would return that husk as if it were a new picture.
  frame_.reset();
  return out;
}

namespace {

bool float_colour(const cv::Mat& image) { return image.depth() == CV_32F && image.channels() >= 3; }

}  // namespace

float preview_luma(const cv::Mat& image, int row, int column) {
  const auto* p = image.ptr<float>(row) + static_cast<size_t>(column) * image.channels();
  return (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) * 255.0f;
}

std::optional<double> centre_sharpness(const cv::Mat& image) {
  // At least three rows and columns leave an inside for the Laplacian, so the count divided by
  // below is at least 1.
  if (!float_colour(image) || image.rows <= 2 || image.cols <= 2) return std::nullopt;
  const int n = std::min(image.rows, focus_window_px);
  const int m = std::min(image.cols, focus_window_px);
  // The square is centred by halving what is left over: 2000 rows give n = 512 and top = 744.
  const int top = (image.rows - n) / 2;
  const int left = (image.cols - m) / 2;
  // The luma of the window once, then the Laplacian over its inside.
  std::vector<float> y(static_cast<size_t>(n) * m);
  const int channels = image.channels();
  for (int r = 0; r < n; ++r) {
    const float* p = image.ptr<float>(top + r) + static_cast<size_t>(left) * channels;
    float* out = &y[static_cast<size_t>(r) * m];
    for (int c = 0; c < m; ++c, p += channels) out[c] = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) * 255.0f;
  }
  double sum = 0.0;
  double sum_sq = 0.0;
  for (int r = 1; r < n - 1; ++r) {
    const float* up = &y[static_cast<size_t>(r - 1) * m];
    const float* mid = &y[static_cast<size_t>(r) * m];
    const float* down = &y[static_cast<size_t>(r + 1) * m];
    // A row's sums stay exact enough in double; L itself is a float sum.
    double row_sum = 0.0;
    double row_sq = 0.0;
    for (int c = 1; c < m - 1; ++c) {
      const double l = 4.0f * mid[c] - up[c] - down[c] - mid[c - 1] - mid[c + 1];
      row_sum += l;
      row_sq += l * l;
    }
    sum += row_sum;
    sum_sq += row_sq;
  }
  const double count = static_cast<double>(n - 2) * (m - 2);
  const double mean = sum / count;
  // Variance as the mean of the squares less the square of the mean. Rounding can take a flat
  // picture's result just below zero, hence the floor.
  return std::max(0.0, sum_sq / count - mean * mean);
}

RgbaImage preview_image(const cv::Mat& image, int longest) {
  // A whole shrink factor keeps the area average on its fast path.
  const int longest_side = std::max(image.rows, image.cols);
  // Division rounded up: a side of 3000 for 1024 gives 4023 / 1024 = 3, so 1000 pixels. A side of
  // 1024 gives 1, and no resize.
  const int factor = std::max(1, (longest_side + longest - 1) / longest);
  cv::Mat small;
  if (factor > 1) {
    // Extra channels (infrared) are shrunk along and then left out.
    cv::resize(image, small, cv::Size(std::max(1, image.cols / factor), std::max(1, image.rows / factor)), 0, 0,
               cv::INTER_AREA);
  } else {
    // Shares the frame's pixels without copying them; they are only read below.
    small = image;
  }
  RgbaImage out{small.cols, small.rows, std::vector<uint8_t>(static_cast<size_t>(small.cols) * small.rows * 4)};
  const int channels = small.channels();
  for (int r = 0; r < small.rows; ++r) {
    const float* p = small.ptr<float>(r);
    uint8_t* o = &out.pixels[static_cast<size_t>(r) * small.cols * 4];
    for (int c = 0; c < small.cols; ++c, p += channels, o += 4) {
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(std::clamp(p[k], 0.0f, 1.0f) * 255.0f);
      o[3] = 255;
    }
  }
  return out;
}

void send_wizard_preview_frame(const cv::Mat& image, const WizardPreviewFeed& feed) {
  if (!image.isContinuous() || !float_colour(image)) return;
  std::optional<double> sharpness;
  if (feed.focus_assist->load()) sharpness = centre_sharpness(image);
  feed.images->put({preview_image(image), image.rows, sharpness});
  feed.repaint();
}

}  // namespace ostrel::gui
