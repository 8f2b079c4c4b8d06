// The native main window: GLFW with an OpenGL 3.1 context and Dear ImGui.
// The only place besides the film window that touches GLFW and the ImGui
// back ends.
#pragma once

#include "base/result.h"
#include "gui/services/repaint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImFontAtlas;

namespace ostrel::gui {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// What the window looks like when it opens.
struct WindowDescription {
  std::string app_name;  // also the title
  std::string app_id;    // the X11 class the window system sees
  int width = 0;         // inner size in points
  int height = 0;
  RgbaImage icon;
  // Fills the window's font atlas at its pixels per point (the atlas is
  // empty). The toolkit runs it on a thread of its own while it makes the
  // window and its GL context, so it must not touch any ImGui context.
  std::function<void(ImFontAtlas& atlas, float content_scale)> fonts;
};

// The driver's own description of the OpenGL context.
struct GraphicsInfo {
  std::string renderer;
  std::string vendor;
  std::string version;
};

// What the toolkit hands the application when it builds it.
struct CreationContext {
  std::optional<GraphicsInfo> graphics;  // none without an OpenGL context
  bool has_imgui = false;                // an ImGui context is current
  float content_scale = 1.0f;            // pixels per point
  RepaintHandle repaint;                 // wakes this window's loop
  bool fonts_loaded = false;             // the description's fonts are the context's atlas
};

// What the window asks of the application each frame. `update` draws one
// frame with ImGui; its argument is true when the user asked to close the
// window during this frame, and the application decides what that means.
// The factory is called once, on the main thread, after the window exists.
struct WindowCallbacks {
  std::function<void(bool close_requested)> update;
  std::function<bool()> quit_now;
  std::function<void()> on_exit;  // runs once after the loop ends
};

using AppFactory = std::function<WindowCallbacks(const CreationContext&)>;

// For tests: a hidden window rendered into an off-screen buffer, a limited
// number of frames and the pixels of the last frame.
struct WindowRunOptions {
  bool visible = true;
  std::optional<int> max_frames;
  std::function<void(const RgbaImage&)> on_last_frame;
  // Called on the window's thread each time the loop goes to sleep waiting
  // for input, a repaint request or a timed repaint: a test can tell an idle
  // window from one still busy drawing, whatever the machine's speed.
  std::function<void()> on_sleep;
};

// Runs the window until the application quits. Fails when the window system
// cannot be reached or the window cannot be created.
Result<void> run_window(const WindowDescription& description, const AppFactory& factory,
                        const WindowRunOptions& options = {});

// For the film window, which lives beside the main window: input on it
// wakes the main loop as the main window's own input does, and it is
// hidden when the main window is (test runs).
void note_input_event();
bool main_window_visible();

// For tests that drive the program through its own windows as a person
// would. `before` runs once the window toolkit has read a window's input and
// before its frame is built, with that window's ImGui context current: the
// pointer, buttons and characters put into its ImGuiIO then are the frame's
// input, and true stands for a press of the window's close button. `after` runs once a hidden window's frame is drawn
// and is handed a reader of its pixels (read only when called). Interface thread only; empty functions remove them.
enum class WindowRole : uint8_t { main, film };
struct FrameHooks {
  std::function<bool(WindowRole)> before;
  std::function<void(WindowRole, const std::function<RgbaImage()>& pixels)> after;
};
void set_frame_hooks(FrameHooks hooks);
// The hooks in force (the window's own files call them).
const FrameHooks& frame_hooks();

// The built-in program icon, decoded to RGBA.
RgbaImage builtin_icon();

// Writes an RGBA image as PNG (for screenshots); fails with the reason.
Result<void> write_png(const std::string& path, const RgbaImage& image);

}  // namespace ostrel::gui
