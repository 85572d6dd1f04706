// Phases kept in cycles in [0, 1) by the same subtraction wherever a family accumulates one.
#pragma once

#include <cmath>

namespace qn::synth {

constexpr double kTwoPi = 6.283185307179586;

// v - floor(v), bit for bit, with a short dependency chain for the usual phases in
// [-1, 2): the floor is then -1, 0 or 1, and subtracting -0.0 for 0 turns a -0 into +0
// exactly as subtracting floor(-0) = -0 does.
inline double minus_floor(double v) {
    if (!(v >= -1.0 && v < 2.0)) return v - std::floor(v);
    const double whole = v >= 1.0 ? 1.0 : (v < 0.0 ? -1.0 : -0.0);
    return v - whole;
}

}  // namespace qn::synth
