// When the desktop says a key or a button went down or up. GLFW reports no
// event times, and calls its callbacks only as the window's loop next reads
// the desktop's queue: a window that takes a second for a frame would stamp
// a burst of presses a second late, next to the burst after it. Under X11
// each event carries the server's own time in milliseconds; it is read from
// Xlib's queue before GLFW takes the events, and handed to the callback of
// the event it belongs to.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

struct GLFWwindow;

namespace ostrel::gui {

// The X server's milliseconds on the steady clock: the offset between the
// two is the least one seen (an event read at once), so a late read never
// makes an event late; a counter that wrapped starts the offset afresh.
class ServerClock {
 public:
  using Clock = std::chrono::steady_clock;
  // Notes an event of server time `server_ms` read at `read_at`.
  void note(uint32_t server_ms, Clock::time_point read_at);
  // The event's time on the steady clock; none before any note.
  [[nodiscard]] std::optional<Clock::time_point> steady(uint32_t server_ms) const;

 private:
  std::optional<int64_t> offset_ns_;  // steady time minus server time
};

enum class DesktopEventKind : uint8_t { key, button };

// The noted events of one window, oldest first, until their callbacks take
// them.
class DesktopEventTimes {
 public:
  using Clock = ServerClock::Clock;

  // Notes every key and button event for the X window `window` that Xlib's
  // queue on `display` (an X11 `Display*`) holds once what the server has
  // sent is read, without taking any. Events noted before are not noted
  // again.
  void note_queued(void* display, unsigned long window);
  // The same for a GLFW window's events, on GLFW's own connection.
  void note_queued(GLFWwindow* window);
  // The time of the oldest noted event of this kind, code (the X keycode,
  // which GLFW hands over as the scan code, or GLFW's button) and direction;
  // it and the notes before it are used up. None when no note matches (GLFW
  // made the event up, as the releases of every key on a focus loss).
  std::optional<Clock::time_point> take(DesktopEventKind kind, int code, bool down);

  // For the queue's reader: one event as Xlib has it.
  void note(DesktopEventKind kind, int code, bool down, uint32_t server_ms, Clock::time_point read_at);

 private:
  struct Noted {
    DesktopEventKind kind;
    int code;
    bool down;
    uint32_t server_ms;
    bool operator==(const Noted&) const = default;
  };
  std::deque<Noted> noted_;
  ServerClock clock_;
};

}  // namespace ostrel::gui
