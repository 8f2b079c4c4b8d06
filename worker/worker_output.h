// Every line the worker writes goes to standard error, whole, in one write,
// so that lines of the inference threads never interleave.
#pragma once

#include <string_view>

namespace ostrel::worker {

void write_worker_line(std::string_view line);

}  // namespace ostrel::worker
