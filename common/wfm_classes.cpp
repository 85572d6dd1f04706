/*
 * Describes each bit mapping and digital source type by one table row (family, order, bits per
 * symbol), and checks the parameters of FSK, OFDM, APSK and analog sources, returning a fixed
 * error text or null. Lookups by mapping index the table directly. Lookups by type scan it, and
 * the linear, symbol-rate and subcarrier lookups filter that result by family.
 */
#include "wfm_classes.hpp"

#include <cmath>
#include <cstring>

#include "wfm_spec.h"

namespace qn {
namespace {

// Rows must stay in WFM_BITMOD_* order, since linear_class_of_bitmod indexes by the code; the none
// row carries type WFM_TYPE_COUNT because no source type plays it.
constexpr LinearClass kClasses[] = {
    {WFM_BITMOD_NONE, WFM_TYPE_COUNT, "ask", 2, 1},
    {WFM_BITMOD_BPSK, WFM_TYPE_BPSK, "psk", 2, 1},
    {WFM_BITMOD_QPSK, WFM_TYPE_QPSK, "psk", 4, 2},
    {WFM_BITMOD_8PSK, WFM_TYPE_8PSK, "psk", 8, 3},
    {WFM_BITMOD_16PSK, WFM_TYPE_16PSK, "psk", 16, 4},
    {WFM_BITMOD_32PSK, WFM_TYPE_32PSK, "psk", 32, 5},
    {WFM_BITMOD_64PSK, WFM_TYPE_64PSK, "psk", 64, 6},
    {WFM_BITMOD_16QAM, WFM_TYPE_16QAM, "qam", 16, 4},
    {WFM_BITMOD_64QAM, WFM_TYPE_64QAM, "qam", 64, 6},
    {WFM_BITMOD_256QAM, WFM_TYPE_256QAM, "qam", 256, 8},
    {WFM_BITMOD_1024QAM, WFM_TYPE_1024QAM, "qam", 1024, 10},
    {WFM_BITMOD_OQPSK, WFM_TYPE_OQPSK, "psk", 4, 2},
    {WFM_BITMOD_PI4QPSK, WFM_TYPE_PI4QPSK, "psk", 4, 2},
    {WFM_BITMOD_OOK, WFM_TYPE_OOK, "ask", 2, 1},
    {WFM_BITMOD_4ASK, WFM_TYPE_4ASK, "ask", 4, 2},
    {WFM_BITMOD_8ASK, WFM_TYPE_8ASK, "ask", 8, 3},
    {WFM_BITMOD_32QAM, WFM_TYPE_32QAM, "qam", 32, 5},
    {WFM_BITMOD_128QAM, WFM_TYPE_128QAM, "qam", 128, 7},
    {WFM_BITMOD_16APSK, WFM_TYPE_16APSK, "apsk", 16, 4},
    {WFM_BITMOD_32APSK, WFM_TYPE_32APSK, "apsk", 32, 5},
    {WFM_BITMOD_2FSK, WFM_TYPE_2FSK, "fsk", 2, 1},
    {WFM_BITMOD_4FSK, WFM_TYPE_4FSK, "fsk", 4, 2},
    {WFM_BITMOD_8FSK, WFM_TYPE_8FSK, "fsk", 8, 3},
    {WFM_BITMOD_2GFSK, WFM_TYPE_2GFSK, "fsk", 2, 1},
    {WFM_BITMOD_4GFSK, WFM_TYPE_4GFSK, "fsk", 4, 2},
    {WFM_BITMOD_MSK, WFM_TYPE_MSK, "fsk", 2, 1},
    {WFM_BITMOD_GMSK, WFM_TYPE_GMSK, "fsk", 2, 1},
    {WFM_BITMOD_OFDM, WFM_TYPE_OFDM, "ofdm", 0, 0},  // order and bits those of its subcarriers
};
static_assert(sizeof kClasses / sizeof kClasses[0] == WFM_BITMOD_COUNT, "one class per mapping");

// Only the FSK mappings have rows here; msk and gmsk fix the index at 0.5, and the Gaussian ones
// give their default bandwidth-time product.
constexpr FskKeying kKeyings[] = {
    {WFM_BITMOD_2FSK, false, 0.0, 0.0}, {WFM_BITMOD_4FSK, false, 0.0, 0.0}, {WFM_BITMOD_8FSK, false, 0.0, 0.0},
    {WFM_BITMOD_2GFSK, true, 0.0, 0.5}, {WFM_BITMOD_4GFSK, true, 0.0, 0.5}, {WFM_BITMOD_MSK, false, 0.5, 0.0},
    {WFM_BITMOD_GMSK, true, 0.5, 0.3},
};

// Families are compared by text, so a new family string must match these literals exactly.
bool is_keying(const LinearClass &c) { return std::strcmp(c.family, "fsk") == 0; }
bool is_multicarrier(const LinearClass &c) { return std::strcmp(c.family, "ofdm") == 0; }
bool is_power_of_two(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

const LinearClass *linear_class_of_bitmod(uint32_t bitmod) {
    // Out-of-range codes give null rather than reading past the table.
    return bitmod < WFM_BITMOD_COUNT ? &kClasses[bitmod] : nullptr;
}

const LinearClass *digital_class_of_type(uint32_t type) {
    for (const LinearClass &c : kClasses) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

const LinearClass *linear_class_of_type(uint32_t type) {
    const LinearClass *c = digital_class_of_type(type);
    // Drops the fsk and ofdm rows, leaving the psk, qam, apsk and ask classes.
    return c && !is_keying(*c) && !is_multicarrier(*c) ? c : nullptr;
}

uint32_t source_bitmod(uint32_t type, uint32_t modulation) {
    if (type == WFM_TYPE_BITS) return modulation;
    const LinearClass *c = digital_class_of_type(type);
    // Non-digital types such as tone, chirp or am-dsb yield the WFM_BITMOD_COUNT sentinel.
    return c ? c->bitmod : static_cast<uint32_t>(WFM_BITMOD_COUNT);
}

const LinearClass *symbol_rate_class_of_type(uint32_t type) {
    // Only types after dsss in the enum qualify, so the bpsk and qpsk types, which sit before it,
    // give null.
    const LinearClass *c = type > WFM_TYPE_DSSS ? digital_class_of_type(type) : nullptr;
    // OFDM is refused here; its row has 0 bits per symbol.
    return c && !is_multicarrier(*c) ? c : nullptr;
}

const FskKeying *fsk_keying_of_bitmod(uint32_t bitmod) {
    for (const FskKeying &k : kKeyings) {
        if (k.bitmod == bitmod) return &k;
    }
    return nullptr;
}

const char *fsk_parameters_error(const FskKeying &k, double mod_index, double bt, int32_t bt_span) {
    // msk and gmsk (fixed_index 0.5) ignore mod_index; the other keyings must supply one.
    const bool takes_index = !(k.fixed_index > 0.0);
    // Written as !(x > 0) so NaN fails too, while isfinite rejects infinity.
    if (takes_index && (!(mod_index > 0.0) || !std::isfinite(mod_index)))
        return "mod_index must be a finite modulation index above 0";
    if (!k.gaussian) return nullptr;
    if (!(bt > 0.0) || !std::isfinite(bt)) return "bt must be a finite bandwidth-time product above 0";
    if (bt_span < 1 || bt_span > kMaxBtSpan) return "bt_span must be a whole number of symbols from 1 to 64";
    return nullptr;
}

int32_t default_ofdm_subcarriers(int32_t fft_size) {
    // Computes 2 * floor(13N / 32) in 64 bits so 13N cannot overflow: N = 64 gives 2 * 26 = 52, N
    // = 16 gives 2 * 6 = 12, and N <= 0 gives 0.
    return fft_size > 0 ? static_cast<int32_t>(2 * ((13 * static_cast<int64_t>(fft_size)) / 32)) : 0;
}

const LinearClass *subcarrier_class(uint32_t bitmod) {
    const LinearClass *c = linear_class_of_bitmod(bitmod);
    // Excludes amplitude-1 on-off keying (none), offset QPSK, every FSK and OFDM itself; an
    // out-of-range code also gives null.
    if (!c || bitmod == WFM_BITMOD_NONE || bitmod == WFM_BITMOD_OQPSK || is_keying(*c) || is_multicarrier(*c))
        return nullptr;
    return c;
}

const char *ofdm_shape_error(int32_t fft_size, int32_t cp_len, int32_t subcarriers, uint32_t subcarrier_modulation) {
    // Checks run in order and the first failure is reported, so a bad fft_size masks a bad cp_len.
    if (!is_power_of_two(fft_size) || fft_size < kMinFftSize || fft_size > kMaxFftSize)
        return "fft_size must be a power of two from 16 to 4096";
    if (cp_len < 0 || cp_len >= fft_size) return "cp_len must be from 0 to fft_size - 1 samples";
    if (subcarriers < 1 || subcarriers > fft_size - 1)
        return "subcarriers must be from 1 to fft_size - 1: the DC subcarrier stays unused";
    if (!subcarrier_class(subcarrier_modulation))
        return "subcarrier_modulation must name a linear modulation (bpsk, qpsk, 8psk ... 32apsk, ook, 4ask, "
               "8ask, pi4qpsk; not none, oqpsk or a frequency keying)";
    return nullptr;
}

const char *apsk_rings_error(uint32_t bitmod, const double *ratios, uint64_t n) {
    // One outer ring ratio for 16apsk, two for 32apsk; 0 marks any other mapping, which then
    // accepts any ratios.
    const uint64_t wanted = bitmod == WFM_BITMOD_16APSK ? 1 : bitmod == WFM_BITMOD_32APSK ? 2 : 0;
    if (wanted == 0) return nullptr;
    // For APSK an n of 0 fails here, as does a wrong count.
    if (n != wanted || !ratios) {
        return "apsk_rings takes one ratio per ring beyond the inner one: one for 16apsk, two for 32apsk";
    }
    // Each ratio must exceed the one before, starting from the inner ring's 1: {2.5, 4.3} passes,
    // {2.5, 2.5} fails at i = 1.
    double inner = 1.0;
    for (uint64_t i = 0; i < n; ++i) {
        if (!(ratios[i] > inner) || !std::isfinite(ratios[i])) {
            return "apsk_rings must be finite ring radius ratios greater than 1 and increasing outwards";
        }
        inner = ratios[i];
    }
    return nullptr;
}

bool is_analog_type(uint32_t type) { return type >= WFM_TYPE_AM_DSB && type <= WFM_TYPE_FM; }

const char *analog_parameters_error(uint32_t type, uint32_t message, double message_freq, double message_bandwidth,
                                    double am_depth, double fm_deviation) {
    // Open interval (0, top): NaN, 0 and top itself all fail.
    const auto within = [](double v, double top) { return v > 0.0 && v < top; };
    if (!is_analog_type(type)) return nullptr;
    // A noise message is checked by its bandwidth only, a tone message by its frequency only.
    if (message == WFM_MESSAGE_NOISE) {
        if (!within(message_bandwidth, 0.5)) return "message_bandwidth must lie above 0 and below 0.5 (cycles per sample)";
    } else if (!within(message_freq, 0.5)) {
        return "message_freq must lie above 0 and below 0.5 (cycles per sample)";
    }
    // Only am-dsb uses a depth; am-dsb-sc and the single-sideband types skip this check.
    if (type == WFM_TYPE_AM_DSB && !(am_depth >= 0.0 && std::isfinite(am_depth)))
        return "am_depth must be a finite depth of 0 or more";
    if (type == WFM_TYPE_FM && !within(fm_deviation, 0.5))
        return "fm_deviation must lie above 0 and below 0.5 (cycles per sample)";
    return nullptr;
}

// 10 log10(bits per symbol): 16qam, with 4 bits, gives about 6.02 dB; bpsk gives 0.
double ebno_offset_db(const LinearClass &c) { return std::log10(static_cast<double>(c.bits_per_symbol)) * 10.0; }

}  // namespace qn
