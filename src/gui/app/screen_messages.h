// The window's words for the user that outlive a frame: the Scan pane's
// one-line message, a notice with the time it was posted, and a message
// that stays until replaced.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ostrel::gui {

// A notice with the time it was posted (a refused roll opening), for its
// fading.
struct PostedNotice {
  std::string text;
  std::chrono::steady_clock::time_point posted_at;
};

struct ScreenMessages {
  std::optional<std::string> status;  // the Scan pane's one-line message
  std::optional<PostedNotice> notice;
  std::optional<std::string> text;  // stays until replaced (a scan that does not open)
};

}  // namespace ostrel::gui
