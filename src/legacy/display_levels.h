// Display levels: the levels the levels conversion applies, made from a
// frame's three channel histograms and the automatic-levels measurements.
// Each channel is pushed through its own levels into a histogram of
// displayed 8-bit values; the master black and white are read from the
// average of the three, the master gamma from the frame's (or the roll's)
// anchor. For one frame, for a whole roll with a common black-point
// balance, and from the histograms alone when automatic levels cannot run.
//
// Process codes: 0 and 1 negative, 2 and 3 positive; 1 and 3 black and
// white. Pure functions; any thread.
#pragma once

#include "legacy/autolevels.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ostrel::legacy {

inline constexpr size_t histogram_bins = 4096;  // a 16-bit value shifted right by 4
using ChannelHistogram = std::array<uint32_t, histogram_bins>;
using ChannelHistograms = std::array<ChannelHistogram, 3>;  // R, G, B
using DisplayHistogram = std::array<uint32_t, 256>;

struct ChannelLevels {
  float black = 0;  // 0..255
  float gamma = 1;
  float white = 255;
  float crossover = 0;
  bool operator==(const ChannelLevels&) const = default;
};

// Master, R, G, B; the master's crossover is always 0.
struct FrameLevels {
  std::array<ChannelLevels, 4> channels{};
  const ChannelLevels& master() const { return channels[0]; }
  bool operator==(const FrameLevels&) const = default;
};

struct AutoLevelsSummary {
  size_t count = 0;   // frame results summarised
  Triple offset{};    // median of log10(black_c) − Yb
  Triple crossover{};  // confidence-weighted means
  float luma = 0;     // median of Yb, the luma of the log black points
  float anchor = 0;   // median of the anchors
};

// Counts every sample of interleaved 16-bit RGB into its channel's bin.
ChannelHistograms channel_histograms(std::span<const uint16_t> rgb);

FrameLevels init_channel_levels(const Triple& black, const Triple& white, const Triple& crossover, uint8_t process);

// The position of `fraction` of the counts from bin `from` up to 4079, as a
// level (bin centre / 16); 254 when never reached, and for an empty
// histogram 1 below the middle and 254 above it.
float histogram_point(const ChannelHistogram& h, float fraction, size_t from);

DisplayHistogram channel_display_histogram(const ChannelHistogram& h, const ChannelLevels& levels, uint8_t process);

// Per bin, the sum of each channel's count divided by three (truncated).
DisplayHistogram combined_display_histogram(const std::array<DisplayHistogram, 3>& channels);

// The master gamma that moves the anchor halfway, in log terms, towards a
// displayed 0.45: held to 0.75..1.35. lo and white: the master points.
float master_gamma_for_anchor(float anchor, float lo, float white);

std::optional<AutoLevelsSummary> summarise_frame_autolevels(std::span<const FrameAutoLevels> frames);

// base: the roll base (clamped to 2..254.5 here). A roll list of fewer than
// two results is not used.
FrameLevels frame_auto_levels(const ChannelHistograms& histograms, const FrameAutoLevels& frame, const Triple& base,
                              std::span<const FrameAutoLevels> roll, uint8_t process);

FrameLevels roll_auto_levels(const Triple& base, const AutoLevelsSummary& summary,
                             std::span<const ChannelHistograms> frames, uint8_t process);
// The same from the frames' counts summed bin by bin (add_counts). Every
// frame's bin lands in the same shown bin, so the shown counts of the sum
// are the sums of the frames' shown counts: one pass over the bins however
// many frames the roll has.
FrameLevels roll_auto_levels(const Triple& base, const AutoLevelsSummary& summary, const ChannelHistograms& summed,
                             uint8_t process);

// Adds `frame` into `sum` bin by bin, a sum past the counts' range held at
// its top, whatever the order of the additions.
void add_counts(ChannelHistograms& sum, const ChannelHistograms& frame);

struct OwnCalibration {
  bool present = false;
  Triple values{};
};

FrameLevels histogram_levels(const ChannelHistograms& histograms, bool convert, uint8_t process, const Triple& base,
                             const OwnCalibration& own);

// One frame of a roll as the command-line levels see it.
struct FrameEntry {
  ChannelHistograms histograms{};
  CellGrid grid;
};

struct FrameStep {
  size_t index = 0;  // of the frame entry
  FrameAutoLevels solved;
  FrameLevels levels;
};

// From entry `next` on: the first frame the solver gives a result for, with
// its levels (no roll list); `next` moves past it. None at the end.
std::optional<FrameStep> autolevels_frame_step(std::span<const FrameEntry> entries, const Triple& roll_base,
                                               uint8_t process, size_t& next);

// The roll base clamped to what the solver and the levels need.
Triple clamp_roll_base(const Triple& base);

}  // namespace ostrel::legacy
