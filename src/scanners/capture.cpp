/*
 * Fixed tables give each capture kind its name and plane order, and each plane role its name.
 * Lookups use the enum value as index without a range check, so a raw number has to pass through
 * capture_kind_from_index first.
 */
#include "scanners/capture.h"

#include <array>

namespace ostrel::scanners {
namespace {

using R = PlaneRole;

constexpr std::array<std::string_view, capture_kind_count> kind_names{
    "live", "colour", "colour-hdr", "bw", "bw-hdr", "negative-hdr", "bw-hdr8",
};
static_assert(kind_names.size() == static_cast<size_t>(CaptureKind::bw_hdr8) + 1);

constexpr std::array<std::string_view, plane_role_count> role_names{"R", "R+", "G", "G+", "B", "B+", "IR"};
static_assert(role_names.size() == static_cast<size_t>(PlaneRole::ir) + 1);

constexpr std::array<PlaneRole, 3> rgb{R::r, R::g, R::b};
constexpr std::array<PlaneRole, 7> hdr_colour{R::r, R::r_plus, R::g, R::g_plus, R::b, R::b_plus, R::ir};
constexpr std::array<PlaneRole, 1> blue{R::b};
constexpr std::array<PlaneRole, 2> hdr_blue{R::b, R::b_plus};

// Entries follow the order of CaptureKind. The spans view constants that last as long as the
// program, so callers may keep them.
constexpr std::array<std::span<const PlaneRole>, capture_kind_count> kind_planes{
    rgb, rgb, hdr_colour, blue, hdr_blue, hdr_colour, hdr_blue,
};

}  // namespace

std::string_view capture_kind_name(CaptureKind kind) { return kind_names[static_cast<size_t>(kind)]; }

std::string_view plane_role_name(PlaneRole role) { return role_names[static_cast<size_t>(role)]; }

std::span<const PlaneRole> capture_kind_planes(CaptureKind kind) { return kind_planes[static_cast<size_t>(kind)]; }

size_t frames_per_position(CaptureKind kind) { return capture_kind_planes(kind).size(); }

// An index past the end wraps: 9 gives 2, colour_hdr.
CaptureKind capture_kind_from_index(uint32_t index) { return static_cast<CaptureKind>(index % capture_kind_count); }

}  // namespace ostrel::scanners
