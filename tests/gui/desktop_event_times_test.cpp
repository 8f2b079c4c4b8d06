// The desktop's own times of key and button events: read from the X
// server's events before GLFW takes them, put on the steady clock however
// late the window reads them, and handed to the callback of their event.
#include "gui/platform/desktop_event_times.h"

#include <gtest/gtest.h>

// Xlib after the test framework: its macros (None, Bool) would otherwise
// rename the framework's own types when no precompiled header came first.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>

namespace ostrel::gui {
namespace {

using namespace std::chrono_literals;
using Clock = ServerClock::Clock;

TEST(DesktopEventTimes, ServerTimesKeepTheirSpacingHoweverLateTheyAreRead) {
  const Clock::time_point t0 = Clock::now();
  ServerClock clock;
  EXPECT_FALSE(clock.steady(1000)) << "nothing read yet";
  // Near the top of the server's 32-bit counter: read 300 ms late, then
  // one read at once, then one 2 s late.
  constexpr uint32_t base = 4'294'960'000u;
  clock.note(base, t0 + 300ms);
  clock.note(base + 1000, t0 + 1000ms);
  clock.note(base + 1100, t0 + 3100ms);
  ASSERT_TRUE(clock.steady(base));
  EXPECT_EQ(*clock.steady(base), t0) << "the read at once sets the offset";
  EXPECT_EQ(*clock.steady(base + 1100) - *clock.steady(base), 1100ms);
  // The counter wraps: the offset starts afresh.
  clock.note(5, t0 + 4000ms);
  EXPECT_EQ(*clock.steady(5), t0 + 4000ms);
}

TEST(DesktopEventTimes, ACallbackTakesItsOwnEventsTimeAndTheNotesBeforeIt) {
  const Clock::time_point t0 = Clock::now();
  DesktopEventTimes times;
  times.note(DesktopEventKind::key, 40, true, 10'000, t0);
  times.note(DesktopEventKind::key, 40, false, 10'060, t0);
  times.note(DesktopEventKind::button, 0, true, 10'500, t0);
  times.note(DesktopEventKind::key, 40, true, 11'000, t0);
  times.note(DesktopEventKind::key, 40, true, 11'000, t0);  // noted again by a later look: once
  EXPECT_FALSE(times.take(DesktopEventKind::key, 41, true)) << "GLFW's own event: no note";
  // All read at t0: the newest was read at once, the others as old as the
  // server says.
  EXPECT_EQ(times.take(DesktopEventKind::key, 40, true), t0 - 1000ms) << "the unmatched look used nothing up";
  EXPECT_EQ(times.take(DesktopEventKind::button, 0, true), t0 - 500ms) << "the key's release was skipped";
  EXPECT_EQ(times.take(DesktopEventKind::key, 40, true), t0);
  EXPECT_FALSE(times.take(DesktopEventKind::key, 40, true)) << "each note is taken once";
  EXPECT_FALSE(times.take(DesktopEventKind::key, 40, false)) << "notes before a taken one are gone";
}

// Two key presses a second apart by the server's time, both queued before
// the window looks: their times are a second apart.
TEST(DesktopEventTimes, TheQueuedEventsOfTheWindowAreNotedWithTheServersTimes) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  const auto send = [&](Window to, int type, unsigned int code, Time at) {
    XEvent e{};
    e.xkey.type = type;
    e.xkey.display = display;
    e.xkey.window = to;
    e.xkey.root = DefaultRootWindow(display);
    e.xkey.time = at;
    e.xkey.keycode = code;
    e.xkey.same_screen = True;
    XSendEvent(display, to, False, 0, &e);
  };
  send(window, KeyPress, 52, 70'000);
  send(other, KeyPress, 52, 70'500);  // another window's
  send(window, KeyPress, 52, 71'000);
  XSync(display, False);

  DesktopEventTimes times;
  times.note_queued(display, window);
  const auto first = times.take(DesktopEventKind::key, 52, true);
  const auto second = times.take(DesktopEventKind::key, 52, true);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second - *first, 1000ms);
  EXPECT_LE(*second, Clock::now());
  EXPECT_FALSE(times.take(DesktopEventKind::key, 52, true)) << "the other window's press is not this one's";
  EXPECT_EQ(XPending(display), 3) << "the events stay for GLFW to take";
  XDestroyWindow(display, other);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace ostrel::gui
