/*
 * Designs the FIR taps of the analog sources in double precision with the det_sin and det_cos
 * functions, then rounds each tap once to float. sideband_taps needs the noise's low-pass taps to
 * measure its Hilbert branch power, so a noise message designs lowpass_taps first.
 */
#include "analog_filters.hpp"

#include <algorithm>
#include <cmath>

#include "det_math.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

constexpr double kPi = 3.141592653589793;

// K = ceil(1 / lowest), kept within 1..kMaxHalfLength: lowest 0.01 gives 100, 0.0001 clamps to
// 2047, and 0 gives infinity, which also clamps.
int half_length(double lowest) {
    const double k = std::ceil(1.0 / lowest);
    return k >= kMaxHalfLength ? kMaxHalfLength : std::max(static_cast<int>(k), 1);
}

// The Blackman window over 2 k + 1 taps, at tap n.
double blackman(int n, int k) {
    // With N = 2k + 1 taps, pi n / k equals 2 pi n / (N - 1), so both end taps get weight 0.42 -
    // 0.5 + 0.08 = 0.
    const double x = kPi * static_cast<double>(n) / static_cast<double>(k);  // 2 pi n / (N - 1)
    return 0.42 - 0.5 * qn::det_cos(x) + 0.08 * qn::det_cos(2.0 * x);
}

}  // namespace

std::vector<float> lowpass_taps(double bandwidth) {
    // Bandwidth 0.05 gives K = ceil(4 / 0.05) = 80, so 161 taps.
    const int k = half_length(bandwidth / 4.0);
    std::vector<double> h(static_cast<size_t>(2 * k + 1));
    double squares = 0.0;
    for (int n = -k; n <= k; ++n) {
        const double x = 2.0 * kPi * bandwidth * static_cast<double>(n);
        // At n = 0, 2B is the limit of sin(2 pi B n) / (pi n).
        const double sinc = n == 0 ? 2.0 * bandwidth : qn::det_sin(x) / (kPi * static_cast<double>(n));
        const double v = sinc * blackman(n + k, k);
        h[static_cast<size_t>(n + k)] = v;
        squares += v * v;
    }
    const double scale = 1.0 / std::sqrt(squares);
    std::vector<float> taps(h.size());
    for (size_t i = 0; i < h.size(); ++i) taps[i] = static_cast<float>(h[i] * scale);
    return taps;
}

std::vector<cf32> sideband_taps(bool upper, uint32_t message, double message_freq, double message_bandwidth,
                                const std::vector<float> &lowpass) {
    const bool noise = message == WFM_MESSAGE_NOISE;
    // A tone at 0.01 gives K = ceil(2.5 / 0.01) = 250.
    const int k = half_length((noise ? message_bandwidth / 4.0 : message_freq) / 2.5);
    std::vector<double> h(static_cast<size_t>(2 * k + 1), 0.0);
    for (int n = -k; n <= k; ++n) {
        // The Hilbert filter is zero at every even n, the centre tap included.
        if (n % 2 == 0) continue;
        h[static_cast<size_t>(n + k)] = 2.0 / (kPi * static_cast<double>(n)) * blackman(n + k, k);
    }
    double power = 0.0;
    if (noise) {
        // The Hilbert branch's output power: the squares of the Hilbert filter through the
        // noise's low-pass filter.
        for (size_t i = 0; i < h.size() + lowpass.size() - 1; ++i) {
            double c = 0.0;
            for (size_t j = i >= lowpass.size() ? i - lowpass.size() + 1 : 0; j <= i && j < h.size(); ++j)
                c += h[j] * static_cast<double>(lowpass[i - j]);
            power += c * c;
        }
    } else {
        // The Hilbert branch's amplitude at the tone's frequency is the sum of h[n] sin(2 pi f n).
        double gain = 0.0;
        for (int n = -k; n <= k; ++n)
            gain += h[static_cast<size_t>(n + k)] * qn::det_sin(2.0 * kPi * message_freq * static_cast<double>(n));
        power = gain * gain;
    }
    // The real branch is a unit impulse at the centre tap, so the total power is 1 + P.
    const double scale = 1.0 / std::sqrt(1.0 + power);
    const double side = upper ? scale : -scale;
    std::vector<cf32> taps(h.size());
    for (size_t i = 0; i < h.size(); ++i) taps[i] = cf32{0.0f, static_cast<float>(h[i] * side)};
    taps[static_cast<size_t>(k)].re = static_cast<float>(scale);
    return taps;
}

}  // namespace qn::synth
