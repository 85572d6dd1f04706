// Continuous-phase frequency keying driven by the PN generator: every symbol takes its
// bits_per_symbol bits from the generator, first bit most significant, and keys the
// frequency its Gray index selects; the family writes its baseband itself.
#include <algorithm>

#include "fsk_keyer.hpp"
#include "symbol_labels.hpp"
#include "synth_setup.hpp"
#include "wfm_classes.hpp"

namespace qn::synth {
namespace {

Traits fsk_traits(const LinearClass &c) {
    Traits t;
    t.pn = PnNeed::kRequired;
    t.snr_per_symbol = true;
    t.ebno_offset_db = ebno_offset_db(c);
    return t;
}

class PnFsk final : public Family, public FskSetup, public ModulatorStage {
public:
    PnFsk(const LinearClass &c, int nsps) : Family(fsk_traits(c)), keyer_(nsps) { keyer_.select(c.bitmod); }

    ModulatorStage *modulator() override { return this; }
    void modulate(PnGen *pn, cf32 *out, size_t m) override {
        keyer_.modulate(out, m, [pn](uint32_t *labels, size_t count, uint32_t k) {
            if (pn) {
                pn_labels(pn, k, labels, count);
            } else {
                std::fill(labels, labels + count, 0u);
            }
        });
    }
    int set_fsk(double mod_index, double bt, int32_t bt_span) override { return keyer_.set(mod_index, bt, bt_span); }
    void rewind() override { keyer_.rewind(); }
    [[nodiscard]] size_t extra_state_bytes() const override { return keyer_.cpm().state_bytes(); }
    void save_extra(uint8_t *out) const override { keyer_.cpm().save(out); }
    [[nodiscard]] bool extra_fits(const uint8_t *in) const override { return keyer_.cpm().fits(in); }
    void restore_extra(const uint8_t *in) override { keyer_.cpm().restore(in); }

private:
    FskKeyer keyer_;
};

}  // namespace

std::unique_ptr<Family> make_fsk_family(const Params &p) {
    return std::make_unique<PnFsk>(*digital_class_of_type(p.wtype), p.nsps);
}

}  // namespace qn::synth
