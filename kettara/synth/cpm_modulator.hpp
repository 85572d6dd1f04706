// The continuous-phase modulator of the frequency keyings: each symbol's label selects the
// level a = 2i - (M - 1), i the index whose Gray label it is; the level drives a frequency
// pulse q spanning L symbols (rectangular: L = 1, q = 1 / nsps), and the phase in cycles
// advances by (h / 2) a q per sample, so that one symbol turns it by pi h a radians.
//
// Float order, per sample at position p of symbol k: the output is the phasor of the phase
// before the step, (float)(2 pi phase) through det_phasors; then
//   step  = sum over j = 0 .. L-1, in that order, of a[k - j] * w[j nsps + p]
//   phase = minus_floor(phase + step)
// in double precision, with w = q * (h / 2) computed once. Levels before the stream's first
// symbol are 0. A Gaussian pulse g(t) = (erf(c (t + 1/2)) - erf(c (t - 1/2))) / 2, with
// c = pi bt sqrt(2 / ln 2) and t in symbols from its centre, is sampled at sample centres
// t = (m + 1/2) / nsps - L / 2 and scaled to unit sum: it peaks L / 2 symbols after its
// symbol starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qn_api.h"

namespace qn::synth {

struct CpmShape {
    uint32_t bits_per_symbol = 1;
    double mod_index = 1.0;
    bool gaussian = false;
    double bt = 0.0;
    int32_t span = 1;  // symbols the frequency pulse spans (1 when rectangular)
};

class CpmModulator {
public:
    // Throws std::bad_alloc when the pulse cannot be held.
    CpmModulator(const CpmShape &shape, int nsps);

    [[nodiscard]] uint32_t bits_per_symbol() const { return bits_; }
    // Symbols that start within the next m samples.
    [[nodiscard]] size_t symbols_starting(size_t m) const;
    // m (<= kChunk) samples; labels holds symbols_starting(m) symbol labels.
    void run(const uint32_t *labels, cf32 *out, size_t m);
    void rewind();

    // Running state: the phase, the position in the symbol and the levels of the pulse.
    [[nodiscard]] size_t state_bytes() const;
    void save(uint8_t *out) const;
    [[nodiscard]] bool fits(const uint8_t *in) const;
    void restore(const uint8_t *in);

private:
    uint32_t bits_;
    uint32_t nsps_;
    std::vector<double> weights_;  // w[j nsps + p]
    std::vector<double> level_of_label_;
    std::vector<double> levels_;   // a[k - j] at index j, the newest first
    double phase_ = 0.0;           // cycles, in [0, 1)
    uint32_t sym_pos_ = 0;
};

}  // namespace qn::synth
