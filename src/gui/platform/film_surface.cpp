/*
 * Runs the film window beside the main one, with its own GL and ImGui contexts. `open` creates and
 * places the window, then sets up its contexts and callbacks; `frame` draws into it from within
 * the main window's update; the destructor takes it all down. Each of the three switches contexts
 * for its own duration and puts the caller's back. A hidden window draws into an offscreen target,
 * from which its frames can be read.
 */
#include "gui/platform/film_surface.h"

#include "gui/platform/offscreen.h"

#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui/backends/imgui_impl_glfw.h>
#include <imgui/backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <optional>

namespace ostrel::gui {
namespace {

std::function<void(const RgbaImage&)> g_frame_observer;  // interface thread only

}  // namespace

// Runs a callback of the window's with its ImGui context current.
template <class F>
void FilmSurface::in_context(GLFWwindow* w, F&& f) {
  // The window's user pointer is the only way from a GLFW callback to its surface. `open` sets it
  // before it installs the callbacks, and the surface can be neither copied nor moved, so the
  // address holds until the destructor destroys the window.
  auto* surface = static_cast<FilmSurface*>(glfwGetWindowUserPointer(w));
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(surface->context_);
  f(*surface);
  ImGui::SetCurrentContext(previous);
  note_input_event();
}

// Keys, characters and buttons go through the window's feed, as the main
// window's do; the rest straight to ImGui.
void FilmSurface::install_callbacks(GLFWwindow* w) {
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int b, int a, int m) {
    in_context(win, [&](FilmSurface& s) {
      // GLFW's button callback carries no position, so the cursor is asked for and handed to the
      // feed with the press.
      double x = 0, y = 0;
      glfwGetCursorPos(win, &x, &y);
      s.input_.desktop_button(b, a, ImVec2(static_cast<float>(x), static_cast<float>(y)), m);
    });
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double x, double y) {
    in_context(win, [&](FilmSurface&) { ImGui_ImplGlfw_ScrollCallback(win, x, y); });
  });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int k, int, int a, int m) {
    in_context(win, [&](FilmSurface& s) { s.input_.desktop_key(k, a, m); });
  });
  glfwSetCharCallback(
      w, [](GLFWwindow* win, unsigned int c) { in_context(win, [&](FilmSurface& s) { s.input_.character(c); }); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int e) {
    in_context(win, [&](FilmSurface&) { ImGui_ImplGlfw_CursorEnterCallback(win, e); });
  });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int f) {
    in_context(win, [&](FilmSurface&) { ImGui_ImplGlfw_WindowFocusCallback(win, f); });
  });
  // Nothing is passed to ImGui here, so no context switch is needed.
  glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { note_input_event(); });
}

namespace {

// Saves the current GL and ImGui contexts and puts them back at the end.
struct ContextSwitch {
  // The initialisers save the contexts when the object is made. Declared as the first local of a
  // function, it is destroyed after the later ones and so restores on early returns too.
  GLFWwindow* gl = glfwGetCurrentContext();
  ImGuiContext* imgui = ImGui::GetCurrentContext();
  ~ContextSwitch() {
    glfwMakeContextCurrent(gl);
    ImGui::SetCurrentContext(imgui);
  }
};

}  // namespace

std::array<int, 2> window_place_in(const ScreenArea& area, const WindowFrame& frame, int width, int height) {
  // The result is where the content starts, inside the frame. With start 0, room 1920, borders of
  // 1 and size 800, spare is 1118 and the window goes to 0 + 1 + 559 = 560. A negative spare
  // counts as 0, which leaves the window directly after its leading border.
  const auto along = [](int start, int room, int before, int after, int size) {
    const int spare = room - before - after - size;
    return start + before + std::max(0, spare / 2);
  };
  return {along(area.x, area.width, frame.left, frame.right, width),
          along(area.y, area.height, frame.top, frame.bottom, height)};
}

void FilmSurface::set_frame_observer(std::function<void(const RgbaImage&)> observer) {
  g_frame_observer = std::move(observer);
}

Result<std::shared_ptr<FilmSurface>> FilmSurface::open(const std::string& title, int width, int height,
                                                       const std::function<void()>& set_up) {
  ContextSwitch restore;
  // The GL context current at the call is taken for the main window's, so this has to be called
  // with that one current.
  GLFWwindow* main = restore.gl;
  if (main == nullptr) return fail("there is no main window to open the film window beside");
  float xscale = 1.0f, yscale = 1.0f;
  glfwGetWindowContentScale(main, &xscale, &yscale);
  // Never taller or wider than the screen leaves room for: what the window
  // holds then scrolls, and its picture shrinks.
  std::optional<ScreenArea> work_area;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w > 0 && h > 0) work_area = ScreenArea{x, y, w, h};
    // The work area is in pixels and the size asked for in points. With 1600 pixels at scale 2 the
    // room is 800 - 48 = 752 points: 900 becomes 752, 600 stays. Without positive room the size is
    // left as asked.
    const auto fit = [xscale](int points, int pixels) {
      const int room = static_cast<int>(static_cast<float>(pixels) / xscale) - film_surface_frame_allowance;
      return pixels > 0 && room > 0 ? std::min(points, room) : points;
    };
    width = fit(width, w);
    height = fit(height, h);
  }
  const bool visible = main_window_visible();
  // Hints persist between window creations, so those set for an earlier window are cleared first.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  // Made hidden and shown once placed: left to itself the desktop may put
  // it where its foot lies past the screen's edge.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  const int pixels_wide = static_cast<int>(width * xscale);
  const int pixels_high = static_cast<int>(height * xscale);
  // The last argument shares GL objects such as textures with the main window.
  GLFWwindow* window = glfwCreateWindow(pixels_wide, pixels_high, title.c_str(), nullptr, main);
  if (window == nullptr) return fail("the window system refused a second window");
  if (work_area) {
    WindowFrame frame;
    // The frame's widths can be asked for only once the window exists, which is why placing
    // follows creation.
    glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
    const auto [px, py] = window_place_in(*work_area, frame, pixels_wide, pixels_high);
    glfwSetWindowPos(window, px, py);
  }
  if (visible) glfwShowWindow(window);
  // The constructor is private, out of reach of std::make_shared.
  std::shared_ptr<FilmSurface> surface(new FilmSurface);
  surface->window_ = window;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);  // the main window waits for the screen; two waits would halve the rate
  surface->context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(surface->context_);
  // No settings file: ImGui would otherwise save this context's window layout to its default file.
  ImGui::GetIO().IniFilename = nullptr;
  glfwSetWindowUserPointer(window, surface.get());
  // False keeps the backend from installing callbacks of its own; `install_callbacks` sets those
  // that switch context first.
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  install_callbacks(window);
  // GLSL 1.40 belongs to the OpenGL 3.1 context requested above. The backend creates its objects
  // in the current context, so the film window's must be current by now.
  ImGui_ImplOpenGL3_Init("#version 140");
  if (set_up) set_up();
  if (!visible) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    // Framebuffer objects are not shared between contexts, so the target is made while the film
    // window's is current. It keeps this size, as the window cannot be resized by the user.
    surface->offscreen_ = std::make_unique<OffscreenTarget>();
    surface->offscreen_->create(fw, fh);
  }
  return surface;
}

FilmSurface::FilmSurface() = default;

// A hidden window (under test) has no focus to lose.
bool FilmSurface::focused() const { return offscreen_ || glfwGetWindowAttrib(window_, GLFW_FOCUSED) != 0; }

FilmSurface::~FilmSurface() {
  ContextSwitch restore;
  // The target and the backends' objects are released in the context they were made in. The
  // backends shut down before the ImGui context they are attached to goes, and the native window
  // goes last.
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(context_);
  if (offscreen_) offscreen_->destroy();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context_);
  glfwDestroyWindow(window_);
}

void FilmSurface::frame(const std::function<void(bool close_requested)>& body) {
  ContextSwitch restore;
  glfwMakeContextCurrent(window_);
  ImGui::SetCurrentContext(context_);
  // The flag is read and cleared at once, so each request reaches `body` in one frame and `body`
  // decides what comes of it.
  bool close_requested = glfwWindowShouldClose(window_) != 0;
  glfwSetWindowShouldClose(window_, GLFW_FALSE);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // ImGui::NewFrame works through the input queued so far, so the feed hands over its events
  // before that call.
  input_.before_new_frame(ImGui::GetIO());
  // What the feed still holds needs frames of its own.
  if (input_.pending()) note_input_event();
  // A hook that returns true counts as a request to close, just like the window's own button.
  if (frame_hooks().before && frame_hooks().before(WindowRole::film)) close_requested = true;
  ImGui::NewFrame();
  input_.after_new_frame(ImGui::GetIO());
  // One undecorated ImGui window covers the whole work area and holds whatever `body` draws.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->WorkPos);
  ImGui::SetNextWindowSize(vp->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##film_body", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  body(close_requested);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  glBindFramebuffer(GL_FRAMEBUFFER, offscreen_ ? offscreen_->fbo : 0);
  glViewport(0, 0, fw, fh);
  glClearColor(0.106f, 0.106f, 0.106f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (offscreen_ && g_frame_observer) g_frame_observer(offscreen_->read());
  // The hook gets a function, not an image, so pixels are read back for it only if it calls that
  // function.
  if (frame_hooks().after && offscreen_) frame_hooks().after(WindowRole::film, [this] { return offscreen_->read(); });
  glfwSwapBuffers(window_);
}

}  // namespace ostrel::gui
