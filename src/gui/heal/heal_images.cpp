/*
 * Renders 16-bit scan pixels to 8-bit RGB, repairs them under a mask and at the heal spots, and
 * cuts the result out as RGBA pictures. Each step's output fits the next: render_heal_rgb8_into
 * gives the picture, repair_picture_into repairs it and adds the spots' discs to the mask,
 * masked_picture_into turns that mask into alpha, and oriented_image comes last. The long loops
 * are split into runs on the TBB pool; a run writes only its own stretch of the output, so they
 * take no locks.
 */
#include "gui/heal/heal_images.h"

#include "base/hash.h"
#include "base/pixel_buffer_allocator.h"
#include "defects/dust_feed.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/tables/loader.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace ostrel::gui {

// Linux keeps a nice value per thread, so PRIO_PROCESS with a thread id leaves the other threads
// as they were. A failed call is ignored, and the job then runs at the priority it had.
void lower_job_thread_priority() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

RgbaImage cleared_image(size_t width, size_t height) {
  const size_t bytes = width * height * 4;
  std::vector<uint8_t> pixels;
  // A frame's image in huge pages: clearing fresh small ones costs the
  // kernel a fault for every 4 KiB, as much as the image's whole making.
  if (bytes >= PixelBufferAllocator<uint8_t>::HUGE_PAGES_FROM) {
    // The reserve fixes the address before any page is written, and the advice has to come before
    // the resize, whose zeros fault the pages in. Resizing within the reserved capacity does not
    // move the storage.
    pixels.reserve(bytes);
    advise_huge_pages(pixels.data(), bytes);
  }
  pixels.resize(bytes);
  return RgbaImage{static_cast<int>(width), static_cast<int>(height), std::move(pixels)};
}

legacy::PixelRenderer heal_renderer(const legacy::PreviewParams& params) {
  // With hd_no_legacy the shared tables are not asked for, and the renderer is given a null
  // pointer in their place.
  const legacy::LegacyTables* tables =
      params.legacy.hd_on == legacy::hd_no_legacy ? nullptr : legacy::shared_legacy_tables();
  return legacy::PixelRenderer(params, tables);
}

defects::PictureBytes render_heal_rgb8(std::span<const uint16_t> pixels, const legacy::PreviewParams& params,
                                       bool monochrome) {
  return render_heal_rgb8(pixels, heal_renderer(params), monochrome);
}

defects::PictureBytes render_heal_rgb8(std::span<const uint16_t> pixels, const legacy::PixelRenderer& renderer,
                                       bool monochrome) {
  defects::PictureBytes out;
  render_heal_rgb8_into(pixels, renderer, monochrome, out);
  return out;
}

void render_heal_rgb8_into(std::span<const uint16_t> pixels, const legacy::PixelRenderer& renderer, bool monochrome,
                           defects::PictureBytes& out) {
  // Values left over after the last whole pixel are dropped: 3074 values make 1024 pixels.
  const size_t count = pixels.size() / 3;
  out.resize(count * 3);
  // Runs of pixels small enough that their floats stay in the first level
  // of cache; each run writes only its own bytes.
  constexpr size_t run = 1024;
  // Rounded up so that a shorter last run is counted: 2500 pixels make 3 runs, the third of 452
  // pixels.
  const size_t runs = (count + run - 1) / run;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, runs), [&](const tbb::blocked_range<size_t>& range) {
    float rendered[run * 3];
    for (size_t k = range.begin(); k != range.end(); ++k) {
      const size_t first = k * run;
      const size_t n = std::min(run, count - first);
      renderer.render_row16(pixels.data() + first * 3, n, rendered, monochrome);
      uint8_t* to = out.data() + first * 3;
      for (size_t i = 0; i < n * 3; ++i) to[i] = defects::dust_byte(rendered[i]);
    }
  });
}

std::vector<uint8_t> mask_on_window(const MaskSpan& mask, double scale, size_t rows, const defects::CropRect& crop) {
  std::vector<uint8_t> out(crop.width * crop.height, 0);
  // The negated comparison turns away a NaN scale as well as zero and negative ones. The columns
  // must be finite because llround has no defined result for NaN or infinity.
  if (!(scale > 0.0) || !std::isfinite(mask.first_column) || !std::isfinite(mask.end_column)) return out;
  if (mask.cells.size() != mask.width * mask.height) return out;
  // The mask's columns in level pixels of the whole roll.
  const auto first = static_cast<int64_t>(std::llround(mask.first_column / scale));
  const auto end = static_cast<int64_t>(std::llround(mask.end_column / scale));
  if (end <= first) return out;
  const auto spanned = static_cast<size_t>(end - first);
  // Mask columns 1000 to 3000 at scale 4 give first 250 and spanned 500. A crop at x 300 then has
  // offset 50 and starts inside the mask; one at x 200 has offset -50, and its first 50 pixels
  // stay 0.
  const int64_t offset = static_cast<int64_t>(crop.x) - first;
  if (offset >= 0) {
    return defects::crop_resample_mask_max(mask.cells, mask.width, mask.height, spanned, rows,
                                           {static_cast<size_t>(offset), crop.y, crop.width, crop.height});
  }
  // The crop begins before the mask: its first columns stay clean.
  const auto skipped = static_cast<size_t>(-offset);
  if (skipped >= crop.width) return out;
  const size_t kept = crop.width - skipped;
  const std::vector<uint8_t> part = defects::crop_resample_mask_max(mask.cells, mask.width, mask.height, spanned, rows,
                                                                    {0, crop.y, kept, crop.height});
  // The rows of part are kept cells long and those of out crop.width, so each row is copied by
  // itself, to the right of the skipped columns.
  for (size_t r = 0; r < crop.height; ++r)
    std::copy_n(part.begin() + static_cast<long>(r * kept), kept,
                out.begin() + static_cast<long>(r * crop.width + skipped));
  return out;
}

RgbaImage tinted_mask(std::span<const uint8_t> mask, size_t width, size_t height,
                      const std::array<uint8_t, 4>& colour) {
  RgbaImage image = cleared_image(width, height);
  // A frame's mask holds millions of cells: runs of them on the pool.
  constexpr size_t run = 1 << 16;
  // The smaller size bounds the loop: a short mask leaves the remaining pixels clear, and a long
  // one is cut off at the image's end.
  const size_t cells = std::min(mask.size(), width * height);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, (cells + run - 1) / run), [&](const tbb::blocked_range<size_t>& runs) {
    for (size_t i = runs.begin() * run; i < std::min(runs.end() * run, cells); ++i)
      if (mask[i] != 0) std::copy(colour.begin(), colour.end(), image.pixels.begin() + static_cast<long>(i * 4));
  });
  return image;
}

RgbaImage masked_picture(std::span<const uint8_t> rgb, std::span<const uint8_t> mask, size_t width, size_t height,
                         const defects::CropRect& crop) {
  RgbaImage image = cleared_image(crop.width, crop.height);
  masked_picture_into(image, rgb, mask, width, height, crop);
  return image;
}

void masked_picture_into(RgbaImage& image, std::span<const uint8_t> rgb, std::span<const uint8_t> mask, size_t width,
                         size_t height, const defects::CropRect& crop) {
  // On a size mismatch here or in the next check the image is left untouched, so masked_picture
  // then returns a fully clear one.
  if (rgb.size() != width * height * 3 || mask.size() != width * height) return;
  if (image.pixels.size() != crop.width * crop.height * 4) return;
  // Testing crop.y first keeps the unsigned subtraction from wrapping. For a picture of 100 rows,
  // a crop of 20 rows from y 90 fills 10 and leaves the other 10 clear.
  const size_t rows = crop.y < height ? std::min(crop.height, height - crop.y) : 0;
  // Rows on the pool: a whole frame's picture is millions of pixels.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& range) {
    for (size_t r = range.begin(); r != range.end(); ++r) {
      for (size_t c = 0; c < crop.width && crop.x + c < width; ++c) {
        const size_t from = (crop.y + r) * width + crop.x + c;
        uint8_t* to = image.pixels.data() + (r * crop.width + c) * 4;
        // Clear pixels keep the picture's colour: the picture is laid over
        // the frame scaled, and the filter that scales it mixes a healed
        // pixel's colour with its clear neighbours' too, which, black, would
        // draw a dark ring round every spot.
        std::copy_n(rgb.begin() + static_cast<long>(from * 3), 3, to);
        to[3] = mask[from] == 0 ? 0 : 255;
      }
    }
  });
}

void merge_heal_masks(std::span<uint8_t> heal_mask, std::span<const std::span<const uint8_t>> marked) {
  const size_t cells = heal_mask.size();
  // A frame's mask holds millions of cells: runs of them on the pool.
  constexpr size_t run = 1 << 16;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, (cells + run - 1) / run), [&](const tbb::blocked_range<size_t>& runs) {
    const size_t first = runs.begin() * run;
    const size_t end = std::min(runs.end() * run, cells);
    std::fill(heal_mask.begin() + static_cast<long>(first), heal_mask.begin() + static_cast<long>(end), uint8_t{0});
    // Marks are only added after the clearing, so the order of the kinds does not matter. A kind
    // shorter than the heal mask marks just the cells it has.
    for (const std::span<const uint8_t> kind : marked)
      for (size_t i = first; i < std::min(end, kind.size()); ++i)
        if (kind[i] != 0) heal_mask[i] = 255;
  });
}

RgbaImage oriented_image(RgbaImage image, uint8_t code) {
  if ((code & 15u) == 0) return image;  // neither turned nor mirrored
  defects::OrientedBuffer turned = defects::orient_rgba8_image(image.pixels, static_cast<size_t>(image.width),
                                                               static_cast<size_t>(image.height), code);
  // The size is read from the turned buffer, since a quarter turn swaps width and height.
  return RgbaImage{static_cast<int>(turned.width), static_cast<int>(turned.height), std::move(turned.data)};
}

bool repair_picture_into(defects::PictureBytes& repaired, std::span<const uint8_t> rendered, std::span<uint8_t> mask,
                         size_t width, size_t height, bool inpaint, std::span<const defects::HealSpot> spots) {
  const bool inpainted = inpaint && defects::inpaint_defects_into(rendered, width, height, mask, repaired);
  if (spots.empty()) return inpainted;
  // Without inpainting the buffer may still hold an earlier picture's bytes, so the render is
  // copied in whole before the spots are healed in place.
  if (!inpainted) repaired.assign(rendered.begin(), rendered.end());
  defects::heal_spots_by_patchfill(repaired, width, height, spots);
  // The discs enter the mask only after the inpainting, which would otherwise treat them as
  // defects to fill. They have to be there before the mask is used as alpha, or the healed spots
  // would stay clear.
  for (const defects::HealSpot& s : spots) defects::paint_spot_disc(mask, width, height, s);
  return true;
}

uint64_t spots_hash(std::span<const Spot> spots) {
  uint64_t hash = fnv1a64_offset_basis;
  // Hashing the float bits makes the smallest change of a value count, and even 0.0 and -0.0 are
  // told apart.
  for (const Spot& s : spots)
    for (const float v : {s.x, s.y, s.r, s.dx, s.dy}) hash = fnv1a64_word(hash, std::bit_cast<uint32_t>(v));
  return hash;
}

}  // namespace ostrel::gui
