// The film window's native window: a second GLFW window that shares the
// main window's OpenGL context (so texture names such as "wizard_preview"
// work in both), with an ImGui context and font atlas of its own and input
// callbacks that route its events to that context. It is drawn from inside
// the main window's update: `frame` switches both contexts, draws one frame
// and switches back. Interface thread only.
#pragma once

#include "base/result.h"
#include "gui/platform/input_feed.h"
#include "gui/platform/window.h"

#include <array>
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

// A rectangle of the screen in pixels, and the widths of a window's frame
// (its title bar above) as the desktop draws it: all zero without a
// window manager.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
};
struct WindowFrame {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Where a window of `width` × `height` pixels goes so that it and its frame
// lie on the work area, centred in it; one too large for it keeps its title
// bar at the area's top left, where it can still be taken and moved.
std::array<int, 2> window_place_in(const ScreenArea& area, const WindowFrame& frame, int width, int height);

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
  static void install_callbacks(GLFWwindow* w);
  template <class F>
  static void in_context(GLFWwindow* w, F&& f);

  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<OffscreenTarget> offscreen_;  // hidden windows only
  InputFeed input_;
};

}  // namespace ostrel::gui
