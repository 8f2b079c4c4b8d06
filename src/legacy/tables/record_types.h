// The number kinds of the Legacy tables' records. Integer fields are signed
// 64-bit and refuse a number written with a fraction or an exponent; float
// fields are 64-bit and take any number; fixed arrays hold exactly N values.
#pragma once

#include "records/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::legacy {

using I64 = std::int64_t;
using F64 = double;
template <std::size_t N>
using I64s = std::array<std::int64_t, N>;
template <std::size_t N>
using F64s = std::array<double, N>;
using I64List = std::vector<std::int64_t>;
using F64List = std::vector<double>;

}  // namespace ostrel::legacy

