// Prints how faithfully the Legacy chain renders the fidelity scene on the
// roll of six frames with gaps and on the roll of one frame without
// (fidelity_measure.h); the rolls are made under the test output first.
//
//   build/tests/legacy/legacy_fidelity_figures
#include "fidelity_measure.h"
#include "legacy/builtin_tables.h"
#include "legacy/tables/loader.h"

#include <fmt/format.h>

int main() {
  using namespace ostrel;
  const auto tables = legacy::tables_from_builtin(legacy::load_builtin_legacy_tables());
  if (!tables.ok()) {
    fmt::print(stderr, "{}\n", tables.error().chain());
    return 1;
  }
  for (const auto& options :
       {ostrel::testing::fidelity_roll_options(), ostrel::testing::fidelity_single_frame_options(),
        ostrel::testing::fidelity_unmeasured_options()}) {
    const auto roll = ostrel::testing::make_test_roll(options);
    if (!roll.ok()) {
      fmt::print(stderr, "{}\n", roll.error().message);
      return 1;
    }
    const auto figures = ostrel::testing::measure_fidelity(*roll, *tables);
    if (!figures.ok()) {
      fmt::print(stderr, "{}\n", figures.error().message);
      return 1;
    }
    fmt::print(
        "{} (base {}, {}):\n{}", options.name, figures->decisions.base_path,
        fmt::format("{} {} {}", figures->decisions.base[0], figures->decisions.base[1], figures->decisions.base[2]),
        ostrel::testing::fidelity_report(*figures));
  }
  return 0;
}
