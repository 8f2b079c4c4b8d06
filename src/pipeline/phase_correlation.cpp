#include "pipeline/phase_correlation.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace ostrel::pipeline {

namespace {

// Everything one correlation needs, kept by each thread from call to call:
// the overlap measurement correlates images of the same few sizes again and
// again, so after the first call no buffer is allocated or faulted in.
struct CorrelationBuffers {
  cv::Size window_size;
  cv::Mat window;  // the Hanning window of window_size
  cv::Mat padded_a, padded_b, spectrum_a, spectrum_b, cross;
};

CorrelationBuffers& buffers() {
  thread_local CorrelationBuffers b;
  return b;
}

// OpenCV's two-dimensional DFT of a real image in its packed layout, done
// as OpenCV does it (a DFT of every row, then of every column; columns 0 and,
// for an even width, cols - 1 are real sequences, the others pairs of real
// and imaginary parts), with the rows and the columns spread over all cores.
// Forward: real src to packed dst. Inverse: packed src to real dst, the
// columns first, unscaled.
constexpr int ROW_GRAIN = 64;
constexpr int PAIRS_PER_TASK = 8;

void rows_dft(const cv::Mat& src, cv::Mat& dst, int flags) {
  tbb::parallel_for(tbb::blocked_range<int>(0, src.rows, ROW_GRAIN), [&](const tbb::blocked_range<int>& r) {
    cv::Mat out = dst.rowRange(r.begin(), r.end());
    cv::dft(src.rowRange(r.begin(), r.end()), out, flags | cv::DFT_ROWS);
  });
}

void columns_dft(cv::Mat& data, int flags) {
  const int rows = data.rows, cols = data.cols;
  const int real_columns = cols % 2 == 0 ? 2 : 1;
  const int pairs = (cols - real_columns) / 2;
  const int pair_tasks = (pairs + PAIRS_PER_TASK - 1) / PAIRS_PER_TASK;
  float* base = data.ptr<float>();
  const size_t step = data.step / sizeof(float);
  tbb::parallel_for(0, real_columns + pair_tasks, [&](int task) {
    thread_local cv::Mat line, out;
    if (task < real_columns) {
      const int c = task == 0 ? 0 : cols - 1;
      line.create(1, rows, CV_32FC1);
      float* l = line.ptr<float>();
      for (int y = 0; y < rows; ++y) l[y] = base[y * step + c];
      cv::dft(line, out, flags | cv::DFT_ROWS);
      const float* o = out.ptr<float>();
      for (int y = 0; y < rows; ++y) base[y * step + c] = o[y];
      return;
    }
    const int p0 = (task - real_columns) * PAIRS_PER_TASK, p1 = std::min(pairs, p0 + PAIRS_PER_TASK);
    const int n = p1 - p0;
    line.create(n, rows, CV_32FC2);
    // Line k holds pair p0 + k down the rows as interleaved complex values.
    float* lines = line.ptr<float>();
    const size_t line_step = line.step / sizeof(float);
    for (int y = 0; y < rows; ++y) {
      const float* in = base + y * step + 1 + 2 * p0;
      for (int k = 0; k < n; ++k) {
        lines[k * line_step + 2 * y] = in[2 * k];
        lines[k * line_step + 2 * y + 1] = in[2 * k + 1];
      }
    }
    cv::dft(line, line, flags | cv::DFT_ROWS);
    for (int y = 0; y < rows; ++y) {
      float* o = base + y * step + 1 + 2 * p0;
      for (int k = 0; k < n; ++k) {
        o[2 * k] = lines[k * line_step + 2 * y];
        o[2 * k + 1] = lines[k * line_step + 2 * y + 1];
      }
    }
  });
}

void parallel_dft(const cv::Mat& src, cv::Mat& dst, bool inverse) {
  dst.create(src.rows, src.cols, CV_32FC1);
  if (src.rows < 2 || src.cols < 2) {
    cv::dft(src, dst, inverse ? cv::DFT_INVERSE : cv::DFT_REAL_OUTPUT);
    return;
  }
  if (!inverse) {
    rows_dft(src, dst, 0);
    columns_dft(dst, 0);
  } else {
    if (dst.data != src.data) src.copyTo(dst);
    columns_dft(dst, cv::DFT_INVERSE);
    rows_dft(dst, dst, cv::DFT_INVERSE);
  }
}

// out = window × image in the top left corner, zeros elsewhere.
void windowed_padded(const cv::Mat& image, const cv::Mat& window, cv::Mat& out, int rows, int cols) {
  out.create(rows, cols, CV_32FC1);
  const int w = image.cols;
  for (int y = 0; y < image.rows; ++y) {
    const float* in = image.ptr<float>(y);
    const float* win = window.ptr<float>(y);
    float* o = out.ptr<float>(y);
    for (int x = 0; x < w; ++x) o[x] = win[x] * in[x];
    std::fill(o + w, o + cols, 0.0f);
  }
  for (int y = image.rows; y < rows; ++y) std::fill(out.ptr<float>(y), out.ptr<float>(y) + cols, 0.0f);
}

// The cross-power spectrum normalised to unit magnitude, in OpenCV's packed
// layout of a real two-dimensional transform (the magnitude and the
// division done as OpenCV's phase correlation does them, values that have
// no imaginary part included).
void normalise_spectrum(cv::Mat& p) {
  const int rows = p.rows, cols = p.cols;
  const float eps = FLT_EPSILON;
  auto divide_pair = [eps](float& re, float& im) {
    const float mag = static_cast<float>(std::sqrt(double{re} * re + double{im} * im));
    const double denom = static_cast<double>(mag * mag + 0.0f * 0.0f + eps);
    const double r = static_cast<double>(re * mag + im * 0.0f);
    const double i = static_cast<double>(im * mag - re * 0.0f);
    re = static_cast<float>(r / denom);
    im = static_cast<float>(i / denom);
  };
  auto divide_real = [eps](float& v) {
    const float mag = std::fabs(v);
    v = v / (mag + eps);
  };
  const size_t step = p.step / sizeof(float);
  float* data = p.ptr<float>();
  // Columns 0 and (for an even width) cols - 1 hold real sequences packed
  // down the column.
  for (int k = 0; k < (cols % 2 ? 1 : 2); ++k) {
    float* c = data + (k == 1 ? cols - 1 : 0);
    divide_real(c[0]);
    if (rows % 2 == 0) divide_real(c[(rows - 1) * step]);
    for (int j = 1; j <= rows - 2; j += 2) divide_pair(c[j * step], c[(j + 1) * step]);
  }
  const int j1 = cols - (cols % 2 == 0 ? 1 : 0);
  for (int y = 0; y < rows; ++y) {
    float* row = data + y * step;
    for (int j = 1; j < j1; j += 2) divide_pair(row[j], row[j + 1]);
  }
}

// A zero shift moved to the centre: out(y, x) = c((y - rows / 2) mod rows,
// (x - cols / 2) mod cols), which for even sizes swaps the quadrants.
void shift_to_centre(const cv::Mat& c, cv::Mat& out) {
  out.create(c.rows, c.cols, CV_32FC1);
  const int rows = c.rows, cols = c.cols, ym = rows / 2, xm = cols / 2;
  for (int y = 0; y < rows; ++y) {
    const float* in = c.ptr<float>((y - ym + rows) % rows);
    float* o = out.ptr<float>(y);
    std::copy(in + (cols - xm), in + cols, o);
    std::copy(in, in + (cols - xm), o + xm);
  }
}

// The centroid of the 5 × 5 neighbourhood of the peak, and its sum.
cv::Point2d weighted_centroid(const cv::Mat& c, cv::Point peak, double& sum) {
  const int minr = std::max(peak.y - 2, 0), maxr = std::min(peak.y + 2, c.rows - 1);
  const int minc = std::max(peak.x - 2, 0), maxc = std::min(peak.x + 2, c.cols - 1);
  cv::Point2d centroid;
  sum = 0.0;
  for (int y = minr; y <= maxr; ++y) {
    const float* row = c.ptr<float>(y);
    for (int x = minc; x <= maxc; ++x) {
      centroid.x += static_cast<double>(x) * row[x];
      centroid.y += static_cast<double>(y) * row[x];
      sum += static_cast<double>(row[x]);
    }
  }
  const double divisor = sum + DBL_EPSILON;
  centroid.x /= divisor;
  centroid.y /= divisor;
  return centroid;
}

}  // namespace

Result<PhaseCorrelation> phase_correlate(const cv::Mat& a, const cv::Mat& b) {
  if (a.type() != CV_32FC1 || b.type() != CV_32FC1 || a.size() != b.size() || a.empty())
    return fail_fmt("phase correlation takes two one-channel float images of one size (types {} and {}, {}x{} and {}x{})",
                    a.type(), b.type(), a.cols, a.rows, b.cols, b.rows);
  try {
    CorrelationBuffers& buf = buffers();
    if (buf.window_size != a.size()) {
      cv::createHanningWindow(buf.window, a.size(), CV_32F);
      buf.window_size = a.size();
    }
    const int m = cv::getOptimalDFTSize(a.rows), n = cv::getOptimalDFTSize(a.cols);
    tbb::parallel_invoke(
        [&] {
          windowed_padded(a, buf.window, buf.padded_a, m, n);
          parallel_dft(buf.padded_a, buf.spectrum_a, false);
        },
        [&] {
          windowed_padded(b, buf.window, buf.padded_b, m, n);
          parallel_dft(buf.padded_b, buf.spectrum_b, false);
        });
    cv::mulSpectrums(buf.spectrum_a, buf.spectrum_b, buf.cross, 0, true);
    normalise_spectrum(buf.cross);
    parallel_dft(buf.cross, buf.cross, true);
    cv::Mat& centred = buf.padded_a;  // free again once transformed
    shift_to_centre(buf.cross, centred);
    cv::Point peak;
    cv::minMaxLoc(centred, nullptr, nullptr, nullptr, &peak);
    double sum = 0;
    const cv::Point2d t = weighted_centroid(centred, peak, sum);
    PhaseCorrelation out;
    out.response = sum / (m * n);
    out.dx = static_cast<double>(n) / 2.0 - t.x;
    out.dy = static_cast<double>(m) / 2.0 - t.y;
    return out;
  } catch (const cv::Exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace ostrel::pipeline
