// The detection worker's entry: the program started as "__lint-worker".
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace ostrel::worker {

// Runs lint_worker_main; a computer that cannot run detection first gets
// the line "[linter-worker] ✗ {reason}", then the error comes back as is.
Result<void> run_lint_worker(const std::vector<std::string>& words);

// Parses the words, reports the computer, sets OpenVINO and the models up,
// runs the mode and removes the temporary models folder, whatever happened.
Result<void> lint_worker_main(const std::vector<std::string>& words);

// The exit status for a worker's result: 0, 3 for the unsupported kind,
// else 1 after writing "[linter-worker] {}" with the error and its causes.
int lint_worker_exit_status(const Result<void>& result);

}  // namespace ostrel::worker
