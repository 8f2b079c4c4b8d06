// The density codes looked up from a roll's table against the formula of
// legacy_density_codes, for every whole 16-bit sample and for the samples
// the table does not hold.
#include "legacy/density_code_table.h"
#include "legacy/frame_sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ostrel::legacy {
namespace {

struct TableCase {
  const char* name;
  std::array<double, 3> reference;
  std::array<int64_t, 3> default_base;
};

// A roll base, a Zero anchor, a dim reference whose codes reach the floor
// and a bright one whose codes reach the ceiling, and a reference that is
// not a whole number.
const TableCase table_cases[] = {
    {"roll base", {57568, 55512, 53456}, {130, 350, 423}},
    {"zero anchor", {50000, 50000, 50000}, {0, 0, 0}},
    {"dim reference", {3, 40, 700}, {130, 350, 423}},
    {"bright reference", {65535, 65535, 65535}, {3000, 3500, 4000}},
    {"fractional reference", {41234.567, 12.25, 65534.5}, {1, 2047, 4094}},
};

TEST(DensityCodeTable, EveryWholeSampleIsCodedAsTheFormulaCodesIt) {
  // Each whole value 0..65535 in each channel: samples i, i, i.
  std::vector<double> samples(65536 * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i / 3);
  for (const TableCase& t : table_cases) {
    SCOPED_TRACE(t.name);
    const std::vector<int64_t> want = legacy_density_codes(samples, t.reference, t.default_base);
    // Made on one thread, and in runs side by side on the pool.
    const DensityCodeTable tables[] = {DensityCodeTable(t.reference, t.default_base),
                                       DensityCodeTable::made_on_pool(t.reference, t.default_base)};
    for (const DensityCodeTable& table : tables) {
      SCOPED_TRACE(&table == &tables[0] ? "one thread" : "on the pool");
      std::vector<uint16_t> got(samples.size());
      table.codes(samples, got);
      size_t differing = 0, first = 0;
      for (size_t i = 0; i < samples.size(); ++i)
        if (static_cast<int64_t>(got[i]) != want[i] && differing++ == 0) first = i;
      EXPECT_EQ(differing, 0u) << "first at sample " << samples[first] << ", channel " << first % 3 << ": "
                               << got[first] << " for " << want[first];
    }
  }
}

TEST(DensityCodeTable, SamplesOutsideTheTableGoThroughTheFormula) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::vector<double> samples{nan,  0.5, 0.999,  1.5,   30000.25, 65534.75, 65535.5,
                                    -0.0, -1,  -1e300, 65536, 1e9,      inf,      -inf};
  for (const TableCase& t : table_cases) {
    SCOPED_TRACE(t.name);
    const DensityCodeTable table(t.reference, t.default_base);
    for (size_t c = 0; c < 3; ++c)
      for (double x : samples) {
        const std::vector<double> one{x, x, x};
        EXPECT_EQ(table.code(c, x), legacy_density_codes(one, t.reference, t.default_base)[c])
            << "sample " << x << ", channel " << c;
      }
  }
}

}  // namespace
}  // namespace ostrel::legacy
