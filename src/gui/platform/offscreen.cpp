/*
 * Renders into a framebuffer object backed by one RGBA8 renderbuffer and copies its pixels into an
 * image. create comes before read, and destroy before another create, which would overwrite the GL
 * names held.
 */
#include "gui/platform/offscreen.h"

#include <epoxy/gl.h>

#include <cstring>
#include <vector>

namespace ostrel::gui {

// Leaves the new framebuffer bound, so drawing that follows lands in it. There is no depth or
// stencil attachment.
void OffscreenTarget::create(int w, int h) {
  width = w;
  height = h;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
}

RgbaImage OffscreenTarget::read() const {
  RgbaImage img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
  // GL rows run bottom to top.
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> tmp(row);
  // Swaps rows from both ends inwards: with height 5, rows 0 and 4, then 1 and 3, while row 2
  // stays.
  for (int y = 0; y < height / 2; ++y) {
    uint8_t* a = img.pixels.data() + static_cast<size_t>(y) * row;
    uint8_t* b = img.pixels.data() + static_cast<size_t>(height - 1 - y) * row;
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  return img;
}

// Zeroed names make a second call do nothing.
void OffscreenTarget::destroy() {
  if (fbo) glDeleteFramebuffers(1, &fbo);
  if (colour) glDeleteRenderbuffers(1, &colour);
  fbo = colour = 0;
}

}  // namespace ostrel::gui
