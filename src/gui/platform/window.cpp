#include "gui/platform/window.h"

#include "base/image_codecs.h"
#include "base/replace_file.h"
#include "base/thread.h"
#include "gui/platform/desktop_event_times.h"
#include "gui/platform/film_surface.h"
#include "gui/platform/gl_preview.h"
#include "gui/platform/input_feed.h"
#include "gui/platform/offscreen.h"

#include <epoxy/gl.h>
// GLFW after the GL loader, and without its own GL header.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui/backends/imgui_impl_glfw.h>
#include <imgui/backends/imgui_impl_opengl3.h>
#include <stb/stb_image.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

extern "C" const unsigned char ostrel_icon_png[];
extern "C" const unsigned char ostrel_icon_png_end[];

namespace ostrel::gui {
namespace {

// GLFW reports errors through a callback; the last one explains a failure.
std::mutex g_error_mutex;  // guards g_last_error
std::string g_last_error;

void on_glfw_error(int code, const char* description) {
  std::lock_guard lock(g_error_mutex);
  g_last_error = fmt::format("{} (GLFW error 0x{:05X})", description ? description : "unknown error", code);
}

std::string last_glfw_error() {
  std::lock_guard lock(g_error_mutex);
  return g_last_error.empty() ? std::string("unknown error") : g_last_error;
}

}  // namespace

RgbaImage builtin_icon() {
  // Decoded with the small PNG reader the toolkit already carries: the
  // icon is set before the first frame, and the image codec module is not
  // needed for that frame.
  const auto size = static_cast<int>(ostrel_icon_png_end - ostrel_icon_png);
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgba = stbi_load_from_memory(ostrel_icon_png, size, &width, &height, &channels, 4);
  if (rgba == nullptr) return {};
  RgbaImage img{width, height, {}};
  img.pixels.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  stbi_image_free(rgba);
  return img;
}

Result<void> write_png(const std::string& path, const RgbaImage& image) {
  std::vector<uchar> png;
  try {
    cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<uint8_t*>(image.pixels.data()));
    cv::Mat bgra;
    cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
    if (!encode_image(".png", bgra, png)) return fail_fmt("could not write {}", path);
  } catch (const cv::Exception& e) {
    return fail_fmt("could not write {}: {}", path, e.what());
  }
  return replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

namespace {

// Everything the window needs between set-up and shut-down.
struct OpenWindow {
  GLFWwindow* window = nullptr;
  OffscreenTarget offscreen;
  bool visible = true;
  std::shared_ptr<RepaintState> repaint;
  // The description's fonts, which the ImGui context shares and does not
  // own: it goes after the context.
  std::unique_ptr<ImFontAtlas> fonts;
};

// The description's fonts, baked while the native window and its GL
// context are made: each takes tens of milliseconds, on a cold start
// hundreds, and neither needs the other. ImGui's allocator counts into the
// current context, so the bake runs on its own thread only while no context
// exists, and none is made before `take` has joined it.
class FontBake {
 public:
  FontBake(std::function<void(ImFontAtlas&, float)> fonts, float content_scale)
      : fonts_(std::move(fonts)), atlas_(std::make_unique<ImFontAtlas>()), scale_(content_scale) {
    if (ImGui::GetCurrentContext() != nullptr) return;  // baked by `take`, on this thread
    auto thread = spawn_named(ThreadSpec{"font-bake"}, [this] { bake(); });
    if (thread.ok()) thread_ = std::move(thread).value();
  }
  FontBake(const FontBake&) = delete;
  FontBake& operator=(const FontBake&) = delete;
  ~FontBake() {
    if (thread_.joinable()) thread_.join();
  }

  // The baked atlas, at the window's own scale (baked again here should it
  // differ from the screen's the bake started with).
  std::unique_ptr<ImFontAtlas> take(float content_scale) {
    if (thread_.joinable()) thread_.join();
    if (!baked_ || scale_ != content_scale) {
      scale_ = content_scale;
      bake();
    }
    return std::move(atlas_);
  }

 private:
  void bake() {
    fonts_(*atlas_, scale_);
    // The GL back end uploads the atlas as RGBA: converted here too.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas_->GetTexDataAsRGBA32(&pixels, &width, &height);
    baked_ = true;
  }

  std::function<void(ImFontAtlas&, float)> fonts_;
  std::unique_ptr<ImFontAtlas> atlas_;
  float scale_ = 1.0f;
  bool baked_ = false;
  Thread thread_;
};

// Set by the input callbacks, read by the loop (main thread only): after
// input the loop draws two more frames so that hover and active states
// settle.
bool g_input_seen = false;
bool g_main_visible = true;

// The main window's key presses, characters and clicks, in the order the
// desktop reported them: ImGui's back end would keep only their state.
InputFeed g_input;
// The desktop's own times of the main window's key and button events.
DesktopEventTimes g_event_times;
GLFWwindow* g_main_window = nullptr;

// Lets GLFW take the desktop's events, their times noted first.
void poll_events() {
  g_event_times.note_queued(g_main_window);
  glfwPollEvents();
}

void note_input(GLFWwindow*) { g_input_seen = true; }
void note_cursor(GLFWwindow*, double, double) { g_input_seen = true; }
void note_scroll(GLFWwindow* w, double x, double y) {
  g_input_seen = true;
  ImGui_ImplGlfw_ScrollCallback(w, x, y);
}
void note_button(GLFWwindow* w, int button, int action, int mods) {
  g_input_seen = true;
  double x = 0, y = 0;
  glfwGetCursorPos(w, &x, &y);
  const auto at = g_event_times.take(DesktopEventKind::button, button, action == GLFW_PRESS);
  g_input.desktop_button(button, action, ImVec2(static_cast<float>(x), static_cast<float>(y)), mods,
                         at.value_or(InputFeed::Clock::now()));
}
void note_key(GLFWwindow*, int key, int scancode, int action, int mods) {
  g_input_seen = true;
  const auto at = g_event_times.take(DesktopEventKind::key, scancode, action != GLFW_RELEASE);
  g_input.desktop_key(key, action, mods, at.value_or(InputFeed::Clock::now()));
}
void note_char(GLFWwindow*, unsigned int codepoint) {
  g_input_seen = true;
  g_input.character(codepoint);
}
void note_enter(GLFWwindow* w, int entered) {
  g_input_seen = true;
  ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}
void note_focus(GLFWwindow* w, int focused) {
  g_input_seen = true;
  ImGui_ImplGlfw_WindowFocusCallback(w, focused);
}
void note_size(GLFWwindow*, int, int) { g_input_seen = true; }

// In place of the back end's own: keys, characters and buttons go through
// the feed; the wheel, the pointer's coming and going and the focus go
// straight to ImGui, whose state is all they have.
void install_input_callbacks(GLFWwindow* w) {
  glfwSetCursorPosCallback(w, note_cursor);
  glfwSetScrollCallback(w, note_scroll);
  glfwSetMouseButtonCallback(w, note_button);
  glfwSetKeyCallback(w, note_key);
  glfwSetCharCallback(w, note_char);
  glfwSetCursorEnterCallback(w, note_enter);
  glfwSetWindowFocusCallback(w, note_focus);
  glfwSetFramebufferSizeCallback(w, note_size);
  glfwSetWindowRefreshCallback(w, note_input);
}

std::string gl_string(GLenum name) {
  const auto* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

// Creates the native window with its GL context, ImGui and its back ends,
// and for hidden windows the off-screen buffer.
Result<OpenWindow> set_up_window(const WindowDescription& description, const WindowRunOptions& options) {
  glfwSetErrorCallback(on_glfw_error);
  g_main_visible = options.visible;
  if (!glfwInit()) return fail_fmt("the window system could not be reached: {}", last_glfw_error());
  // The screen's scale is the window's under X11; `take` checks it.
  std::optional<FontBake> fonts;
  if (description.fonts) {
    float xscale = 1.0f, yscale = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &xscale, &yscale);
    fonts.emplace(description.fonts, xscale);
  }

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, description.app_id.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, description.app_id.c_str());
  // A window on screen is never larger than the screen leaves room for
  // (a 1366 x 768 laptop); its panels then scroll.
  int width = description.width, height = description.height;
  GLFWmonitor* monitor = options.visible ? glfwGetPrimaryMonitor() : nullptr;
  if (monitor != nullptr) {
    int x = 0, y = 0, w = 0, h = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
    if (w > film_surface_frame_allowance) width = std::min(width, w - film_surface_frame_allowance);
    if (h > film_surface_frame_allowance) height = std::min(height, h - film_surface_frame_allowance);
  }
  GLFWwindow* window = glfwCreateWindow(width, height, description.app_name.c_str(), nullptr, nullptr);
  if (window == nullptr) return fail_fmt("the main window could not be created: {}", last_glfw_error());

  if (!description.icon.pixels.empty()) {
    GLFWimage icon{description.icon.width, description.icon.height,
                   const_cast<unsigned char*>(description.icon.pixels.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(options.visible ? 1 : 0);

  std::unique_ptr<ImFontAtlas> atlas;
  if (fonts) {
    float xscale = 1.0f, yscale = 1.0f;
    glfwGetWindowContentScale(window, &xscale, &yscale);
    atlas = fonts->take(xscale);
  }
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(atlas.get());
  ImGui::GetIO().IniFilename = nullptr;  // the window keeps no layout file
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  install_input_callbacks(window);
  g_main_window = window;
  ImGui_ImplOpenGL3_Init("#version 140");

  // glfwPostEmptyEvent is the one GLFW call any thread may make.
  OpenWindow open{
      window, {}, options.visible, std::make_shared<RepaintState>([] { glfwPostEmptyEvent(); }), std::move(atlas)};
  if (!options.visible) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    open.offscreen.create(fw, fh);
  }
  return open;
}

CreationContext creation_context(const OpenWindow& open) {
  float xscale = 1.0f, yscale = 1.0f;
  glfwGetWindowContentScale(open.window, &xscale, &yscale);
  return CreationContext{GraphicsInfo{gl_string(GL_RENDERER), gl_string(GL_VENDOR), gl_string(GL_VERSION)}, true,
                         xscale, RepaintHandle(open.repaint), open.fonts != nullptr};
}

// Sleeps until an event, a repaint request or the earliest timed repaint.
void wait_for_work(const OpenWindow& open, const WindowRunOptions& options) {
  const auto deadline = open.repaint->deadline();
  if (!deadline) {
    if (options.on_sleep) options.on_sleep();
    glfwWaitEvents();
    return;
  }
  const double seconds = std::chrono::duration<double>(*deadline - RepaintState::Clock::now()).count();
  if (seconds > 0) {
    if (options.on_sleep) options.on_sleep();
    glfwWaitEventsTimeout(seconds);
  } else {
    poll_events();
  }
}

// Sleeps until a frame is due: input, a close request, a repaint request or
// a timed repaint whose time has come. A timed request wakes the loop only
// to recompute how long to sleep.
void sleep_until_frame_due(const OpenWindow& open, const WindowRunOptions& options) {
  // Events are taken first even when a frame is already due: a screen that
  // asks for a frame every frame (a held film arrow) must still see the
  // button go up.
  poll_events();
  for (;;) {
    if (g_input_seen || glfwWindowShouldClose(open.window) || open.repaint->take_dirty()) return;
    const auto deadline = open.repaint->deadline();
    if (deadline && *deadline <= RepaintState::Clock::now()) return;
    wait_for_work(open, options);
  }
}

// A fingerprint of what a frame draws: every vertex, index and command of
// its draw lists, and the framebuffer size.
uint64_t draw_data_fingerprint(const ImDrawData* data, int fw, int fh) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  auto mix = [&h](const void* bytes, size_t n) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(&fw, sizeof fw);
  mix(&fh, sizeof fh);
  for (int i = 0; data != nullptr && i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    mix(list->VtxBuffer.Data, static_cast<size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    mix(list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      mix(&cmd.ClipRect, sizeof cmd.ClipRect);
      mix(&cmd.TextureId, sizeof cmd.TextureId);
      mix(&cmd.VtxOffset, sizeof cmd.VtxOffset);
      mix(&cmd.IdxOffset, sizeof cmd.IdxOffset);
      mix(&cmd.ElemCount, sizeof cmd.ElemCount);
      const bool has_callback = cmd.UserCallback != nullptr;
      mix(&has_callback, sizeof has_callback);
      // A film preview is drawn again when what it shows changed.
      if (cmd.UserCallback == preview_paint_trampoline) {
        const uint64_t paint = preview_paint_fingerprint(cmd.UserCallbackData);
        mix(&paint, sizeof paint);
      }
    }
  }
  return h;
}

FrameHooks g_frame_hooks;  // interface thread only

// Runs frames until the application quits (or the test's frame limit).
void run_frame_loop(OpenWindow& open, WindowCallbacks& app, const WindowRunOptions& options) {
  int frames = 0;
  int settle_frames = 2;  // the first frames lay out the windows
  bool close_requested = false;
  // What the window shows now. A frame that would draw the same again is
  // not rendered: a repaint that changed nothing (the memory sampler asks
  // for one every second) then costs no rendering, which with software
  // OpenGL is most of a frame's work. After input or an expose the frame is
  // always drawn.
  std::optional<uint64_t> shown;
  while (!(app.quit_now && app.quit_now())) {
    if (options.max_frames && frames >= *options.max_frames) break;
    if (!open.visible || settle_frames > 0) poll_events();
    else sleep_until_frame_due(open, options);
    open.repaint->take_dirty();
    open.repaint->clear_deadline_if_passed(RepaintState::Clock::now());
    const bool input = g_input_seen;
    if (input) {
      g_input_seen = false;
      settle_frames = 2;
    } else if (settle_frames > 0) {
      --settle_frames;
    }
    if (glfwWindowShouldClose(open.window)) {
      glfwSetWindowShouldClose(open.window, GLFW_FALSE);
      close_requested = true;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    g_input.before_new_frame(ImGui::GetIO());
    // What the feed still holds needs frames of its own.
    if (g_input.pending()) g_input_seen = true;
    if (frame_hooks().before && frame_hooks().before(WindowRole::main)) close_requested = true;
    ImGui::NewFrame();
    g_input.after_new_frame(ImGui::GetIO());
    if (app.update) app.update(close_requested);
    close_requested = false;
    ImGui::Render();
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(open.window, &fw, &fh);
    const uint64_t fingerprint = draw_data_fingerprint(ImGui::GetDrawData(), fw, fh);
    if (open.visible && !input && shown == fingerprint) {
      ++frames;
      continue;
    }
    shown = fingerprint;
    if (open.offscreen.fbo) glBindFramebuffer(GL_FRAMEBUFFER, open.offscreen.fbo);
    glViewport(0, 0, fw, fh);
    glClearColor(0.106f, 0.106f, 0.106f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (frame_hooks().after && open.offscreen.fbo)
      frame_hooks().after(WindowRole::main, [&open] { return open.offscreen.read(); });
    glfwSwapBuffers(open.window);
    ++frames;
  }
}

// Hands the last off-screen frame to the test, then takes ImGui and the
// window down.
void shut_down_window(OpenWindow& open, const WindowRunOptions& options) {
  if (open.offscreen.fbo) {
    if (options.on_last_frame) options.on_last_frame(open.offscreen.read());
    open.offscreen.destroy();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  open.fonts.reset();
  // The window goes, but GLFW itself stays up: a late repaint request from a
  // detached thread must stay harmless.
  glfwDestroyWindow(open.window);
}

}  // namespace

void note_input_event() { g_input_seen = true; }
void set_frame_hooks(FrameHooks hooks) { g_frame_hooks = std::move(hooks); }
const FrameHooks& frame_hooks() { return g_frame_hooks; }
bool main_window_visible() { return g_main_visible; }

Result<void> run_window(const WindowDescription& description, const AppFactory& factory,
                        const WindowRunOptions& options) {
  OpenWindow open = OSTREL_TRY(set_up_window(description, options));
  WindowCallbacks app = factory(creation_context(open));
  run_frame_loop(open, app, options);
  if (app.on_exit) app.on_exit();
  shut_down_window(open, options);
  return {};
}

}  // namespace ostrel::gui
