// The pieces that turn a rendered frame, its defect masks and its heal spots
// into the pictures laid over it: the render to bytes, masks carried onto
// a window of the frame, tinted masks, repaired pixels cut out by a mask,
// and turning them as the frame is shown. Shared by the roll grid's
// overlays and the heal and patch jobs; any thread.
#pragma once

#include "defects/heal_spots.h"
#include "defects/inpaint.h"
#include "defects/mask_geometry.h"
#include "gui/platform/window.h"
#include "legacy/pixel_render_fast.h"
#include "legacy/render_params.h"
#include "records/frame_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::gui {

// Nice value 10 for the calling thread alone (by its thread id), so that a
// job rendering frames leaves the window and a running scan their pace.
void lower_job_thread_priority();

// The alpha of a defect kind's overlay on its cells.
inline constexpr uint8_t defect_overlay_alpha = 150;

// Interleaved 16-bit RGB through the frame's render, to interleaved 8-bit
// RGB: each channel clamp(v × 255, 0, 255) truncated toward zero, NaN 0.
// Runs on the shared data-parallel pool.
defects::PictureBytes render_heal_rgb8(std::span<const uint16_t> pixels, const legacy::PreviewParams& params,
                                       bool monochrome);

// The frame's render with its per-channel tables worked out, for a job that
// renders several rectangles of one frame: making it costs as much as rendering
// a few hundred thousand pixels, so it is made once per job, not per spot group.
legacy::PixelRenderer heal_renderer(const legacy::PreviewParams& params);

// The same render through a renderer made by heal_renderer.
defects::PictureBytes render_heal_rgb8(std::span<const uint16_t> pixels, const legacy::PixelRenderer& renderer,
                                       bool monochrome);

// The same render into `out`, resized to the picture and every byte
// written, so that a buffer kept from an earlier heal (of any size and
// content) gives the bytes of a new one.
void render_heal_rgb8_into(std::span<const uint16_t> pixels, const legacy::PixelRenderer& renderer, bool monochrome,
                           defects::PictureBytes& out);

// A mask whose cells span the level-0 columns [first_column, end_column)
// and `rows` pixel rows at a level (`scale` = 2^level level-0 columns a
// pixel), resampled by the maximum onto level pixels and cut to the crop
// (x, y in level pixels of the whole roll). Crop pixels the mask does not
// span, before its first column or after its last, stay 0: a frame at
// either end of the roll gets its mask in place.
struct MaskSpan {
  std::span<const uint8_t> cells;
  size_t width = 0;
  size_t height = 0;
  double first_column = 0.0;
  double end_column = 0.0;
};
std::vector<uint8_t> mask_on_window(const MaskSpan& mask, double scale, size_t rows, const defects::CropRect& crop);

// RGBA of a mask's size: `colour` on every non-zero cell, (0, 0, 0, 0)
// elsewhere.
RgbaImage tinted_mask(std::span<const uint8_t> mask, size_t width, size_t height, const std::array<uint8_t, 4>& colour);

// RGBA of the crop of a w × h picture (8-bit RGB): the picture's pixel,
// opaque where the mask (w × h) is non-zero, clear elsewhere (with the
// picture's colour, so that a scaled drawing blends no black in). Crop
// pixels outside the picture are (0, 0, 0, 0).
RgbaImage masked_picture(std::span<const uint8_t> rgb, std::span<const uint8_t> mask, size_t width, size_t height,
                         const defects::CropRect& crop);

// A width × height RGBA image of (0, 0, 0, 0), for masked_picture_into.
RgbaImage cleared_image(size_t width, size_t height);

// masked_picture into `image`, a cleared image of the crop's size
// (cleared_image), so that the clearing can be done beside other work.
void masked_picture_into(RgbaImage& image, std::span<const uint8_t> rgb, std::span<const uint8_t> mask, size_t width,
                         size_t height, const defects::CropRect& crop);

// Writes every cell of `heal_mask`: 255 where the cell of any of `marked`
// (masks of the same size) is non-zero, 0 elsewhere and where none are
// given; so the heal mask of several kinds needs no clearing first.
void merge_heal_masks(std::span<uint8_t> heal_mask, std::span<const std::span<const uint8_t>> marked);

// The image turned and mirrored by an orientation code; code 0 hands the
// image back as it is.
RgbaImage oriented_image(RgbaImage image, uint8_t code);

// The repair of a rendered w × h picture into `repaired` (a kept buffer of
// any size and content): its cells under `mask` inpainted when `inpaint`,
// then the spots healed by patch fill (from the inpainted picture, or from
// `rendered` when nothing was inpainted) and their discs set in `mask`.
// False when nothing was repaired; `repaired`'s bytes are then of no use.
bool repair_picture_into(defects::PictureBytes& repaired, std::span<const uint8_t> rendered, std::span<uint8_t> mask,
                         size_t width, size_t height, bool inpaint, std::span<const defects::HealSpot> spots);

// Overlay colours, unmultiplied RGBA: dust, scratches, infrared.
inline constexpr std::array<std::array<uint8_t, 4>, 3> overlay_colours = {
    {{255, 40, 40, 150}, {40, 200, 255, 150}, {255, 220, 0, 150}}};

// FNV-1a over 32-bit words: each spot's x, y, r, dx and dy as float bits,
// in list order; the offset basis for no spots. Part of the key of every
// picture the spots repair.
uint64_t spots_hash(std::span<const Spot> spots);

}  // namespace ostrel::gui
