// What the screen will show of one scan channel under the levels
// conversion: the CPU form of one channel of the levels program (with the
// invert switch on, leaving out the colour correction, the coupling, the
// contrast and the black-and-white luma), and a scan histogram carried
// through it into a histogram of displayed 8-bit values. Pure functions;
// any thread.
#pragma once

#include "legacy/display_levels.h"

#include <array>
#include <cstdint>
#include <span>

namespace ostrel::gui {

// One channel's curve, fixed before samples are taken: from the channel's
// levels, the master levels and the film process (0 C-41, 1 B&W, 2 E-6,
// 3 B&W reversal). Levels are black and white on 0..255, gamma and
// crossover as stored.
class DisplayCurve {
 public:
  DisplayCurve(const legacy::ChannelLevels& channel, const legacy::ChannelLevels& master, uint8_t process);
  // The displayed value (0..1) of scan value x (0..1).
  [[nodiscard]] float operator()(float x) const;

 private:
  uint8_t process_;
  float black_, white_, crossover_, gamma_;
  float log_black_, span_;
  float master_black_, master_span_, master_exponent_;
};

float display_curve(const DisplayCurve& curve, float x);

// Spreads the 4096-bin scan histogram of one channel over 256 display
// bins: each scan bin's edges go through the curve; a bin that stays within
// one display level lands on the nearest one, a wider one is shared out in
// proportion to the levels it covers.
void tone_curve_samples(std::array<float, 256>& out, std::span<const uint32_t, legacy::histogram_bins> scan,
                        const legacy::ChannelLevels& channel, const legacy::ChannelLevels& master, uint8_t process);

}  // namespace ostrel::gui
