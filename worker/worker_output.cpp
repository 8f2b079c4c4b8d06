#include "worker/worker_output.h"

#include "base/file_io.h"

#include <string>

namespace ostrel::worker {

void write_worker_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // Standard error is the host's only view of the worker; a failed write has
  // nowhere else to go.
  (void)write_all(2, whole);
}

}  // namespace ostrel::worker
