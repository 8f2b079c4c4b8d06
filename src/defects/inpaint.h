// Inpainting of a rendered 8-bit RGB picture at its defect mask: small
// defect areas (at most 2 % of the pixels) go to the patch fill, larger ones
// to one whole-image pass of OpenCV's Navier-Stokes inpainting, radius 3
// (run crop by crop around the mask's components, with the same result;
// a component of inpaint_coarse_from pixels or more is filled coarse to
// fine, see inpaint_regions.h).
#pragma once

#include "base/pixel_buffer_allocator.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::defects {

enum class InpaintMethod : uint8_t { telea, navier_stokes, patch_based, fsr };

inline constexpr std::array<std::string_view, 4> kInpaintMethodNames = {"telea", "navier_stokes", "patch_based", "fsr"};
static_assert(kInpaintMethodNames.size() == static_cast<size_t>(InpaintMethod::fsr) + 1);

std::string_view inpaint_method_name(InpaintMethod method);

// A whole picture's bytes, left uninitialised until written and in huge
// pages when large, so a frame can be copied on all cores.
using PictureBytes = std::vector<uint8_t, PixelBufferAllocator<uint8_t>>;

// The repaired picture (a new buffer of the same length), or none when
// nothing was repaired: sizes that do not fit (with a WARN), a mask that
// marks no pixel, or an OpenCV failure. Pixels outside the mask come back
// unchanged.
std::optional<PictureBytes> inpaint_defects(std::span<const uint8_t> picture, size_t width, size_t height,
                                            std::span<const uint8_t> mask);

// The same repair into `healed`, whose memory is reused when it holds
// enough: a caller that heals frame after frame keeps one buffer, and the
// kernel need not hand over (and zero) a fresh frame's pages for every heal,
// which on a virtual machine can cost more than the patch fill itself.
// True when `healed` holds the repaired picture (sized as `picture`); false
// where inpaint_defects gives none, and `healed`'s bytes are then of no use.
bool inpaint_defects_into(std::span<const uint8_t> picture, size_t width, size_t height,
                          std::span<const uint8_t> mask, PictureBytes& healed);

// OpenCV's Navier-Stokes inpainting with radius 3 (8-bit image, 8-bit
// one-channel mask) in one call on the whole picture; OpenCV's exceptions
// pass on. The definition that inpaint_navier_stokes_by_regions equals.
void inpaint_navier_stokes(const cv::Mat& image, const cv::Mat& mask, cv::Mat& destination);

}  // namespace ostrel::defects
