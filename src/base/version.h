// The program's version texts and the display of release version triples.
#pragma once

#include "version_texts.h"  // generated: program_version, build_revision, build_description

#include <fmt/format.h>

#include <cstdint>

namespace ostrel {

struct VersionTriple {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

inline constexpr VersionTriple running_version{program_version_major, program_version_minor, program_version_patch};

// Writes "major.minor.patch" to `out`, never padded.
template <class Out>
Out format_version_triple(const VersionTriple& v, Out out) {
  return fmt::format_to(out, "{}.{}.{}", v.major, v.minor, v.patch);
}

}  // namespace ostrel

// A triple shown through any placeholder ignores width, fill and precision.
template <>
struct fmt::formatter<ostrel::VersionTriple> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class Ctx>
  auto format(const ostrel::VersionTriple& v, Ctx& ctx) const {
    return ostrel::format_version_triple(v, ctx.out());
  }
};
