#include "library/srgb_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::library {

namespace {

using Vec = std::array<double, 3>;
using Mat = std::array<Vec, 3>;

Mat multiply(const Mat& a, const Mat& b) {
  Mat m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

Vec transform(const Mat& m, const Vec& v) {
  Vec out{};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) out[r] += m[r][k] * v[k];
  return out;
}

Mat inverse(const Mat& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat inv{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), for the transposed adjugate.
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      inv[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  return inv;
}

Vec xyz_of_chromaticity(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

// The white of the profile connection space, as ICC fixes it.
constexpr Vec d50{0.9642, 1.0, 0.8249};

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}
void put_u16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put_s15_16(std::string& out, double v) {
  put_u32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))));
}
void pad4(std::string& out) {
  while (out.size() % 4 != 0) out += '\0';
}

std::string xyz_tag(const Vec& v) {
  std::string t = "XYZ ";
  put_u32(t, 0);
  for (double c : v) put_s15_16(t, c);
  return t;
}

// A version 2 text description: the ASCII name, then empty Unicode and
// ScriptCode parts of their fixed sizes.
std::string description_tag(std::string_view name) {
  std::string t = "desc";
  put_u32(t, 0);
  put_u32(t, static_cast<uint32_t>(name.size() + 1));
  t += name;
  t += '\0';
  put_u32(t, 0);  // Unicode language
  put_u32(t, 0);  // Unicode count
  put_u16(t, 0);  // ScriptCode code
  t += '\0';      // ScriptCode count
  t.append(67, '\0');
  return t;
}

std::string text_tag(std::string_view text) {
  std::string t = "text";
  put_u32(t, 0);
  t += text;
  t += '\0';
  return t;
}

// The tone curve sampled at 1,024 evenly spaced encoded values.
std::string curve_tag() {
  constexpr int entries = 1024;
  std::string t = "curv";
  put_u32(t, 0);
  put_u32(t, entries);
  for (int k = 0; k < entries; ++k)
    put_u16(t, static_cast<uint32_t>(std::lround(srgb_to_linear(k / double(entries - 1)) * 65535.0)));
  return t;
}

struct Tag {
  const char* signature;
  std::string body;
};

// A version 2.1 display profile of `colour_space` ("RGB " or "GRAY") over
// the XYZ connection space, holding `tags`. Tags of equal bodies (the
// three tone curves of an RGB profile) share one copy, as readers allow.
std::string display_profile(std::string_view colour_space, std::span<const Tag> tags) {
  constexpr size_t header_size = 128;
  // The tag bodies after the table, each on a four-byte boundary.
  std::string bodies;
  std::string table;
  put_u32(table, static_cast<uint32_t>(tags.size()));
  const size_t first_body = header_size + 4 + 12 * tags.size();
  std::vector<std::pair<const std::string*, size_t>> placed;  // each body written, and where
  for (const Tag& tag : tags) {
    const auto same = std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return *p.first == tag.body; });
    size_t at = 0;
    if (same != placed.end()) {
      at = same->second;
    } else {
      at = first_body + bodies.size();
      placed.emplace_back(&tag.body, at);
      bodies += tag.body;
      pad4(bodies);
    }
    table += tag.signature;
    put_u32(table, static_cast<uint32_t>(at));
    put_u32(table, static_cast<uint32_t>(tag.body.size()));
  }
  const size_t total = first_body + bodies.size();

  std::string header;
  put_u32(header, static_cast<uint32_t>(total));
  put_u32(header, 0);           // preferred CMM: none
  put_u32(header, 0x02100000);  // version 2.1
  header += "mntr";
  header += colour_space;
  header += "XYZ ";
  for (uint32_t field : {2026u, 1u, 1u, 0u, 0u, 0u}) put_u16(header, field);  // a fixed date keeps files alike
  header += "acsp";
  put_u32(header, 0);  // platform
  put_u32(header, 0);  // flags
  put_u32(header, 0);  // manufacturer
  put_u32(header, 0);  // model
  put_u32(header, 0);  // attributes
  put_u32(header, 0);
  put_u32(header, 0);  // rendering intent: perceptual
  for (double c : d50) put_s15_16(header, c);
  put_u32(header, 0);  // creator
  header.resize(header_size, '\0');
  return header + table + bodies;
}

constexpr const char* profile_copyright = "No copyright, use freely";

std::string build_srgb_profile() {
  const Mat colorants = srgb_colorants_d50();
  const std::string curve = curve_tag();
  const Tag tags[] = {
      {"desc", description_tag(srgb_profile_name)},
      {"cprt", text_tag(profile_copyright)},
      {"wtpt", xyz_tag(d50)},
      {"rXYZ", xyz_tag({colorants[0][0], colorants[1][0], colorants[2][0]})},
      {"gXYZ", xyz_tag({colorants[0][1], colorants[1][1], colorants[2][1]})},
      {"bXYZ", xyz_tag({colorants[0][2], colorants[1][2], colorants[2][2]})},
      {"rTRC", curve},
      {"gTRC", curve},
      {"bTRC", curve},
  };
  return display_profile("RGB ", tags);
}

// A grey value's light is the tone curve's times the connection white: a
// grey picture encoded as sRGB encodes its neutrals.
std::string build_grey_profile() {
  const Tag tags[] = {
      {"desc", description_tag(grey_srgb_profile_name)},
      {"cprt", text_tag(profile_copyright)},
      {"wtpt", xyz_tag(d50)},
      {"kTRC", curve_tag()},
  };
  return display_profile("GRAY", tags);
}

}  // namespace

double srgb_to_linear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

std::array<std::array<double, 3>, 3> srgb_colorants_d50() {
  // Columns: the XYZ of each primary, scaled so that they add up to white.
  const Vec r = xyz_of_chromaticity(0.64, 0.33);
  const Vec g = xyz_of_chromaticity(0.30, 0.60);
  const Vec b = xyz_of_chromaticity(0.15, 0.06);
  const Vec d65 = xyz_of_chromaticity(0.3127, 0.3290);
  const Mat primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
  const Vec scale = transform(inverse(primaries), d65);
  Mat rgb_to_xyz{};
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) rgb_to_xyz[row][c] = primaries[row][c] * scale[c];
  // Bradford: to cone responses, scale by the whites' ratio, and back.
  const Mat bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
  const Vec from = transform(bradford, d65);
  const Vec to = transform(bradford, d50);
  const Mat ratio{{{to[0] / from[0], 0, 0}, {0, to[1] / from[1], 0}, {0, 0, to[2] / from[2]}}};
  const Mat adapt = multiply(inverse(bradford), multiply(ratio, bradford));
  return multiply(adapt, rgb_to_xyz);
}

const std::string& srgb_icc_profile() {
  static const std::string profile = build_srgb_profile();
  return profile;
}

const std::string& grey_srgb_icc_profile() {
  static const std::string profile = build_grey_profile();
  return profile;
}

}  // namespace ostrel::library
