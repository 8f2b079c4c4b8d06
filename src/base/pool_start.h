// Brings up every worker thread of the process's shared pool now, from the
// calling thread.
//
// A new thread takes the nice value (and the name) of the thread that makes
// it, and the pool makes its workers on first use. Were that first use a
// job lowered to nice 10, every render, heal and export of the program
// would run on nice-10 workers for the rest of the run; the program brings
// the pool up from its main thread at the start so that its workers have
// the program's own priority whoever uses them first.
#pragma once

#include <chrono>

namespace ostrel {

// Waits until every worker has joined, or `patience` has passed (a machine
// too busy to run them all meanwhile only delays the start by that much).
// Returns the number of threads that joined, the caller included.
int start_pool_workers(std::chrono::milliseconds patience);

}  // namespace ostrel
