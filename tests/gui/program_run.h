// The program as a user starts it, under a virtual X server, for the tests
// that look at its window: started with its own HOME and arguments, its
// standard error read line by line, its window found and grabbed.
#pragma once

#include "frame_check.h"

// Before the X11 headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ostrel::gui::testing {

using ProgramClock = std::chrono::steady_clock;

// The program, started with its standard error on a pipe; ended and waited
// for when the test is done with it.
class RunningProgram {
 public:
  // `extra_env`: assignments ("NAME=value") added after the test's own.
  RunningProgram(const std::filesystem::path& home, std::vector<std::string> args = {},
                 std::vector<std::string> extra_env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("OSTREL_")) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("OSTREL_EMULATE_SCANNER=1");
    env_text.push_back("OSTREL_LOG_UPLOAD_URL=");
    for (auto& e : extra_env) env_text.push_back(std::move(e));
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = OSTREL_BINARY;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    err_ = fds[0];
  }
  ~RunningProgram() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) close(err_);
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Whether the program has ended on its own (it is then reaped; what it
  // wrote to standard error can still be read).
  bool ended() {
    int status = 0;
    if (pid_ > 0 && !ended_ && waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  // Everything the program wrote to standard error, for a program that has
  // ended: read up to its end, or for at most `wait` while it runs.
  const std::string& all_seen(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    (void)wait_for_line("\x1f", ProgramClock::now() + wait);  // no line holds it
    return seen_;
  }

  // The first line of standard error that contains `part`, waiting until the
  // deadline; none when it did not come (or the program ended).
  std::optional<std::string> wait_for_line(std::string_view part, ProgramClock::time_point deadline) {
    while (ProgramClock::now() < deadline) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        seen_ += line + "\n";
        if (line.find(part) != std::string::npos) return line;
      }
      pollfd p{err_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProgramClock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(err_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return std::nullopt;
  }
  [[nodiscard]] const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int err_ = -1;
  std::string buffer_;
  std::string seen_;
};

// Tests run side by side on one X server, so a window of another test's
// program may go away while it is looked at: such an error is not this
// test's, and Xlib's default handler would end the process over it.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The process id a window's owner wrote on it, or -1.
inline long window_pid(Display* d, Window w) {
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data != nullptr && format == 32 && items == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The top-level window whose class is `app_id` and whose owner is `pid`,
// searched below `parent`: other tests' programs show windows of the same
// class on the same server.
inline Window find_window(Display* d, Window parent, const std::string& app_id, pid_t pid) {
  XSetErrorHandler(ignore_x_error);
  Window root_return, parent_return, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, parent, &root_return, &parent_return, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(d, children[i], &hint)) {
      if (hint.res_class && app_id == hint.res_class && window_pid(d, children[i]) == pid) found = children[i];
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (!found) found = find_window(d, children[i], app_id, pid);
  }
  if (children) XFree(children);
  return found;
}

// A connection to the display in DISPLAY, asked again until `deadline`: a
// server that resets as its last client leaves closes the connections
// opened meanwhile, and Xlib says nothing of it. Null when none was opened;
// `why` then tells which display refused.
inline Display* open_display(ProgramClock::time_point deadline, std::string* why = nullptr) {
  for (;;) {
    if (Display* display = XOpenDisplay(nullptr)) return display;
    if (ProgramClock::now() >= deadline) break;
    poll(nullptr, 0, 100);
  }
  if (why) {
    const char* name = std::getenv("DISPLAY");
    *why = std::string("the X display ") + (name ? "\"" + std::string(name) + "\"" : "(DISPLAY not set)") +
           " could not be opened";
  }
  return nullptr;
}

// What the X server shows of the window now.
inline std::optional<RgbaImage> grab(Display* d, Window w) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (img == nullptr) return std::nullopt;
  RgbaImage out{attrs.width, attrs.height, std::vector<uint8_t>(static_cast<size_t>(attrs.width) * attrs.height * 4)};
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint8_t>((pixel >> shift) & mask);
  };
  for (int y = 0; y < attrs.height; ++y) {
    for (int x = 0; x < attrs.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = &out.pixels[(static_cast<size_t>(y) * attrs.width + x) * 4];
      o[0] = channel(p, img->red_mask);
      o[1] = channel(p, img->green_mask);
      o[2] = channel(p, img->blue_mask);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return out;
}

}  // namespace ostrel::gui::testing
