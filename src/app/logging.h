// Setting up the process's logger: the level limit from OSTREL_LOG, the run's
// log file in the library (window mode only) and the logging panic hook.
#pragma once

namespace ostrel::app {

// Called once, before anything is logged: with true in the window mode, with
// false in the command-line modes that log (standard error only). A second
// call changes nothing.
void init_logging(bool with_file);

}  // namespace ostrel::app
