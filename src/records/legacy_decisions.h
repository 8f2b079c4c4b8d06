// The stored result of the Legacy engine's analysis of one roll: the
// roll-wide values and one entry per analysed frame with its diagnostics.
// Kept as the member "legacy" of the roll's session.json and written alone
// as "decisions.json" by the command-line Legacy conversion.
#pragma once

#include "records/legacy_diagnostics.h"
#include "records/record.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

// The layout of the record that the engine writes today; a record with
// another schema is analysed again rather than reused.
inline constexpr std::string_view legacy_decisions_schema = "ostrel-legacy/2";

struct FrameDecisions {
  uint32_t index = 0;   // the frame's number
  uint64_t x0 = 0;      // first column on the prescan strip; finds the frame
  uint64_t x1 = 0;      // end column on the prescan strip
  uint8_t exclusion = 0;
  ChannelInts slope{};
  ChannelInts offset{};
  ChannelInts v{};
  int32_t a0 = 0;
  int32_t g = 0;
  int32_t aim = 0;
  int32_t latd = 0;
  int32_t corr = 0;
  FrameDiag diag;
  bool operator==(const FrameDecisions&) const = default;
};

struct RollDecisions {
  std::string schema;
  std::array<double, 3> reference{};  // written as null when not finite, so such a record is dropped on reading
  ChannelInts mapping_offset{};
  ChannelInts base{};
  std::string base_path;  // "explicit", "mapping anchor (roll base)", "mapping anchor (no gaps)"
  ChannelInts base_conditioned{};
  ChannelInts gains{};
  int32_t slope_min = 0;
  int32_t slope_max = 0;
  int32_t frame_count_factor = 0;
  bool hd_enabled = false;
  int32_t hd_shift = 0;
  std::vector<FrameDecisions> frames;  // in the order the engine produced them
  bool operator==(const RollDecisions&) const = default;
};

inline const auto& describe(records::RecordTag<FrameDecisions>) {
  using namespace records;
  static const auto desc = record<FrameDecisions>("FrameDecisions",
                                                  required("index", &FrameDecisions::index),
                                                  required("x0", &FrameDecisions::x0),
                                                  required("x1", &FrameDecisions::x1),
                                                  required("exclusion", &FrameDecisions::exclusion),
                                                  required("slope", &FrameDecisions::slope),
                                                  required("offset", &FrameDecisions::offset),
                                                  required("v", &FrameDecisions::v),
                                                  required("a0", &FrameDecisions::a0),
                                                  required("g", &FrameDecisions::g),
                                                  required("aim", &FrameDecisions::aim),
                                                  required("latd", &FrameDecisions::latd),
                                                  required("corr", &FrameDecisions::corr),
                                                  defaulted("diag", &FrameDecisions::diag, FrameDiag{}));
  return desc;
}

// The roll's reference triple keeps the null form for a value that is not
// finite: such a record is dropped the next time the session is read, and
// the engine simply analyses the roll again.
struct ReferenceTriple {
  using Triple = std::array<double, 3>;
  static bool read(records::Reader& r, Triple& out) { return records::Codec<Triple>::read(r, out); }
  static bool from_value(const records::Value& v, Triple& out, std::string& error) {
    return records::Codec<Triple>::from_value(v, out, error);
  }
  static void write(records::JsonWriter& w, const Triple& v) {
    w.begin_array();
    for (double e : v) w.number(e);  // null when not finite
    w.end_array();
  }
};

inline const auto& describe(records::RecordTag<RollDecisions>) {
  using namespace records;
  static const auto desc = record<RollDecisions>("RollDecisions",
                                                 required("schema", &RollDecisions::schema),
                                                 required("reference", &RollDecisions::reference).as<ReferenceTriple>(),
                                                 required("mapping_offset", &RollDecisions::mapping_offset),
                                                 required("base", &RollDecisions::base),
                                                 required("base_path", &RollDecisions::base_path),
                                                 required("base_conditioned", &RollDecisions::base_conditioned),
                                                 required("gains", &RollDecisions::gains),
                                                 required("slope_min", &RollDecisions::slope_min),
                                                 required("slope_max", &RollDecisions::slope_max),
                                                 required("frame_count_factor", &RollDecisions::frame_count_factor),
                                                 required("hd_enabled", &RollDecisions::hd_enabled),
                                                 required("hd_shift", &RollDecisions::hd_shift),
                                                 required("frames", &RollDecisions::frames));
  return desc;
}

// The text of "decisions.json": the record in the file form, two spaces a
// level, no line break after the closing brace.
std::string roll_decisions_to_pretty_json(const RollDecisions& decisions);

}  // namespace ostrel
