// The program's emulated Velket 135 as a person meets it: switched on with
// a roll fed in, and its file system kept between runs in a folder of its
// own outside the library, so that a calibrated emulated scanner is still
// calibrated after a restart.
#pragma once

#include "base/result.h"

#include <filesystem>

namespace ostrel::app {

// "$XDG_STATE_HOME/ostrel/emulated-velket-135" when XDG_STATE_HOME is an
// absolute path, else "~/.local/state/ostrel/emulated-velket-135". Neither
// created nor tested.
Result<std::filesystem::path> emulated_scanner_state_folder();

// With OSTREL_EMULATE_SCANNER=1: powers the emulated scanner on with its
// kept file system (memory only, logged, when no folder can be found) and
// the default roll on the transport. True when it did. Called by the
// window's start, and by tests that open the window as the program does.
bool power_on_program_emulated_scanner();

}  // namespace ostrel::app
