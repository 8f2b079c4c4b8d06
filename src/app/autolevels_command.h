// "ostrel __autolevels <scan dir> [out dir]": the roll-wide automatic
// levels of one scanned roll without the window. Prints the film base
// measured between the frames, its check against the film's Zero, the
// roll's levels and every frame's; with an output folder also writes one
// comparison image per frame ("frame_00.png", ...): the frame with its
// stored levels, with its automatic levels and, when there are any, with
// the roll's levels, side by side.
#pragma once

#include <string>
#include <vector>

namespace ostrel::app {

// The arguments after the mode word; the exit status (0 or 1). Failures
// are logged as "[autolevels] ..." at ERROR.
int run_autolevels_command(const std::vector<std::string>& args);

}  // namespace ostrel::app
