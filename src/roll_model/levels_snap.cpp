/*
 * Converts levels field by field, because the two structs order them differently: gamma precedes
 * white in ChannelLevels and follows it in LevelsSnap.
 */
#include "roll_model/levels_snap.h"

namespace ostrel::gui {

legacy::FrameLevels identity_levels() { return legacy::FrameLevels{}; }

legacy::ChannelLevels channel_levels_from(const LevelsSnap& stored) {
  return legacy::ChannelLevels{stored.black, stored.gamma, stored.white, stored.crossover};
}

LevelsSnap levels_snap_from(const legacy::ChannelLevels& levels) {
  return LevelsSnap{levels.black, levels.white, levels.gamma, levels.crossover};
}

}  // namespace ostrel::gui
