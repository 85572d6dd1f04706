/*
 * Builds and rebuilds the continuous-phase modulator of the keying in use. select looks up the
 * keying of a mapping and builds a modulator from shape_of, which merges the stored parameters
 * with that keying's defaults. set checks and stores new parameters and, while a keying is
 * selected, rebuilds the modulator from them, putting the old values back if that allocation
 * fails.
 */
#include "fsk_keyer.hpp"

#include <cmath>
#include <new>

#include "qn_api.h"

namespace qn::synth {

CpmShape FskKeyer::shape_of(const FskKeying &k, uint32_t bits_per_symbol) const {
    const auto usable = [](double v) { return v > 0.0 && std::isfinite(v); };
    CpmShape s;
    s.bits_per_symbol = bits_per_symbol;
    // A keying's fixed_index overrides any stored index; otherwise a positive finite stored index
    // is used, else kDefaultModIndex.
    s.mod_index = k.fixed_index > 0.0 ? k.fixed_index : usable(mod_index_) ? mod_index_ : kDefaultModIndex;
    s.gaussian = k.gaussian;
    if (k.gaussian) {
        s.bt = usable(bt_) ? bt_ : k.default_bt;
        s.span = bt_span_ >= 1 && bt_span_ <= kMaxBtSpan ? bt_span_ : kDefaultBtSpan;
    }
    return s;
}

void FskKeyer::select(uint32_t bitmod) {
    const FskKeying *k = fsk_keying_of_bitmod(bitmod);
    if (!k) {
        cpm_.reset();
        keying_ = nullptr;
        return;
    }
    const uint32_t bits = linear_class_of_bitmod(bitmod)->bits_per_symbol;
    CpmModulator fresh(shape_of(*k, bits), nsps_);
    cpm_.emplace(std::move(fresh));
    keying_ = k;
    bits_ = bits;
}

int FskKeyer::set(double mod_index, double bt, int32_t bt_span) {
    if (keying_ && fsk_parameters_error(*keying_, mod_index, bt, bt_span)) return QN_ERR_INVALID;
    const double old_index = mod_index_, old_bt = bt_;
    const int32_t old_span = bt_span_;
    mod_index_ = mod_index;
    bt_ = bt;
    bt_span_ = bt_span;
    if (!keying_) return QN_OK;
    // The old modulator is replaced only after the new one is fully built.
    try {
        CpmModulator fresh(shape_of(*keying_, bits_), nsps_);
        cpm_.emplace(std::move(fresh));
    } catch (const std::bad_alloc &) {
        mod_index_ = old_index;
        bt_ = old_bt;
        bt_span_ = old_span;
        return QN_ERR_INVALID;
    }
    return QN_OK;
}

}  // namespace qn::synth
