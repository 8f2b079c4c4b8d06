// The film window's native window: a second GLFW window that shares the
// main window's OpenGL context (so texture names such as "wizard_preview"
// work in both), with an ImGui context and font atlas of its own and input
// callbacks that route its events to that context. It is drawn from inside
// the main window's update: `frame` switches both contexts, draws one frame
// and switches back. Interface thread only.
#pragma once

#include "base/result.h"
#include "gui/platform/window.h"

#include <functional>
#include <memory>
#include <string>

struct GLFWwindow;
struct ImGuiContext;

namespace ostrel::gui {

struct OffscreenTarget;

// Points kept free around the film window on the screen for its title bar
// and frame (and a panel of the desktop).
inline constexpr int film_surface_frame_allowance = 48;

class FilmSurface {
 public:
  // Opens the window `width` × `height` points (less, on a screen too
  // small for it), hidden when the main window is; `set_up` runs once with
  // its ImGui context current (look, fonts).
  static Result<std::shared_ptr<FilmSurface>> open(const std::string& title, int width, int height,
                                                   const std::function<void()>& set_up);
  ~FilmSurface();  // defined where OffscreenTarget is complete
  FilmSurface(const FilmSurface&) = delete;
  FilmSurface& operator=(const FilmSurface&) = delete;

  // Draws one frame of the window filled by `body`, which is told whether
  // the user asked to close the window.
  void frame(const std::function<void(bool close_requested)>& body);

  // The window holds the desktop's keyboard focus.
  [[nodiscard]] bool focused() const;

  // For tests under a virtual X server: each frame of a hidden film window
  // is handed here (none: not read back).
  static void set_frame_observer(std::function<void(const RgbaImage&)> observer);

 private:
  FilmSurface();
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<OffscreenTarget> offscreen_;  // hidden windows only
};

}  // namespace ostrel::gui
