/*
 * Recovers when key and button events happened from the times the X server puts on them. The queue
 * is scanned without removing anything, each matching event is noted with its server time, and a
 * callback later takes its note and gets a steady-clock time. `note_queued` therefore has to run
 * before GLFW takes the events.
 */
#include "gui/platform/desktop_event_times.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

// GLFW's X11 handles, as glfw3native.h declares them (its X11 part also
// wants the Xrandr headers, which nothing here uses).
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

#include <algorithm>

namespace ostrel::gui {
namespace {

// Half the server counter's range: a larger jump is the counter wrapping
// (every 49.7 days), not a late read.
constexpr int64_t wrap_ns = int64_t{1} << 31 << 20;  // about 2^31 ms
// Notes that no callback takes would pile up; beyond this many the oldest go first.
constexpr size_t notes_max = 256;

// Widened before the multiplication, since a 32-bit millisecond count times a million does not fit
// in 32 bits.
int64_t server_ns(uint32_t server_ms) { return int64_t{server_ms} * 1'000'000; }

// GLFW's number for an X button; none for the wheel's.
std::optional<int> glfw_button(unsigned int x_button) {
  switch (x_button) {
    case Button1: return 0;
    case Button2: return 2;
    case Button3: return 1;
    default: break;
  }
  if (x_button >= 4 && x_button <= 7) return std::nullopt;
  // X numbers the wheel 4 to 7, so the side buttons start at 8: 8 - 1 - 4 = 3, GLFW's fourth
  // button.
  return static_cast<int>(x_button) - static_cast<int>(Button1) - 4;
}

struct Scan {
  DesktopEventTimes* times;
  Window window;
  DesktopEventTimes::Clock::time_point read_at;
};

// Sees every queued event and takes none (Xlib's calls are not allowed here).
Bool note_event(Display*, XEvent* event, XPointer arg) {
  const Scan& scan = *reinterpret_cast<Scan*>(arg);
  if (event->xany.window != scan.window) return False;
  switch (event->type) {
    case KeyPress:
    case KeyRelease:
      scan.times->note(DesktopEventKind::key, static_cast<int>(event->xkey.keycode), event->type == KeyPress,
                       static_cast<uint32_t>(event->xkey.time), scan.read_at);
      break;
    case ButtonPress:
    case ButtonRelease:
      if (const std::optional<int> button = glfw_button(event->xbutton.button))
        scan.times->note(DesktopEventKind::button, *button, event->type == ButtonPress,
                         static_cast<uint32_t>(event->xbutton.time), scan.read_at);
      break;
    default: break;
  }
  // False for every event makes XCheckIfEvent walk the whole queue and remove nothing.
  return False;
}

}  // namespace

void ServerClock::note(uint32_t server_ms, Clock::time_point read_at) {
  const int64_t offset = read_at.time_since_epoch().count() - server_ns(server_ms);
  // Server time 1000 ms read at 5.003 s gives 4.003 s; 1010 ms read at 5.010 s gives 4.000 s,
  // which is less and is kept.
  if (!offset_ns_ || offset < *offset_ns_ || offset - *offset_ns_ > wrap_ns) offset_ns_ = offset;
}

std::optional<ServerClock::Clock::time_point> ServerClock::steady(uint32_t server_ms) const {
  if (!offset_ns_) return std::nullopt;
  return Clock::time_point(Clock::duration(server_ns(server_ms) + *offset_ns_));
}

void DesktopEventTimes::note(DesktopEventKind kind, int code, bool down, uint32_t server_ms,
                             Clock::time_point read_at) {
  clock_.note(server_ms, read_at);
  const Noted noted{kind, code, down, server_ms};
  // An event still in Xlib's queue is met again by the next scan; equal kind, code, direction and
  // time mark it as the same one.
  if (std::find(noted_.begin(), noted_.end(), noted) != noted_.end()) return;
  noted_.push_back(noted);
  while (noted_.size() > notes_max) noted_.pop_front();
}

void DesktopEventTimes::note_queued(void* display, unsigned long window) {
  if (display == nullptr) return;
  auto* d = static_cast<Display*>(display);
  // Reads what has arrived on the connection into Xlib's queue without waiting for more.
  XEventsQueued(d, QueuedAfterReading);
  Scan scan{this, window, Clock::now()};
  XEvent unused;
  XCheckIfEvent(d, &unused, note_event, reinterpret_cast<XPointer>(&scan));
}

void DesktopEventTimes::note_queued(GLFWwindow* window) {
  if (window == nullptr) return;
  note_queued(glfwGetX11Display(), glfwGetX11Window(window));
}

std::optional<DesktopEventTimes::Clock::time_point> DesktopEventTimes::take(DesktopEventKind kind, int code,
                                                                            bool down) {
  const auto match = std::find_if(noted_.begin(), noted_.end(),
                                  [&](const Noted& n) { return n.kind == kind && n.code == code && n.down == down; });
  if (match == noted_.end()) return std::nullopt;
  // Copied first, because the erase invalidates `match`. With A down, B down, A up noted, taking B
  // down leaves only A up.
  const uint32_t server_ms = match->server_ms;
  noted_.erase(noted_.begin(), match + 1);
  return clock_.steady(server_ms);
}

}  // namespace ostrel::gui
