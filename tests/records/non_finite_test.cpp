// A float that is not finite must never make a stored record unreadable.
#include "records/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::records {
namespace {

struct Reading {
  float gain = 1;
  double anchor = 0;
  std::optional<float> reference;
  std::vector<float> curve;
};

inline const auto& describe(RecordTag<Reading>) {
  static const auto desc = record<Reading>("Reading",
                                           required("gain", &Reading::gain),
                                           required("anchor", &Reading::anchor),
                                           optional("reference", &Reading::reference),
                                           required("curve", &Reading::curve));
  return desc;
}

TEST(NonFinite, RequiredValuesAreStoredFiniteAndOptionalOnesAsNone) {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN comes back as 0, and an infinity as the largest or lowest value of the field's own type,
  // so anchor gets the lowest double and curve the float limits. The infinite reference becomes
  // none.
  Reading r{std::nanf(""), -std::numeric_limits<double>::infinity(), inf, {1.5f, inf, -inf, std::nanf("")}};
  const std::string text = write_json(r);
  auto back = read_json<Reading>(text);
  ASSERT_TRUE(back.ok()) << back.error().message << "\n" << text;
  EXPECT_EQ(back->gain, 0.0f);
  EXPECT_EQ(back->anchor, std::numeric_limits<double>::lowest());
  EXPECT_FALSE(back->reference.has_value());
  EXPECT_EQ(back->curve, (std::vector<float>{1.5f, std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::lowest(), 0.0f}));
}

}  // namespace
}  // namespace ostrel::records
