#include "pipeline/capture/phase_correlation.h"

#include "pipeline/capture/lane_fft.h"
#include "pipeline/capture/recycled_image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel::pipeline {

namespace {

// The correlation in three passes over the image, each spread over all
// cores, with the transforms of lane_fft (single precision, four rows or
// four columns per vector):
//  1. every row of both windowed, zero-padded images -> half spectra
//     (n / 2 + 1 columns), stored as planes of column quads, each quad
//     a contiguous run down the rows;
//  2. for every quad of spectrum columns: both column transforms, the
//     normalised cross-power spectrum and its inverse column transform,
//     all while the columns sit in the cache;
//  3. every row back to real values, and each row's peak.
// The result is what OpenCV's phaseCorrelate computes (same padding,
// window, spectra, peak and 5 × 5 centroid) up to single-precision rounding.

constexpr int ROW_QUADS_PER_TASK = 4;

// Everything one correlation of one size needs; kept in a small pool so
// that the overlap measurement's repeated sizes allocate nothing, whichever
// thread runs them.
struct Workspace {
  cv::Size size;        // of the images
  int m = 0, n = 0;     // of the transform
  int quads = 0;        // column quads of the half spectrum
  // The Hanning window of `size` by its two factors: OpenCV's window is
  // sqrt(row factor × column factor), this one sqrt(row) × sqrt(column),
  // equal up to the rounding of the last bit and read without a pass over
  // a window image.
  std::vector<float> window_rows, window_cols;
  std::shared_ptr<const FftPlan> columns;
  std::shared_ptr<const RealFftPlan> rows;
  // Spectra of a and b: a real plane then an imaginary plane, quads × m
  // each, on huge pages (the planes are read down their columns).
  cv::Mat a_planes, b_planes;
  Lanes* a = nullptr;
  Lanes* b = nullptr;
  std::vector<float> row_peak;
  std::vector<int> row_peak_x;  // in centred columns
};

struct WorkspacePool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Workspace>> free;
};

WorkspacePool& pool() {
  static auto& p = *new WorkspacePool;
  return p;
}

constexpr size_t POOLED_WORKSPACES = 4;

std::unique_ptr<Workspace> take_workspace(cv::Size size) {
  WorkspacePool& p = pool();
  std::lock_guard lock(p.mutex);
  if (p.free.empty()) return std::make_unique<Workspace>();
  auto it = std::find_if(p.free.begin(), p.free.end(), [&](const auto& w) { return w->size == size; });
  if (it == p.free.end()) it = p.free.begin();
  std::unique_ptr<Workspace> w = std::move(*it);
  p.free.erase(it);
  return w;
}

void give_back(std::unique_ptr<Workspace> w) {
  WorkspacePool& p = pool();
  std::lock_guard lock(p.mutex);
  p.free.push_back(std::move(w));
  if (p.free.size() > POOLED_WORKSPACES) p.free.erase(p.free.begin());
}

// The square root of OpenCV's Hanning factor 0.5 (1 - cos(2πi / (count - 1))).
std::vector<float> hanning_root(int count) {
  std::vector<float> out(static_cast<size_t>(count));
  const double coeff = 2.0 * CV_PI / static_cast<double>(count - 1);
  for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)] = static_cast<float>(std::sqrt(0.5 * (1.0 - std::cos(coeff * i))));
  return out;
}

// The images are at least 2 × 2 (the window needs two rows and two columns).
void prepare(Workspace& w, cv::Size size) {
  if (w.size != size) {
    w.window_rows = hanning_root(size.height);
    w.window_cols = hanning_root(size.width);
    w.size = size;
  }
  w.m = cv::getOptimalDFTSize(size.height);
  w.n = cv::getOptimalDFTSize(size.width);
  w.quads = (half_spectrum_length(w.n) + 3) / 4;
  w.columns = fft_plan(w.m);
  w.rows = real_fft_plan(w.n);
  if (!w.columns || !w.rows) CV_Error(cv::Error::StsBadSize, "no transform for this size");
  static_assert(sizeof(Lanes) == 4 * sizeof(float));
  make_recycled(w.a_planes, 2 * w.quads, w.m, CV_32FC4);
  make_recycled(w.b_planes, 2 * w.quads, w.m, CV_32FC4);
  w.a = reinterpret_cast<Lanes*>(w.a_planes.data);
  w.b = reinterpret_cast<Lanes*>(w.b_planes.data);
  w.row_peak.resize(static_cast<size_t>(w.m));
  w.row_peak_x.resize(static_cast<size_t>(w.m));
}

inline void transpose4(Lanes& r0, Lanes& r1, Lanes& r2, Lanes& r3) {
  __m128 a = r0, b = r1, c = r2, d = r3;
  _MM_TRANSPOSE4_PS(a, b, c, d);
  r0 = a;
  r1 = b;
  r2 = c;
  r3 = d;
}

struct RowBuffers {
  std::vector<Lanes> x, re, im;
};

RowBuffers& row_buffers(int n, int quads) {
  thread_local RowBuffers r;
  const size_t half = 4 * static_cast<size_t>(quads);
  if (r.x.size() < static_cast<size_t>(n)) r.x.resize(static_cast<size_t>(n));
  if (r.re.size() < half) {
    r.re.resize(half);
    r.im.resize(half);
  }
  return r;
}

inline Lanes load4(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Pass 1 for rows y0 .. y0 + 3: windowed, padded with zeros, transformed,
// and written to the planes, where the four rows of one spectrum column
// quad lie side by side (one cache line).
void forward_rows(const Workspace& w, const cv::Mat& image, int y0, Lanes* planes) {
  RowBuffers& buf = row_buffers(w.n, w.quads);
  const int cols = image.cols;
  const float* in[4];
  float row_factor[4];
  for (int l = 0; l < 4; ++l) {
    const bool inside = y0 + l < image.rows;
    in[l] = inside ? image.ptr<float>(y0 + l) : nullptr;
    row_factor[l] = inside ? w.window_rows[static_cast<size_t>(y0 + l)] : 0.0f;
  }
  const float* col_factor = w.window_cols.data();
  Lanes* x = buf.x.data();
  int c = 0;
  for (; c + 4 <= cols; c += 4) {
    const Lanes window = load4(col_factor + c);
    Lanes r[4];
    for (int l = 0; l < 4; ++l) r[l] = in[l] ? window * row_factor[l] * load4(in[l] + c) : Lanes{};
    transpose4(r[0], r[1], r[2], r[3]);
    for (int k = 0; k < 4; ++k) x[c + k] = r[k];
  }
  for (; c < cols; ++c)
    for (int l = 0; l < 4; ++l) x[c][l] = in[l] ? col_factor[c] * row_factor[l] * in[l][c] : 0.0f;
  std::fill(x + cols, x + w.n, Lanes{});
  const int half = half_spectrum_length(w.n);
  real_forward_lanes(*w.rows, x, buf.re.data(), buf.im.data());
  const size_t q = static_cast<size_t>(w.quads), m = static_cast<size_t>(w.m), plane = m * q;
  std::fill(buf.re.begin() + half, buf.re.begin() + 4 * w.quads, Lanes{});
  std::fill(buf.im.begin() + half, buf.im.begin() + 4 * w.quads, Lanes{});
  const int lanes = std::min(4, w.m - y0);
  for (size_t j = 0; j < q; ++j) {
    Lanes* re = &buf.re[4 * j];
    Lanes* im = &buf.im[4 * j];
    transpose4(re[0], re[1], re[2], re[3]);
    transpose4(im[0], im[1], im[2], im[3]);
    Lanes* to_re = planes + j * m + static_cast<size_t>(y0);
    Lanes* to_im = to_re + plane;
    for (int l = 0; l < lanes; ++l) {
      to_re[l] = re[l];
      to_im[l] = im[l];
    }
  }
}

// Pass 2 for spectrum columns 4j .. 4j + 3: both column transforms, the
// cross-power spectrum P = a × conj(b) normalised to unit magnitude as
// OpenCV does it, P |P| / (|P|² + FLT_EPSILON), so 0 where P is 0, and its
// inverse column transform, in place in a's planes.
void cross_columns(Workspace& w, size_t j) {
  const size_t m = static_cast<size_t>(w.m), plane = m * static_cast<size_t>(w.quads);
  Lanes* ar = w.a + j * m;
  Lanes* ai = ar + plane;
  Lanes* br = w.b + j * m;
  Lanes* bi = br + plane;
  fft_lanes(*w.columns, false, ar, ai);
  fft_lanes(*w.columns, false, br, bi);
  const float eps = FLT_EPSILON;
  for (size_t y = 0; y < m; ++y) {
    const Lanes re = ar[y] * br[y] + ai[y] * bi[y];
    const Lanes im = ai[y] * br[y] - ar[y] * bi[y];
    const Lanes mag = _mm_sqrt_ps(re * re + im * im);
    const Lanes scale = mag / (mag * mag + eps);
    ar[y] = re * scale;
    ai[y] = im * scale;
  }
  fft_lanes(*w.columns, true, ar, ai);
}

// Rows y0 .. y0 + 3 back to real values: lane l of x[c] is row y0 + l,
// column c (rows past the last are 0).
const Lanes* inverse_quad(const Workspace& w, int y0) {
  RowBuffers& buf = row_buffers(w.n, w.quads);
  const size_t q = static_cast<size_t>(w.quads), m = static_cast<size_t>(w.m), plane = m * q;
  const int lanes = std::min(4, w.m - y0);
  for (size_t j = 0; j < q; ++j) {
    Lanes* re = &buf.re[4 * j];
    Lanes* im = &buf.im[4 * j];
    const Lanes* from_re = w.a + j * m + static_cast<size_t>(y0);
    const Lanes* from_im = from_re + plane;
    for (int l = 0; l < 4; ++l) {
      re[l] = l < lanes ? from_re[l] : Lanes{};
      im[l] = l < lanes ? from_im[l] : Lanes{};
    }
    transpose4(re[0], re[1], re[2], re[3]);
    transpose4(im[0], im[1], im[2], im[3]);
  }
  real_inverse_lanes(*w.rows, buf.re.data(), buf.im.data(), buf.x.data());
  return buf.x.data();
}

// Pass 3 for rows y0 .. y0 + 3: the highest value of each row with its
// column as centred (the first of equal values in the centred order, as
// cv::minMaxLoc finds it). The values themselves are not kept: the peak's
// few rows are transformed again for its centroid.
void row_peaks(Workspace& w, int y0) {
  const Lanes* x = inverse_quad(w, y0);
  const int n = w.n, xm = n / 2, lanes = std::min(4, w.m - y0);
  const float none = -std::numeric_limits<float>::infinity();
  // The four rows' highest values at once (maxps keeps its second operand
  // when the first is not a number, so NaN never wins).
  __m128 top = _mm_set1_ps(none);
  for (int c = 0; c < n; ++c) top = _mm_max_ps(x[c], top);
  const Lanes highest = top;
  for (int l = 0; l < lanes; ++l) {
    const float best = highest[l];
    int best_x = 0;
    if (best > none)
      // Centred column cx shows column (cx - xm) mod n.
      for (int cx = 0; cx < n; ++cx)
        if (x[cx < xm ? cx - xm + n : cx - xm][l] == best) {
          best_x = cx;
          break;
        }
    w.row_peak[static_cast<size_t>(y0 + l)] = best;
    w.row_peak_x[static_cast<size_t>(y0 + l)] = best_x;
  }
}

// The centroid of the 5 × 5 neighbourhood of the peak (in centred
// coordinates, cut at the borders), and its sum.
cv::Point2d weighted_centroid(const Workspace& w, cv::Point peak, double& sum) {
  const int m = w.m, n = w.n, ym = m / 2, xm = n / 2;
  const int minr = std::max(peak.y - 2, 0), maxr = std::min(peak.y + 2, m - 1);
  const int minc = std::max(peak.x - 2, 0), maxc = std::min(peak.x + 2, n - 1);
  cv::Point2d centroid;
  sum = 0.0;
  int quad = -1;
  const Lanes* x = nullptr;
  for (int y = minr; y <= maxr; ++y) {
    const int source = (y - ym + m) % m;
    if (source / 4 != quad) {
      quad = source / 4;
      x = inverse_quad(w, 4 * quad);
    }
    for (int cx = minc; cx <= maxc; ++cx) {
      const float v = x[(cx - xm + n) % n][source % 4];
      centroid.x += static_cast<double>(cx) * v;
      centroid.y += static_cast<double>(y) * v;
      sum += static_cast<double>(v);
    }
  }
  const double divisor = sum + DBL_EPSILON;
  centroid.x /= divisor;
  centroid.y /= divisor;
  return centroid;
}

PhaseCorrelation correlate(Workspace& w, const cv::Mat& a, const cv::Mat& b) {
  const int row_quads = (w.m + 3) / 4;
  tbb::parallel_for(tbb::blocked_range<int>(0, 2 * row_quads, ROW_QUADS_PER_TASK),
                    [&](const tbb::blocked_range<int>& r) {
                      for (int t = r.begin(); t < r.end(); ++t) {
                        const bool first = t < row_quads;
                        forward_rows(w, first ? a : b, 4 * (first ? t : t - row_quads), first ? w.a : w.b);
                      }
                    });
  tbb::parallel_for(size_t{0}, static_cast<size_t>(w.quads), [&](size_t j) { cross_columns(w, j); });
  tbb::parallel_for(tbb::blocked_range<int>(0, row_quads, ROW_QUADS_PER_TASK), [&](const tbb::blocked_range<int>& r) {
    for (int t = r.begin(); t < r.end(); ++t) row_peaks(w, 4 * t);
  });
  // The first highest value in the centred image's row-major order.
  const int m = w.m, n = w.n, ym = m / 2;
  float best = -std::numeric_limits<float>::infinity();
  cv::Point peak(0, 0);
  for (int y = 0; y < m; ++y) {
    const size_t source = static_cast<size_t>((y - ym + m) % m);
    if (w.row_peak[source] > best) {
      best = w.row_peak[source];
      peak = cv::Point(w.row_peak_x[source], y);
    }
  }
  double sum = 0;
  const cv::Point2d t = weighted_centroid(w, peak, sum);
  PhaseCorrelation result;
  result.response = sum / (static_cast<double>(m) * n);
  result.dx = static_cast<double>(n) / 2.0 - t.x;
  result.dy = static_cast<double>(m) / 2.0 - t.y;
  return result;
}

}  // namespace

Result<PhaseCorrelation> phase_correlate(const cv::Mat& a, const cv::Mat& b) {
  if (a.type() != CV_32FC1 || b.type() != CV_32FC1 || a.size() != b.size() || a.empty())
    return fail_fmt("phase correlation takes two one-channel float images of one size (types {} and {}, {}x{} and {}x{})",
                    a.type(), b.type(), a.cols, a.rows, b.cols, b.rows);
  if (a.rows < 2 || a.cols < 2)
    return fail_fmt("phase correlation needs images of at least 2 x 2 pixels for its window ({}x{})", a.cols, a.rows);
  std::unique_ptr<Workspace> w = take_workspace(a.size());
  try {
    prepare(*w, a.size());
    const PhaseCorrelation c = correlate(*w, a, b);
    give_back(std::move(w));
    return c;
  } catch (const cv::Exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace ostrel::pipeline
