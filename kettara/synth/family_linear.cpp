// Linear modulations driven by the PN generator: every symbol takes its bits_per_symbol
// bits from the generator, first bit most significant, and maps them by the type's class.
#include "linear_family.hpp"
#include "symbol_labels.hpp"
#include "wfm_classes.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

Traits linear_traits(const LinearClass &c) {
    Traits t;
    t.plays_symbols = true;
    t.pn = PnNeed::kRequired;
    t.snr_per_symbol = true;
    t.ebno_offset_db = ebno_offset_db(c);
    return t;
}

class PnLinear final : public MappedFamily {
public:
    PnLinear(const LinearClass &c, int nsps) : MappedFamily(linear_traits(c), c.bitmod, nsps) {}

    void draw(PnGen *pn, cf32 *dst, size_t count, cf32 fallback) override {
        if (!pn) return Family::draw(pn, dst, count, fallback);
        uint32_t labels[kMaxSymbols];
        pn_labels(pn, mapper_.bits_per_symbol(), labels, count);
        for (size_t i = 0; i < count; ++i) dst[i] = mapper_.map(labels[i]);
    }
    void rewind() override { mapper_.rewind(); }
};

}  // namespace

std::unique_ptr<Family> make_linear_family(const Params &p) {
    return std::make_unique<PnLinear>(*linear_class_of_type(p.wtype), p.nsps);
}

}  // namespace qn::synth
