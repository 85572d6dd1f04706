// OFDM driven by the PN generator: every subcarrier symbol takes its bits from the
// generator, first bit most significant; the family writes its baseband itself.
#include <algorithm>

#include "ofdm_modulator.hpp"
#include "symbol_labels.hpp"
#include "synth_setup.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

// The composer hands OFDM its noise as a per-sample SNR (the sample rate is its reference).
Traits ofdm_traits() {
    Traits t;
    t.pn = PnNeed::kRequired;
    return t;
}

class PnOfdm final : public Family, public OfdmSetup, public ModulatorStage {
public:
    PnOfdm() : Family(ofdm_traits()) { ofdm_.select(WFM_BITMOD_OFDM); }

    ModulatorStage *modulator() override { return this; }
    void modulate(PnGen *pn, cf32 *out, size_t m) override {
        ofdm_.modulator().modulate(out, m, [pn](uint32_t *labels, size_t count, uint32_t k) {
            if (pn) {
                pn_labels(pn, k, labels, count);
            } else {
                std::fill(labels, labels + count, 0u);
            }
        });
    }
    int set_ofdm(const OfdmShape &shape) override { return ofdm_.set(shape); }
    void rewind() override { ofdm_.modulator().rewind(); }
    [[nodiscard]] size_t extra_state_bytes() const override { return ofdm_.modulator().state_bytes(); }
    void save_extra(uint8_t *out) const override { ofdm_.modulator().save(out); }
    [[nodiscard]] bool extra_fits(const uint8_t *in) const override { return ofdm_.modulator().fits(in); }
    void restore_extra(const uint8_t *in) override { ofdm_.modulator().restore(in); }

private:
    OfdmSelection ofdm_;
};

}  // namespace

std::unique_ptr<Family> make_ofdm_family(const Params &) { return std::make_unique<PnOfdm>(); }

}  // namespace qn::synth
