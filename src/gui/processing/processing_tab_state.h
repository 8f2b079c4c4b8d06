// What the Processing tab keeps between frames: its questions and windows,
// what its last draw left, and whether the History list held the keys.
#pragma once

#include "records/stored_enums.h"

#include <optional>

namespace ostrel::gui {

struct ProcessingTabState {
  bool confirm_delete_open = false;
  bool redetect_dialog_open = false;
  bool profiles_open = false;
  // The last roll method the tab changed, and the auto-rotate switch as its
  // last draw left it.
  std::optional<ColourMethod> last_roll_method;
  bool last_auto_rotate = true;
  // This build carries the orientation model (set at creation; tests choose).
  bool orientation_model = false;
  // The frame inspector's History held the keyboard focus last frame: Delete
  // then removes its selected rows, never whole frames.
  bool history_focused = false;
};

}  // namespace ostrel::gui
