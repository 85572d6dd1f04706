// The C interface of the synthesiser: null checks, and configuration handed to the
// installed family when it takes that configuration (QN_OK without effect when not).
#include <memory>

#include "synth.hpp"
#include "synth_setup.hpp"
#include "wfm_synth_core.hpp"

namespace {

// The installed family's configuration interface of kind T, or null.
template <typename T>
T *setup_of(Synth *s) {
    // The cast yields null when the installed family does not take configuration T, which is what
    // makes each setter return QN_OK without effect.
    return dynamic_cast<T *>(s->family.get());
}

}  // namespace

// A null synthesiser is refused, while a family without bits configuration returns QN_OK
// untouched.
int qn::synth_set_looping_bits(Synth *s, const uint8_t *bits, size_t n, size_t loop_start, uint32_t modulation) {
    if (!s) return QN_ERR_INVALID;
    auto *bits_setup = setup_of<qn::synth::BitsSetup>(s);
    return bits_setup ? bits_setup->set_bits(bits, n, loop_start, modulation) : QN_OK;
}

void qn::synth_noise_onto(Synth *s, float gain, const cf32 *signal, cf32 *out, size_t n) {
    // Null pointers or an empty request return without writing anything or advancing the noise.
    if (!s || !out || !signal || n == 0) return;
    const NoiseOnto onto{gain, signal};
    s->noise_steps(out, n, &onto);
}

extern "C" {

// Deleting a null pointer does nothing, so a null synthesiser is accepted here.
void wfm_synth_destroy(Synth *s) { delete s; }

int wfm_synth_set_bits(Synth *s, const uint8_t *bits, size_t n, uint32_t modulation) {
    // The public call is the looping one with loop_start fixed at 0.
    return qn::synth_set_looping_bits(s, bits, n, 0, modulation);
}

int wfm_synth_set_apsk_rings(Synth *s, const double *ratios, size_t n) {
    if (!s) return QN_ERR_INVALID;
    // A null ratio array is accepted only when n is 0.
    if (!ratios && n != 0) return QN_ERR_INVALID;
    auto *rings = setup_of<qn::synth::RingsSetup>(s);
    return rings ? rings->set_apsk_rings(ratios, n) : QN_OK;
}

int wfm_synth_set_fsk(Synth *s, double mod_index, double bt, int32_t bt_span) {
    if (!s) return QN_ERR_INVALID;
    auto *fsk = setup_of<qn::synth::FskSetup>(s);
    return fsk ? fsk->set_fsk(mod_index, bt, bt_span) : QN_OK;
}

int wfm_synth_set_analog(Synth *s, uint32_t message, double message_freq, double message_bandwidth,
                         double am_depth, double fm_deviation) {
    if (!s) return QN_ERR_INVALID;
    auto *analog = setup_of<qn::synth::AnalogSetup>(s);
    // The five values are packed in argument order into the family's analog settings.
    return analog ? analog->set_analog({message, message_freq, message_bandwidth, am_depth, fm_deviation}) : QN_OK;
}

int wfm_synth_set_ofdm(Synth *s, int32_t fft_size, int32_t cp_len, int32_t subcarriers,
                       uint32_t subcarrier_modulation) {
    if (!s) return QN_ERR_INVALID;
    auto *ofdm = setup_of<qn::synth::OfdmSetup>(s);
    return ofdm ? ofdm->set_ofdm({fft_size, cp_len, subcarriers, subcarrier_modulation}) : QN_OK;
}

int wfm_synth_set_symbols(Synth *s, const cf32 *symbols, size_t n) {
    if (!s) return QN_ERR_INVALID;
    auto *symbols_setup = setup_of<qn::synth::SymbolsSetup>(s);
    return symbols_setup ? symbols_setup->set_symbols(symbols, n) : QN_OK;
}

int wfm_synth_set_dsss(Synth *s, const uint8_t *acq_code, size_t acq_len, size_t acq_reps,
                       const uint8_t *data_code, size_t code_len, const uint8_t *sync, size_t sync_len,
                       const uint8_t *payload, size_t payload_len, uint32_t crc) {
    if (!s) return QN_ERR_INVALID;
    auto *dsss = setup_of<qn::synth::DsssSetup>(s);
    return dsss ? dsss->set_framed(acq_code, acq_len, acq_reps, data_code, code_len, sync, sync_len, payload,
                                   payload_len, crc)
                : QN_OK;
}

int wfm_synth_set_dsss_cont(Synth *s, const uint8_t *code, size_t code_len, uint32_t data_mode,
                            const uint8_t *data, size_t data_len, double chips_per_bit) {
    if (!s) return QN_ERR_INVALID;
    auto *dsss = setup_of<qn::synth::DsssSetup>(s);
    // Whether a PN generator exists is passed on, so the setup can judge the WFM_DSSS_DATA_PN
    // mode.
    return dsss ? dsss->set_continuous(code, code_len, data_mode, data, data_len, chips_per_bit, s->pn != nullptr)
                : QN_OK;
}

int wfm_synth_set_rrc(Synth *s, const float *taps, size_t n) {
    if (!s) return QN_ERR_INVALID;
    // Families that do not play symbols, or that modulate through their own stage, bypass the
    // shaping stage, so taps are not applied and QN_OK is returned.
    if (!s->family->traits.plays_symbols || s->family->modulator()) return QN_OK;
    return s->shaping.set_rrc(taps, n);
}

void wfm_synth_set_chirp_span(Synth *s, uint64_t span) {
    if (!s) return;
    // Only a family taking a chirp span receives it; other types ignore the call.
    if (auto *chirp = setup_of<qn::synth::ChirpSpan>(s)) chirp->set_span(span);
}

void wfm_synth_reseed_noise(Synth *s, uint32_t seed) {
    // Without a noise generator, reseeding does nothing.
    if (s && s->awgn) awgn_reseed(s->awgn.get(), seed);
}

void wfm_synth_reset(Synth *s) {
    if (s) s->reset();
}

void wfm_synth_steps(Synth *s, cf32 *out, size_t n) {
    // An empty request returns before the family or any generator is touched.
    if (s && out && n > 0) s->steps(out, n);
}

void wfm_synth_noise_steps(Synth *s, cf32 *out, size_t n) {
    if (s && out && n > 0) s->noise_steps(out, n);
}

uint32_t wfm_synth_get_wtype(const Synth *s) { return s ? s->wtype : 0; }
void wfm_synth_set_wtype(Synth *s, uint32_t wtype) {
    // A type make_family refuses is dropped silently and the old type stays.
    if (s) s->change_type(wtype);
}
int wfm_synth_get_nsps(const Synth *s) { return s ? s->shaping.nsps : 0; }
void wfm_synth_set_nsps(Synth *s, int nsps) {
    // Only the field changes; the RRC taps and the symbol position are not revisited here.
    if (s) s->shaping.nsps = nsps > 0 ? nsps : 1;
}
int wfm_synth_get_sym_pos(const Synth *s) { return s ? s->shaping.sym_pos : 0; }
void wfm_synth_set_sym_pos(Synth *s, int sym_pos) {
    // No range check here; a position outside 0 ... nsps-1 is caught when the next request begins.
    if (s) s->shaping.sym_pos = sym_pos;
}
float wfm_synth_get_cur_re(const Synth *s) { return s ? s->shaping.cur.re : 0.0f; }
void wfm_synth_set_cur_re(Synth *s, float v) {
    if (s) s->shaping.cur.re = v;
}
float wfm_synth_get_cur_im(const Synth *s) { return s ? s->shaping.cur.im : 0.0f; }
void wfm_synth_set_cur_im(Synth *s, float v) {
    if (s) s->shaping.cur.im = v;
}

// A null synthesiser reports 0 bytes.
size_t wfm_synth_state_bytes(const Synth *s) { return s ? s->state_bytes() : 0; }
void wfm_synth_get_state(const Synth *s, void *out) {
    if (s && out) s->get_state(static_cast<uint8_t *>(out));
}
int wfm_synth_set_state(Synth *s, const void *blob) {
    // Both a null synthesiser and a null blob count as bad arguments rather than a mismatched
    // state.
    if (!s || !blob) return QN_ERR_INVALID;
    return s->set_state(static_cast<const uint8_t *>(blob));
}

}  // extern "C"
