// The names of a roll's textures in the window's one registry.
#pragma once

#include <string>

namespace ostrel::gui {

struct RollSession;

// The roll's name for one of its textures: "roll{id}/{name}", so that two
// open rolls never replace each other's pictures.
std::string roll_texture_name(const RollSession& roll, const std::string& name);

}  // namespace ostrel::gui
