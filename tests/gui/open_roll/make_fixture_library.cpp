// Builds the fixture library once for the tests that require it.
#include "open_roll/fixture_library.h"

#include <fmt/format.h>

int main() {
  auto built = ostrel::testing::build_fixture_library(ostrel::testing::fixture_home());
  if (!built.ok()) {
    fmt::print(stderr, "the fixture library could not be built: {}\n", built.error().chain());
    return 1;
  }
  fmt::print("fixture library at {}\n", ostrel::testing::fixture_home().string());
  return 0;
}
