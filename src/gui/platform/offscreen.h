// An off-screen colour buffer for hidden windows (test runs), whose default
// framebuffer has no pixels of its own: frames are rendered into it and
// read back top row first. Made and used with its window's GL context
// current; framebuffers are not shared between contexts.
#pragma once

#include "gui/platform/window.h"

namespace ostrel::gui {

struct OffscreenTarget {
  unsigned fbo = 0;
  unsigned colour = 0;
  int width = 0;
  int height = 0;

  void create(int w, int h);
  [[nodiscard]] RgbaImage read() const;
  void destroy();
};

}  // namespace ostrel::gui
