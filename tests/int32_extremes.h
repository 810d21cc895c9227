#ifndef TESTS_INT32_EXTREMES_H
#define TESTS_INT32_EXTREMES_H

#include <cstdint>
#include <limits>

// The least and greatest 32-bit signed numbers: items and elements at the edges of the
// range, where the minus sign, the longest numbers and the wrap-around of a sum show.
inline constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kGreatest = std::numeric_limits<std::int32_t>::max();

#endif  // TESTS_INT32_EXTREMES_H
