// Explicit bits: a stored pattern (framed or plain) mapped by one of the bits source's
// mappings, on-off keying at amplitude 1 and the linear modulations, or keyed by one of
// the frequency keyings, the first bit of a symbol its most significant.
#include <new>
#include <stdexcept>

#include "bit_player.hpp"
#include "fsk_keyer.hpp"
#include "linear_family.hpp"
#include "ofdm_modulator.hpp"
#include "symbol_labels.hpp"
#include "synth_setup.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

// Symbols come from the stored pattern, so no PN generator is asked for.
Traits bits_traits() {
    Traits t;
    t.plays_symbols = true;
    return t;
}

class Bits final : public MappedFamily, public BitsSetup, public FskSetup, public OfdmSetup, public ModulatorStage {
public:
    // BPSK is the mapping until set_bits chooses another.
    explicit Bits(int nsps) : MappedFamily(bits_traits(), WFM_BITMOD_BPSK, nsps), keyer_(nsps) {}

    int set_bits(const uint8_t *bits, size_t n, size_t loop_start, uint32_t modulation) override {
        // Rejects a null or empty pattern, a loop start outside it and an unknown mapping.
        if (!bits || n == 0 || loop_start >= n || modulation >= WFM_BITMOD_COUNT) return QN_ERR_INVALID;
        try {
            std::vector<uint8_t> copy(n);
            // Any nonzero byte counts as bit 1.
            for (size_t i = 0; i < n; ++i) copy[i] = bits[i] != 0;
            // The mapper changes only for a mapping that is neither a keying nor OFDM. Both the
            // keyer and the OFDM selection are handed every mapping.
            if (!fsk_keying_of_bitmod(modulation) && modulation != WFM_BITMOD_OFDM) remap(modulation);
            keyer_.select(modulation);
            ofdm_.select(modulation);
            player_.load(std::move(copy), loop_start);
        } catch (const std::exception &) {
            return QN_ERR_INVALID;
        }
        return QN_OK;
    }
    int set_fsk(double mod_index, double bt, int32_t bt_span) override { return keyer_.set(mod_index, bt, bt_span); }
    int set_ofdm(const OfdmShape &shape) override { return ofdm_.set(shape); }

    void draw(PnGen *pn, cf32 *dst, size_t count, cf32 fallback) override {
        // With no pattern loaded, the base family's draw fills the symbols.
        if (player_.empty()) return Family::draw(pn, dst, count, fallback);
        uint32_t labels[kMaxSymbols];
        // Each label takes bits_per_symbol bits from the pattern, the first bit most significant.
        player_labels(player_, mapper_.bits_per_symbol(), labels, count);
        for (size_t i = 0; i < count; ++i) dst[i] = mapper_.map(labels[i]);
    }
    // A keying's or OFDM's bits are played by its modulator (the player is never empty then).
    ModulatorStage *modulator() override { return keyer_.active() || ofdm_.active() ? this : nullptr; }
    void modulate(PnGen *, cf32 *out, size_t m) override {
        // The keyer and OFDM pull their labels from the same player, k bits each, so they consume
        // the pattern in order.
        const auto labels_of = [this](uint32_t *labels, size_t count, uint32_t k) {
            player_labels(player_, k, labels, count);
        };
        // OFDM is checked before the keying.
        if (ofdm_.active()) return ofdm_.modulator().modulate(out, m, labels_of);
        keyer_.modulate(out, m, labels_of);
    }
    // Everything rewinds together, so replaying the pattern from its start also restarts the
    // mapper's and modulators' running state.
    void rewind() override {
        player_.rewind();
        mapper_.rewind();
        keyer_.rewind();
        if (ofdm_.active()) ofdm_.modulator().rewind();
    }
    // The fixed state holds only the player's position.
    void save(uint8_t *fixed) const override { player_.save(fixed); }
    [[nodiscard]] bool fits(const uint8_t *fixed) const override { return positions_fit(fixed, player_.size(), 0); }
    void restore(const uint8_t *fixed) override { player_.restore(fixed); }
    // The extra state is the active modulator's: OFDM first, then the keying, otherwise the
    // mapper's. save_extra, extra_fits and restore_extra test in the same order, so the layout
    // that is read back is the layout that was written.
    [[nodiscard]] size_t extra_state_bytes() const override {
        if (ofdm_.active()) return ofdm_.modulator().state_bytes();
        return keyer_.active() ? keyer_.cpm().state_bytes() : MappedFamily::extra_state_bytes();
    }
    void save_extra(uint8_t *out) const override {
        if (ofdm_.active()) return ofdm_.modulator().save(out);
        if (keyer_.active()) return keyer_.cpm().save(out);
        MappedFamily::save_extra(out);
    }
    [[nodiscard]] bool extra_fits(const uint8_t *in) const override {
        if (ofdm_.active()) return ofdm_.modulator().fits(in);
        return keyer_.active() ? keyer_.cpm().fits(in) : MappedFamily::extra_fits(in);
    }
    void restore_extra(const uint8_t *in) override {
        if (ofdm_.active()) return ofdm_.modulator().restore(in);
        if (keyer_.active()) return keyer_.cpm().restore(in);
        MappedFamily::restore_extra(in);
    }

private:
    BitPlayer player_;
    FskKeyer keyer_;
    OfdmSelection ofdm_;
};

}  // namespace

// Only the samples per symbol are taken from the parameters.
std::unique_ptr<Family> make_bits_family(const Params &p) { return std::make_unique<Bits>(p.nsps); }

}  // namespace qn::synth
