// The OFDM modulator: each OFDM symbol carries one symbol of the subcarrier mapping on
// every used subcarrier, is the inverse DFT of them, scaled to unit average power, and
// is played after its cyclic prefix (its last cp_len samples).
//
// Subcarriers: of S used ones, ceil(S / 2) lie below the unused DC subcarrier and
// floor(S / 2) above it, next to it; the subcarrier symbols of an OFDM symbol take them
// from the lowest frequency to the highest, bin -ceil(S / 2) first.
//
// Transform: x[n] = (1 / sqrt(S)) sum_k X[k] exp(+j 2 pi k n / N), an iterative radix-2
// decimation-in-time in a fixed order: the bins in bit-reversed order, then log2 N stages
// of butterflies (a, b) -> (a + w b, a - w b), lengths 2, 4 ... N, blocks in order, w =
// W^(j N / len) for the butterfly j of a block, W^i = ((float)cos(2 pi i / N),
// (float)sin(2 pi i / N)) from double precision; w b = (w.re b.re - w.im b.im,
// w.re b.im + w.im b.re) in single precision; the scale (float)(1 / sqrt(S)) last.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "constellation.hpp"
#include "qn_api.h"

namespace qn::synth {

struct OfdmShape {
    int32_t fft_size = 64;
    int32_t cp_len = 16;
    int32_t subcarriers = 52;
    uint32_t subcarrier_modulation = 2;  // WFM_BITMOD_QPSK
};

class OfdmModulator {
public:
    // The shape must be valid (ofdm_shape_error gives null); throws std::bad_alloc.
    explicit OfdmModulator(const OfdmShape &shape);

    [[nodiscard]] uint32_t bits_per_subcarrier() const { return mapper_.bits_per_symbol(); }
    // The next m samples; fill(labels, count, bits_per_subcarrier) gives the labels of the
    // subcarrier symbols of each OFDM symbol that starts within them.
    template <typename Fill>
    void modulate(cf32 *out, size_t m, Fill fill) {
        for (size_t k = 0; k < m;) {
            if (pos_ == samples_.size()) {
                fill(labels_.data(), labels_.size(), bits_per_subcarrier());
                start_symbol();
            }
            const size_t run = std::min(m - k, samples_.size() - pos_);
            for (size_t i = 0; i < run; ++i) out[k + i] = samples_[pos_ + i];
            pos_ += run;
            k += run;
        }
    }
    void rewind();

    // Running state: the position in the OFDM symbol, its subcarrier labels and the
    // subcarrier mapping's state before them (the symbol is rebuilt from these).
    [[nodiscard]] size_t state_bytes() const;
    void save(uint8_t *out) const;
    [[nodiscard]] bool fits(const uint8_t *in) const;
    void restore(const uint8_t *in);

private:
    // Maps labels_ (saving the mapping's state first) and builds samples_.
    void start_symbol();
    void transform();

    size_t n_;
    size_t cp_;
    float scale_;
    SymbolMapper mapper_;
    std::vector<uint32_t> labels_;
    std::vector<uint32_t> slot_;     // where subcarrier i's symbol enters the transform
    std::vector<uint32_t> reversed_; // bit-reversed order of the bins
    std::vector<cf32> twiddle_;      // W^i, i < N / 2
    std::vector<cf32> work_;
    std::vector<cf32> samples_;      // the OFDM symbol: prefix, then the transform
    std::vector<uint8_t> mapper_before_;
    size_t pos_;                     // samples of the OFDM symbol played
};

// The OFDM shape of a source, kept for an OFDM mapping chosen later (a bits source's),
// and the modulator while OFDM is the mapping in use.
class OfdmSelection {
public:
    // Plays mapping bitmod from now on: a fresh modulator for OFDM, none for any other.
    // Throws std::bad_alloc, changing nothing, when the modulator cannot be held.
    void select(uint32_t bitmod);
    // QN_ERR_INVALID, changing nothing, for a shape that cannot be played or when memory
    // runs out.
    int set(const OfdmShape &shape);

    [[nodiscard]] bool active() const { return modulator_.has_value(); }
    [[nodiscard]] OfdmModulator &modulator() { return *modulator_; }
    [[nodiscard]] const OfdmModulator &modulator() const { return *modulator_; }

private:
    OfdmShape shape_;
    std::optional<OfdmModulator> modulator_;
};

}  // namespace qn::synth
