// The Legacy analysis of a whole roll: from the prescan to the decisions
// the renderer needs besides the tables. In order: the roll's density
// reference and the prescan as 12-bit density codes; the film base in the
// gaps between frames; every frame sampled and all of them analysed
// together, in passes that each make a frame's samples again from its
// prescan columns; per frame the tone conversion, the colour cast from its
// highlights, the subject step and the brightness decision; the roll pass
// that evens brightness out between similar frames; and the records.
//
//   auto prescan = legacy_prescan_roll(scan, session.scan.frontier_px, spans);
//   auto decisions = analyse_legacy_roll(*prescan, roll_base, anchor, tables.velket_gains, tables);
//
// Pure computation on the caller's thread: no file, no log line, no state
// between calls. Every failure comes back as an error text.
#pragma once

#include "base/result.h"
#include "legacy/frame_analysis.h"
#include "legacy/prescan.h"
#include "records/legacy_decisions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::legacy {

struct LegacyTables;

// A frame's colour cast: its own estimate from the highlights, the pooled
// cast of the frame analysis it is blended with, and the result v. Each
// is (R, 0, B) but the reference, which keeps its green.
struct FrameCast {
  Int3 own{};
  Int3 reference{};
  Int3 v{};
};
// toned: the frame's codes through its tone tables, one R, G, B triple
// per sample.
Result<FrameCast> frame_colour_cast(const FrameAnalysis& frame, std::span<const int64_t> toned,
                                    const LegacyTables& tables);

// The whole analysis. roll_base: the measured film base on the 0..65535
// scale, when there is one; zero_anchor: the film's Zero anchor on the same
// scale; gains: per-channel Q10 scale of every code (the tables'
// velket_gains).
Result<RollDecisions> analyse_legacy_roll(const LegacyPrescan& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables);
// The same, with the prescan's picture given up once its density codes
// are made, so that a long roll's picture and its analysis are not held
// together; the prescan keeps its size, frames and gaps.
Result<RollDecisions> analyse_legacy_roll(LegacyPrescan&& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables);
// The same from the prescan's stream, read again for each pass over the
// roll: it holds a frame's columns of the prescan and one frame's samples
// at a time besides the frames' summaries, so that its memory barely grows
// with the roll's length. The stream's scan file stays open meanwhile.
Result<RollDecisions> analyse_legacy_roll(PrescanStream& prescan, const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const Int3& gains,
                                          const LegacyTables& tables);
// The same from the prescan's stream read once, its picture made side by
// side on the pool and laid straight into the density codes every pass
// reads, without a picture of the roll held in between: what the window's
// analysis runs. The stream's own position stays where it was.
Result<RollDecisions> analyse_legacy_roll_read_once(const PrescanStream& prescan,
                                                    const std::optional<std::array<double, 3>>& roll_base,
                                                    const std::optional<double>& zero_anchor, const Int3& gains,
                                                    const LegacyTables& tables);

// The prescan's density codes, made once for every pass of the analysis:
// the read-once analysis in two steps, so that a caller may make the codes
// elsewhere than where it analyses them (the window's job makes them on
// the pool's workers and analyses on its own lowered thread).
struct PrescanCodes {
  LegacyPrescan shape;              // size, level, frames and gaps; no samples
  std::array<double, 3> reference{};  // the density reference the codes were made against
  std::vector<uint16_t> codes;      // column after column, each its rows of R, G, B
};
// The stream read once, its picture laid side by side on the pool straight
// into the codes; the errors of legacy_reference and of the stream.
Result<PrescanCodes> legacy_prescan_codes(const PrescanStream& prescan,
                                          const std::optional<std::array<double, 3>>& roll_base,
                                          const std::optional<double>& zero_anchor, const LegacyTables& tables);
// The analysis of those codes: analyse_legacy_roll_read_once's decisions.
Result<RollDecisions> analyse_legacy_roll(PrescanCodes&& codes, const Int3& gains, const LegacyTables& tables);

// The plain form of the analysis, beside which the others are checked:
// each pass takes every column's codes through the logarithm again, as
// legacy_density_codes makes them, instead of looking them up once for the
// roll. The same decisions, several times slower.
Result<RollDecisions> analyse_legacy_roll_by_formula(const LegacyPrescan& prescan,
                                                     const std::optional<std::array<double, 3>>& roll_base,
                                                     const std::optional<double>& zero_anchor, const Int3& gains,
                                                     const LegacyTables& tables);

}  // namespace ostrel::legacy
