// What the frequency-keying types and the bits family share: the keying parameters, kept
// for a keying chosen later, and the continuous-phase modulator of the keying in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "cpm_modulator.hpp"
#include "synth_family.hpp"
#include "wfm_classes.hpp"

namespace qn::synth {

class FskKeyer {
public:
    explicit FskKeyer(int nsps) : nsps_(nsps) {}

    // Plays mapping bitmod from now on: a fresh modulator for a keying, none for any other
    // mapping. Throws std::bad_alloc, changing nothing, when the pulse cannot be held.
    void select(uint32_t bitmod);
    // QN_ERR_INVALID, changing nothing, for values the keying in use takes and cannot play
    // (or when memory runs out); kept otherwise.
    int set(double mod_index, double bt, int32_t bt_span);

    [[nodiscard]] bool active() const { return cpm_.has_value(); }
    // The next m samples of the keying in use; fill(labels, count, bits_per_symbol) gives
    // the labels of the symbols that start within them.
    template <typename Fill>
    void modulate(cf32 *out, size_t m, Fill fill) {
        uint32_t labels[kMaxSymbols];
        const size_t n = cpm_->symbols_starting(m);
        fill(labels, n, cpm_->bits_per_symbol());
        cpm_->run(labels, out, m);
    }
    void rewind() {
        if (cpm_) cpm_->rewind();
    }
    [[nodiscard]] const CpmModulator &cpm() const { return *cpm_; }
    [[nodiscard]] CpmModulator &cpm() { return *cpm_; }

private:
    [[nodiscard]] CpmShape shape_of(const FskKeying &k, uint32_t bits_per_symbol) const;

    int nsps_;
    const FskKeying *keying_ = nullptr;
    uint32_t bits_ = 1;
    // As given (0 or anything a keying cannot take: the keying's default).
    double mod_index_ = 0.0;
    double bt_ = 0.0;
    int32_t bt_span_ = 0;
    std::optional<CpmModulator> cpm_;
};

}  // namespace qn::synth
