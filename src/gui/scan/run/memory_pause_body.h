// The body of the window shown while a scan is paused for low memory: why
// the scanner stopped, when it carries on, and the four ways out. It keeps
// no state; the caller decides when it shows and acts on the answers.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::gui {

// Free memory an automatic resume waits for, and how often a scan resumes
// on its own before only the user can resume it.
inline constexpr uint64_t memory_resume_bytes = 1'610'612'736;  // 1.5 GiB
inline constexpr uint32_t max_auto_resumes = 3;

struct MemoryPauseFacts {
  std::string heading;  // "{} paused" with the scan's name
  bool resumes_exhausted = false;
  bool resume_allowed = false;
  bool dust_running = false;
};

// What the user clicked this frame; all false on entry.
struct MemoryPauseAnswers {
  bool resume = false;
  bool stop_dust = false;
  bool stop_scanning = false;
  bool keep_paused = false;
};

// The weak line under the explanation.
std::string memory_pause_hint(bool resumes_exhausted);

void draw_memory_pause_body(const MemoryPauseFacts& facts, MemoryPauseAnswers& answers);
void draw_memory_pause_buttons(bool resume_allowed, bool dust_running, MemoryPauseAnswers& answers);

}  // namespace ostrel::gui
