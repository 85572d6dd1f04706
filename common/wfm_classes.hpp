// The modulation classes of the digital source types and of the bits source's mappings:
// which mapping a type plays, its class name and its order; and the frequency keying of
// the continuous-phase ones.
#pragma once

#include <cstdint>

namespace qn {

struct LinearClass {
    uint32_t bitmod;    // WFM_BITMOD_* mapping
    uint32_t type;      // WFM_TYPE_* of the same name, or WFM_TYPE_COUNT when only bits name it
    const char *family; // "psk", "qam", "apsk", "ask", or "fsk" for the frequency keyings
    uint32_t order;     // points of the constellation (2 for on-off keying)
    uint32_t bits_per_symbol;
};

// The class of a mapping (frequency keyings included), or null for a code outside the table.
const LinearClass *linear_class_of_bitmod(uint32_t bitmod);
// The class a linear source type plays, or null when the type is not one of them.
const LinearClass *linear_class_of_type(uint32_t type);
// The class a digital source type plays, linear or frequency keying; null for the others.
const LinearClass *digital_class_of_type(uint32_t type);
// The mapping a source of this type plays: its modulation for bits, the type's own for a
// digital type, WFM_BITMOD_COUNT for the others.
uint32_t source_bitmod(uint32_t type, uint32_t modulation);
// The class of a type that refers "auto" SNRs to its symbol rate and offsets "ebno" ones
// by 10 log10(bits_per_symbol) by that rule (those after dsss); null for the others.
const LinearClass *symbol_rate_class_of_type(uint32_t type);

// Continuous-phase frequency keying: the Gray index i of a symbol selects the frequency
// (2i - (M - 1)) h / 2 symbol rates, through a rectangular or a Gaussian frequency pulse.
struct FskKeying {
    uint32_t bitmod;
    bool gaussian;
    double fixed_index;  // the modulation index of msk and gmsk (0.5); 0 when mod_index sets it
    double default_bt;   // bandwidth-time product of the Gaussian pulse (0 for rectangular)
};
constexpr double kDefaultModIndex = 1.0;
constexpr int32_t kDefaultBtSpan = 4;
constexpr int32_t kMaxBtSpan = 64;
// The keying of an FSK mapping, or null for the other mappings.
const FskKeying *fsk_keying_of_bitmod(uint32_t bitmod);
// Why a keying's parameters cannot be played (null when they can): mod_index (unless the
// keying fixes it) and, for a Gaussian pulse, bt and bt_span.
const char *fsk_parameters_error(const FskKeying &k, double mod_index, double bt, int32_t bt_span);
// OFDM: fft_size N a power of two from kMinFftSize to kMaxFftSize, cp_len below N,
// 1 to N - 1 subcarriers around the unused DC one, each of a linear mapping.
constexpr int32_t kMinFftSize = 16;
constexpr int32_t kMaxFftSize = 4096;
constexpr int32_t kDefaultFftSize = 64;
// The default used subcarriers of an N-point OFDM: the even number nearest 13 N / 16
// (rounded down where two are as near, so N = 16 uses 12).
int32_t default_ofdm_subcarriers(int32_t fft_size);
// The class of a mapping an OFDM subcarrier can carry (a linear one other than offset QPSK
// and amplitude-1 on-off keying); null for the others.
const LinearClass *subcarrier_class(uint32_t bitmod);
// Why an OFDM shape cannot be played (null when it can).
const char *ofdm_shape_error(int32_t fft_size, int32_t cp_len, int32_t subcarriers, uint32_t subcarrier_modulation);
// Why n ring ratios do not fit an APSK mapping (null when they do, or the mapping is no
// APSK): one per ring beyond the inner one, each above 1 and above the one before.
const char *apsk_rings_error(uint32_t bitmod, const double *ratios, uint64_t n);
// Es/N0 - Eb/N0 in dB for the class's bits per symbol.
double ebno_offset_db(const LinearClass &c);

// Analog types: whether a type is one, and why its parameters cannot be played (null when
// they can): the message's frequency or bandwidth (above 0, below 0.5 cycles per sample),
// am-dsb's depth (0 or more) and fm's deviation (above 0, below 0.5).
constexpr double kDefaultMessageFreq = 0.01;
constexpr double kDefaultMessageBandwidth = 0.01;
constexpr double kDefaultAmDepth = 0.5;
constexpr double kDefaultFmDeviation = 0.05;
bool is_analog_type(uint32_t type);
const char *analog_parameters_error(uint32_t type, uint32_t message, double message_freq, double message_bandwidth,
                                    double am_depth, double fm_deviation);

}  // namespace qn
