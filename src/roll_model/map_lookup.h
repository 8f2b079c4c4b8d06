// The per-frame maps of an open roll are read far more often than written;
// this is the one lookup that gives the entry or nothing.
#pragma once

#include <cstdint>

namespace ostrel::gui {

template <typename Map>
auto found(const Map& map, uint32_t key) -> const typename Map::mapped_type* {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace ostrel::gui
