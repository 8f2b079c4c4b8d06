// `ostrel __first-frame [picture.png]`: the program starts as its window
// mode does, draws the main window's first frame (hidden, off screen), says
// on standard output when that frame was finished, and ends. It answers
// "how long does the photographer wait for the window" from outside the
// process, loader and graphics driver included; with a path it also keeps
// that frame as a PNG, so two builds' first frames can be compared.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ostrel::app {

// "first frame finished at {ns} ns\n", the steady clock's nanoseconds,
// which every process on the machine shares (the window benchmark reads it).
std::string first_frame_line(std::chrono::steady_clock::time_point finished);

// `args` are those after "__first-frame". Returns the exit status: 0 once
// the line is printed (and the picture written), 1 with a sentence on
// standard error otherwise.
int run_first_frame_command(const std::vector<std::string>& args);

}  // namespace ostrel::app
