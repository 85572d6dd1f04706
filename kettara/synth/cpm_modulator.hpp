// The continuous-phase modulator of the frequency keyings: each symbol's label selects the
// level a = 2i - (M - 1), i the index whose Gray label it is; the level drives a frequency
// pulse q spanning L symbols (rectangular: L = 1, q = 1 / nsps), and the phase in cycles
// advances by (h / 2) a q per sample, so that one symbol turns it by pi h a radians.
//
// Float order, in double precision. Once: T[j][p] = sum of q[j nsps + n] * (h / 2) over
// n = 0 .. p - 1, in that order (p = 0 .. nsps). The sample at place p of symbol k is the
// phasor of (float)(2 pi minus_floor(s_k + turn)) through det_phasors, where
//   turn = sum over j = 0 .. L-1, in that order, of a[k - j] * T[j][p]
// and s_k, the phase the symbol starts from, is s_{k+1} = minus_floor(s_k + turn at p = nsps),
// s_0 = 0. Levels before the stream's first symbol are 0. A Gaussian pulse
// g(t) = (erf(c (t + 1/2)) - erf(c (t - 1/2))) / 2, with c = pi bt sqrt(2 / ln 2) and t in
// symbols from its centre, is sampled at sample centres t = (m + 1/2) / nsps - L / 2 and
// scaled to unit sum: it peaks L / 2 symbols after its symbol starts.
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

    // Running state: the symbol's starting phase, the position in it and the levels.
    [[nodiscard]] size_t state_bytes() const;
    void save(uint8_t *out) const;
    [[nodiscard]] bool fits(const uint8_t *in) const;
    void restore(const uint8_t *in);

private:
    void turns(double *out, size_t run) const;

    uint32_t bits_;
    uint32_t nsps_;
    std::vector<double> turned_;   // T[j][p] at j (nsps + 1) + p
    std::vector<double> level_of_label_;
    std::vector<double> levels_;   // a[k - j] at index j, the newest first
    double start_ = 0.0;           // the current symbol's starting phase, cycles in [0, 1)
    uint32_t sym_pos_ = 0;
};

}  // namespace qn::synth
