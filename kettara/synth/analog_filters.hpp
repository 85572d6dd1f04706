// The filters of the analog family, designed in double precision with the machine-
// independent sine and cosine, in a fixed order, and rounded once to float.
#pragma once

#include <cstdint>
#include <vector>

#include "qn_api.h"

namespace qn::synth {

// The longest half-length of either filter, in samples.
constexpr int kMaxHalfLength = 2047;

// Windowed-sinc low-pass cut off at `bandwidth` cycles per sample: 2 K + 1 taps,
// K = min(ceil(4 / bandwidth), 2047), h[n] = 2 B sinc(2 B n) times the Blackman window,
// scaled so that the squares of the taps sum to 1 (unit-variance input, unit-RMS output).
std::vector<float> lowpass_taps(double bandwidth);

// One sideband of a real message: taps d[n - K] + j s h[n - K] (s = +1 for the upper, -1 for
// the lower sideband), h the Hilbert filter 2 / (pi n) at odd n, 0 at even n, times the
// Blackman window, K = min(ceil(2.5 / f_low), 2047) with f_low the tone's frequency or a
// quarter of the noise's bandwidth; all scaled by 1 / sqrt(1 + P), P the power the Hilbert
// branch gives the message (through `lowpass`, the noise's filter, when the message is
// noise), so that the sideband has unit power.
std::vector<cf32> sideband_taps(bool upper, uint32_t message, double message_freq, double message_bandwidth,
                                const std::vector<float> &lowpass);

}  // namespace qn::synth
