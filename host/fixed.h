// The host's signed 16.16 fixed point (PF_Fixed): 65536 is 1.0.
#pragma once

#include <cmath>

#include "host/effect_api.h"

inline constexpr double kFixedOne = 65536.0;
inline constexpr double kFixedToDouble = 1.0 / kFixedOne;  // exactly 2^-16

constexpr double fixedToDouble(PF_Fixed v) { return v * kFixedToDouble; }

// Whole units; the value must fit in 16 integer bits.
constexpr PF_Fixed fixedFromInt(A_long value) { return value * 65536; }

// A percentage as a fraction of 1 (50 is 0x8000); only percentages whose 16.16
// value is exact are accepted, so a control's default is never rounded.
consteval PF_Fixed fixedFromPercent(A_long percent) {
  if (percent * 65536 % 100 != 0) throw "not exact in 16.16";
  return percent * 65536 / 100;
}

// The nearest 16.16 value, halves away from zero.
inline PF_Fixed toFixed(double v) { return static_cast<PF_Fixed>(std::llround(v * kFixedOne)); }
