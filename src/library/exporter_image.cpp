/*
 * Carries a frame's picture from healing to file bytes. The two heals work in place on 16-bit
 * samples, so they come before jpeg_picture cuts a JPEG's picture to eight bits; the turn and the
 * encoding follow. Both heals reduce their input to one byte per image pixel, nonzero where a
 * defect lies, and hand that to the fill. Nothing is kept between calls, and OpenCV exceptions
 * caught here come back as errors in the Result.
 */
#include "library/exporter_image.h"

#include "base/image_codecs.h"
#include "base/num.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "defects/heal_spots.h"
#include "defects/inpaint_regions.h"
#include "defects/mask_geometry.h"
#include "defects/patch_fill.h"
#include "library/tiff_strips.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>

namespace ostrel::library {

// The low two bits of the code count clockwise quarter turns, bit 4 mirrors left to right and bit
// 8 top to bottom, always after the turn. Code 5 is thus one clockwise turn, then a left-right
// mirror. The order matters: mirrored before a quarter turn, the two axes would change places.
Result<cv::Mat> orient_frame_image(const cv::Mat& image, FrameOrientationCode code) {
  try {
    cv::Mat turned;
    switch (code & 3) {
      case 1: cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE); break;
      case 2: cv::rotate(image, turned, cv::ROTATE_180); break;
      case 3: cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE); break;
      // Shares the input's pixels instead of copying them. With no mirror either, the caller gets
      // the same data pointer back, by which finish_export_frame tells whether the frame's buffer
      // must stay alive.
      default: turned = image; break;
    }
    const bool left_right = (code & 4) != 0;
    const bool top_bottom = (code & 8) != 0;
    if (!left_right && !top_bottom) return turned;
    cv::Mat mirrored;
    // OpenCV's flip code: 1 mirrors left to right, 0 top to bottom, -1 both.
    cv::flip(turned, mirrored, left_right && top_bottom ? -1 : (left_right ? 1 : 0));
    return mirrored;
  } catch (const cv::Exception& e) {
    return fail_fmt("orient: {}", e.what());
  }
}

// Expects 16-bit samples: 32768 becomes 128, and 65535 rounds to 256 and is held at 255. Samples
// already at eight bits would be divided all the same, 200 ending as 1, so callers must check the
// depth first.
Result<cv::Mat> jpeg_picture(const cv::Mat& image) {
  try {
    cv::Mat eight(image.rows, image.cols, CV_MAKETYPE(CV_8U, image.channels()));
    // Each sample alone: bands of rows on the process's pool give the bytes
    // of the whole image in one call.
    tbb::parallel_for(tbb::blocked_range<int>(0, image.rows, 64), [&](const tbb::blocked_range<int>& rows) {
      // A header onto these rows of `eight`. Its size and type already match the result, so OpenCV
      // writes through it and allocates no buffer of its own; the bands share no rows and need no
      // lock.
      cv::Mat to = eight.rowRange(rows.begin(), rows.end());
      cv::convertScaleAbs(image.rowRange(rows.begin(), rows.end()), to, 1.0 / 256.0,
                          0.0);  // min(255, nearest(v / 256))
    });
    return eight;
  } catch (const cv::Exception& e) {
    return fail(e.what());
  }
}

Result<std::vector<uchar>> encode_export_buffer_whole(const cv::Mat& image, ExportFormat format,
                                                      uint16_t dots_per_inch) {
  // Only the TIFF case uses the density, and 0 is raised to 1. JPEG and PNG bytes leave here
  // without it.
  const int dpi = std::max<int>(dots_per_inch, 1);
  try {
    std::vector<uchar> bytes;
    bool encoded = false;
    switch (format) {
      case ExportFormat::jpeg: {
        // make_export_frame has already cut a JPEG's picture to eight bits; a second cut would
        // darken it almost to black.
        if (image.depth() == CV_8U) {
          encoded = encode_image(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
          break;
        }
        auto eight = jpeg_picture(image);
        if (!eight.ok()) return fail(eight.error());
        encoded = encode_image(".jpg", eight.value(), bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
        break;
      }
      case ExportFormat::tiff:
        // TIFF keeps its resolution in the image's own directory, which the
        // EXIF writer leaves as the encoder made it.
        encoded = encode_image(".tiff", image, bytes,
                               {cv::IMWRITE_TIFF_RESUNIT, 2, cv::IMWRITE_TIFF_XDPI, dpi, cv::IMWRITE_TIFF_YDPI, dpi});
        break;
      case ExportFormat::png: encoded = encode_image(".png", image, bytes); break;
      default: return fail_fmt("unknown export format {}", static_cast<int>(format));
    }
    if (!encoded || bytes.empty()) return fail("the image encoder wrote nothing");
    return bytes;
  } catch (const cv::Exception& e) {
    return fail(e.what());
  }
}

Result<std::vector<uchar>> encode_export_buffer(const cv::Mat& image, ExportFormat format, uint16_t dots_per_inch) {
  // LZW on one core took most of a TIFF export's time: its strips are
  // compressed apart, on every core.
  if (format == ExportFormat::tiff && tiff_strips_take(image)) return tiff_in_strips(image, dots_per_inch);
  // Takes JPEG, PNG and whatever TIFF picture tiff_strips_take turns down.
  return encode_export_buffer_whole(image, format, dots_per_inch);
}

Result<std::string> encode_export_image(const cv::Mat& image, ExportFormat format, uint16_t dots_per_inch) {
  auto bytes = encode_export_buffer(image, format, dots_per_inch);
  if (!bytes.ok()) return fail(bytes.error());
  return std::string(reinterpret_cast<const char*>(bytes.value().data()), bytes.value().size());
}

Result<void> write_export_bytes(std::string_view bytes, const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return fail("non-UTF-8 path");
  return replace_file_contents(path, bytes);
}

Result<void> write_export_image(const cv::Mat& image, const std::filesystem::path& path, ExportFormat format) {
  if (!is_valid_utf8(path.native())) return fail("non-UTF-8 path");
  // The 72 reaches only a TIFF file, and no EXIF is stamped on this path.
  auto bytes = encode_export_image(image, format, 72);
  if (!bytes.ok()) return fail(bytes.error().context(fmt::format("could not write {}", path.native())));
  return write_export_bytes(bytes.value(), path);
}

defects::KeptBits kept_bits(ExportFormat format) {
  return format == ExportFormat::jpeg ? defects::KeptBits::top_eight : defects::KeptBits::all;
}

Result<void> heal_by_defect_mask(cv::Mat& image, const FrameDefectMasks& mask, defects::KeptBits kept) {
  // The cell count must match before resampling, which reads the cells as a grid of that size.
  if (mask.cells.size() != size_t{mask.columns} * mask.rows)
    return fail_fmt("inpaint: mask of {} cells is not {}×{}", mask.cells.size(), mask.columns, mask.rows);
  const auto width = static_cast<size_t>(image.cols);
  const auto height = static_cast<size_t>(image.rows);
  // Each image pixel takes the largest mask cell it covers.
  std::vector<uint8_t> cells =
      defects::crop_resample_mask_max(mask.cells, mask.columns, mask.rows, width, height, {0, 0, width, height});
  const auto marked = static_cast<size_t>(std::count_if(cells.begin(), cells.end(), [](uint8_t c) { return c != 0; }));
  // Leaves before the channel and depth checks, so a mask that marks nothing succeeds whatever the
  // image's type.
  if (marked == 0) return {};
  const int channels = image.channels();
  if (channels != 1 && channels != 3) return fail_fmt("inpaint: unsupported channel count {}", channels);
  if (image.depth() != CV_16U || !image.isContinuous()) return fail("inpaint: the image is not continuous 16-bit");
  auto samples = std::span<uint16_t>(image.ptr<uint16_t>(), width * height * static_cast<size_t>(channels));
  // Patch fill is tried only when at most 2% of the pixels are marked: up to about 120,000 in a
  // 3000×2000 picture. Above that, or when it returns false, the inpainting below does the work.
  if (static_cast<float>(marked) <= 0.02f * static_cast<float>(width * height) &&
      defects::patchfill_defects(samples, width, height, static_cast<size_t>(channels), cells))
    return {};
  try {
    // Crop by crop, on the samples at the depth the file keeps: the
    // repaired pixels of a 16-bit file keep all 16 bits, and nothing else
    // of the frame is copied or written.
    const cv::Mat mask_image(image.rows, image.cols, CV_8UC1, cells.data());
    defects::inpaint_navier_stokes_regions_in_place(image, mask_image, kept);
    return {};
  } catch (const cv::Exception& e) {
    return fail_fmt("inpaint: {}", e.what());
  }
}

// Centre and width are in level-0 columns, the result in columns of the level read. Centre 1000,
// width 600 and scale 4 give (1000 - 300) / 4 = 175; a frame starting left of the roll gives 0.
uint32_t frame_first_column(float centre, float frame_width, float scale) {
  return sat_cast<uint32_t>(std::round(std::max((centre - frame_width / 2.0f) / scale, 0.0f)));
}

// `x0` counts columns of the level read, so it is scaled up before being taken from the spot's
// level-0 x. With x0 175 and scale 4, a spot at x 900, y 400, radius 20 lands at x 50, y 100,
// radius 5.
FrameSpot frame_spot(const Spot& spot, uint32_t x0, float scale) {
  return {(spot.x - static_cast<float>(x0) * scale) / scale, spot.y / scale, spot.r / scale};
}

// All the spots are painted into one mask and filled in a single call, so overlapping discs are
// not healed twice. The depth and the unbroken rows are checked first because the fill gets the
// samples as one flat run of 16-bit values.
Result<void> heal_frame_spots(cv::Mat& image, std::span<const FrameSpot> spots) {
  if (image.depth() != CV_16U) return fail("heal: image buffer is not 16-bit aligned (its samples are not 16-bit)");
  if (!image.isContinuous()) return fail("heal: image buffer is not 16-bit aligned (its rows are not contiguous)");
  const auto width = static_cast<size_t>(image.cols);
  const auto height = static_cast<size_t>(image.rows);
  const auto channels = static_cast<size_t>(image.channels());
  const size_t samples = image.total() * channels;
  if (samples != width * height * channels) return fail_fmt("heal: image is not {}×{}×{}", width, height, channels);
  std::vector<uint8_t> mask(width * height, 0);
  for (const FrameSpot& s : spots) defects::paint_spot_disc(mask, width, height, {s.x, s.y, s.r});
  // No spots, or discs that mark no pixel, leave the image untouched and count as success.
  if (std::none_of(mask.begin(), mask.end(), [](uint8_t m) { return m != 0; })) return {};
  // Whether the fill took is not asked: the frame goes on either way.
  (void)defects::patchfill_defects(std::span<uint16_t>(image.ptr<uint16_t>(), samples), width, height, channels, mask);
  return {};
}

}  // namespace ostrel::library
