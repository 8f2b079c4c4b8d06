/*
 * Puts the roll's id before a texture's name: for roll 7, "strip" becomes "roll7/strip".
 */
#include "gui/roll/roll_textures.h"

#include "gui/roll/roll_session.h"

#include <fmt/format.h>

namespace ostrel::gui {

std::string roll_texture_name(const RollSession& roll, const std::string& name) {
  return fmt::format("roll{}/{}", roll.id, name);
}

}  // namespace ostrel::gui
