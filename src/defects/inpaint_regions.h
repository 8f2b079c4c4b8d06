// OpenCV's Navier-Stokes inpainting done region by region. The inpainting
// of a masked pixel reads only pixels within its radius plus one (the
// neighbours it weighs and their own neighbours, for the gradients), and
// the order in which it fills one cluster of masked pixels does not depend
// on the others. So the picture can be cut into crops around groups of
// nearby mask components, each crop inpainted on its own (in parallel) and
// only its group's masked pixels pasted back: the result equals the
// whole-picture call byte for byte, while the whole-picture call spends its
// time keeping every component's front in one queue.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

namespace ostrel::defects {

// The radius the Navier-Stokes inpainting is run with.
inline constexpr int inpaint_radius = 3;

// How far (in rows and in columns) from a masked pixel the inpainting
// reads: its radius, plus one for the gradients at the pixels it weighs.
inline constexpr int inpaint_reach = inpaint_radius + 1;

// A stretch of masked pixels of one row: columns [x0, x1) of row y.
struct InpaintRun {
  int y = 0, x0 = 0, x1 = 0;
};

// One group of masked pixels: the crop that holds every pixel they read,
// and the group's pixels as runs in row-major order.
struct InpaintRegion {
  cv::Rect crop;
  std::vector<InpaintRun> runs;
};

// The groups of a mask (8-bit, one channel, non-zero marks a pixel), in
// the row-major order of their first pixel: two masked pixels within reach
// of each other (at most `inpaint_reach` rows and columns apart) are always
// in one group. Found from the mask's runs, rows spread over the shared
// pool; no plane of labels is made.
std::vector<InpaintRegion> inpaint_regions(const cv::Mat& mask);

// From this many marked pixels on, a three-channel picture's channels are
// inpainted side by side: one call for all three costs less on a small
// speck, but one large group would keep a single core busy for seconds.
inline constexpr int inpaint_channels_apart_from = 16384;

// Navier-Stokes inpainting of a picture of 8-bit or 16-bit samples, one or
// three channels: one-channel pictures, and 8-bit ones with fewer marked
// pixels than inpaint_channels_apart_from, as inpaint_navier_stokes does
// them; three 16-bit channels (and many marked 8-bit ones) one at a time,
// side by side, so that repaired samples keep all 16 bits. The three
// channels apart give the bytes of the three-channel call.
void inpaint_navier_stokes_samples(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

// From this many marked pixels on, a group is filled coarse to fine
// (inpaint_coarse_to_fine): Navier-Stokes fills a large group front by
// front, one pixel after the other on one core, and a solid band over a
// tenth of a frame would take many times as long as the frame's export.
// Specks and scratches stay far below it and keep the plain fill.
inline constexpr int inpaint_coarse_from = 1 << 17;

// The reduction of a group of `marked` pixels for its coarse fill: the
// least power of two from 2 on that leaves at most 65,536 marked blocks,
// never more than 16, so that no block is coarser than a small speck.
int inpaint_coarse_factor(int64_t marked);

// Navier-Stokes inpainting of a large group for a fraction of its cost.
// The picture is reduced by inpaint_coarse_factor (each block the mean of
// its unmarked pixels, marked when it has none, so that a thin margin of
// the surround is kept), the reduced picture is inpainted (reduced again
// while it is large), and its result is enlarged (bilinear) into the
// marked pixels farther than the factor plus the reach from every unmarked
// one. The ring of marked pixels nearer the edge is then inpainted at full
// resolution from both its sides, the surround and the enlarged interior,
// so the fill meets each without a step. Each fill runs on the picture
// mirrored beyond its edges, which Navier-Stokes would otherwise fill with
// the defect's own samples where a group meets them. Unmarked pixels come
// back unchanged; a mask with no interior gets the plain fill (mirrored).
// The same pictures as inpaint_navier_stokes_samples, the same depth out.
void inpaint_coarse_to_fine(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

// How many bits of a 16-bit picture's samples outlive its repair.
enum class KeptBits : uint8_t {
  // All 16: the repair works on the samples themselves.
  all,
  // The top eight, as min(255, nearest(v / 256)) (a JPEG export cuts them
  // so): the repair works on those eight bits, one call for three channels
  // where the 16-bit one needs three, and a repaired 8-bit sample h is
  // written as h × 256, which cuts back to h exactly.
  top_eight,
};

// The same result as inpaint_navier_stokes_samples on the whole picture
// (8-bit one-channel mask; OpenCV's exceptions pass on, with the picture
// then untouched), written into the picture's masked pixels only, the crops
// run on the shared data-parallel pool; a group of inpaint_coarse_from
// marked pixels or more is filled by inpaint_coarse_to_fine instead. With
// `kept` top_eight a 16-bit picture's masked pixels take instead the
// result of the 8-bit picture cut from it (see KeptBits), as h × 256; an
// 8-bit picture is unaffected.
void inpaint_navier_stokes_regions_in_place(cv::Mat& image, const cv::Mat& mask, KeptBits kept = KeptBits::all);

// The same into a copy of the picture.
void inpaint_navier_stokes_by_regions(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

}  // namespace ostrel::defects
