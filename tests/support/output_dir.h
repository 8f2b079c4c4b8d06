// A folder of a test's own under the test output, emptied first.
#pragma once

#include "support/passed_test_cleanup.h"

#include <filesystem>
#include <string>

namespace ostrel::testing {

// <test output>/<area_folder>/<name>, made anew: whatever an earlier run
// left there is gone.
inline std::filesystem::path fresh_output_dir(const std::string& area_folder, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(OSTREL_TEST_OUT) / area_folder / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// `scan` (a shared test roll's scan file) linked into `dir` under its own
// name, for a test that needs the scan beside a record of its own. No bytes
// are copied, but once the shared rolls are removed the link alone holds
// the scan's hundreds of megabytes, so it goes when the test has passed.
inline std::filesystem::path link_scan_into(const std::filesystem::path& scan, const std::filesystem::path& dir) {
  const std::filesystem::path link = dir / scan.filename();
  std::filesystem::create_hard_link(scan, link);
  remove_after_passing(link);
  return link;
}

}  // namespace ostrel::testing
