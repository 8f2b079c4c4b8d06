// Brings up the process's oneTBB worker threads from the calling thread.
// New threads take their creator's name (and nice value), so a pool first
// used from a named thread would carry that thread's name for the rest of
// the process; tests that count threads by name start the pool on the main
// thread first, as the program does.
#pragma once

#include "base/pool_start.h"

#include <chrono>

namespace ostrel::testing {

// The wait has a generous bound so that a starved machine only slows it.
inline void warm_shared_pool_on_this_thread() { start_pool_workers(std::chrono::seconds(30)); }

}  // namespace ostrel::testing
