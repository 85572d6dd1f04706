/* Parsed scene records: one SourceSpec per summed source, one SegmentSpec per segment,
 * the name tables of their coded fields and the range-flag bits of ranged values. */
#ifndef WFM_SPEC_H
#define WFM_SPEC_H

#include "qn_api.h"
#include "wfm_channel_spec.h"

QN_EXTERN_C_BEGIN

/* The name tables are exported by kettara; tolvane keeps its own hidden copy. */
#if defined(QUENNEL_BUILDING_TOLVANE)
#define WFM_NAMES_API
#else
#define WFM_NAMES_API QN_API
#endif

enum {
    WFM_TYPE_TONE = 0, WFM_TYPE_NOISE, WFM_TYPE_PN, WFM_TYPE_BPSK, WFM_TYPE_QPSK,
    WFM_TYPE_CHIRP, WFM_TYPE_BITS, WFM_TYPE_SYMBOLS, WFM_TYPE_DSSS,
    /* Linear modulations whose data comes from the PN generator. */
    WFM_TYPE_8PSK, WFM_TYPE_16PSK, WFM_TYPE_32PSK, WFM_TYPE_64PSK,
    WFM_TYPE_16QAM, WFM_TYPE_64QAM, WFM_TYPE_256QAM, WFM_TYPE_1024QAM,
    WFM_TYPE_OQPSK, WFM_TYPE_PI4QPSK, WFM_TYPE_OOK, WFM_TYPE_4ASK, WFM_TYPE_8ASK,
    WFM_TYPE_32QAM, WFM_TYPE_128QAM, WFM_TYPE_16APSK, WFM_TYPE_32APSK,
    /* Continuous-phase frequency keying whose data comes from the PN generator. */
    WFM_TYPE_2FSK, WFM_TYPE_4FSK, WFM_TYPE_8FSK, WFM_TYPE_2GFSK, WFM_TYPE_4GFSK, WFM_TYPE_MSK, WFM_TYPE_GMSK,
    /* Analog modulations of a tone or noise message. */
    WFM_TYPE_AM_DSB, WFM_TYPE_AM_DSB_SC, WFM_TYPE_AM_USB, WFM_TYPE_AM_LSB, WFM_TYPE_FM,
    /* Orthogonal frequency-division multiplexing whose data comes from the PN generator. */
    WFM_TYPE_OFDM,
    WFM_TYPE_COUNT
};
enum { WFM_MODE_AUTO = 0, WFM_MODE_FS, WFM_MODE_EBNO, WFM_MODE_ESNO, WFM_MODE_COUNT };
enum { WFM_LFSR_GALOIS = 0, WFM_LFSR_FIBONACCI, WFM_LFSR_COUNT };
/* Mappings of a bits source: on-off keying at amplitude 1, then the linear modulations and
 * the frequency keyings of the types of the same names. */
enum {
    WFM_BITMOD_NONE = 0, WFM_BITMOD_BPSK, WFM_BITMOD_QPSK,
    WFM_BITMOD_8PSK, WFM_BITMOD_16PSK, WFM_BITMOD_32PSK, WFM_BITMOD_64PSK,
    WFM_BITMOD_16QAM, WFM_BITMOD_64QAM, WFM_BITMOD_256QAM, WFM_BITMOD_1024QAM,
    WFM_BITMOD_OQPSK, WFM_BITMOD_PI4QPSK, WFM_BITMOD_OOK, WFM_BITMOD_4ASK, WFM_BITMOD_8ASK,
    WFM_BITMOD_32QAM, WFM_BITMOD_128QAM, WFM_BITMOD_16APSK, WFM_BITMOD_32APSK,
    WFM_BITMOD_2FSK, WFM_BITMOD_4FSK, WFM_BITMOD_8FSK, WFM_BITMOD_2GFSK, WFM_BITMOD_4GFSK, WFM_BITMOD_MSK,
    WFM_BITMOD_GMSK, WFM_BITMOD_OFDM,
    WFM_BITMOD_COUNT
};
/* The message of an analog source. */
enum { WFM_MESSAGE_TONE = 0, WFM_MESSAGE_NOISE };
enum { WFM_CRC_NONE = 0, WFM_CRC_16, WFM_CRC_COUNT };
enum { WFM_SEED_ADVANCE_NONE = 0, WFM_SEED_ADVANCE_NOISE, WFM_SEED_ADVANCE_ALL, WFM_SEED_ADVANCE_COUNT };
enum { WFM_RANDOMISE_OFF = 0, WFM_RANDOMISE_CCSDS, WFM_RANDOMISE_LEGACY };

WFM_NAMES_API extern const char *const TYPE_NAMES[WFM_TYPE_COUNT];
WFM_NAMES_API extern const char *const MODE_NAMES[WFM_MODE_COUNT];
WFM_NAMES_API extern const char *const LFSR_NAMES[WFM_LFSR_COUNT];
WFM_NAMES_API extern const char *const BITMOD_NAMES[WFM_BITMOD_COUNT];
WFM_NAMES_API extern const char *const CRC_NAMES[WFM_CRC_COUNT];
WFM_NAMES_API extern const char *const SEED_ADVANCE_NAMES[WFM_SEED_ADVANCE_COUNT];

/* Range flags: which values were given as [lo, hi]; also the field selectors of the draws. */
enum {
    WFM_RANGE_FREQ = 0x01,
    WFM_RANGE_SNR = 0x02,
    WFM_RANGE_LEVEL = 0x04,
    WFM_RANGE_F_END = 0x08,
    WFM_RANGE_NUM_SAMPLES = 0x10,
    WFM_RANGE_OFF_SAMPLES = 0x20,
    WFM_RANGE_DELAY_SAMPLES = 0x40
};

/* One source. Bit arrays hold one bit per byte and are owned by the record. */
typedef struct SourceSpec {
    uint32_t type;
    double freq;
    double snr;
    uint32_t snr_mode;
    uint32_t seed;
    int32_t sps;
    int32_t pn_length;
    uint64_t pn_poly;
    uint32_t lfsr;
    double level;
    uint32_t background;
    double f_end;
    uint8_t *pattern;
    uint64_t pattern_len;
    uint32_t modulation;
    cf32 *symbols;
    uint64_t n_symbols;
    uint32_t pulse_rrc;
    double rrc_beta;
    int32_t rrc_span;
    uint32_t range_flags;
    double freq_hi;
    double snr_hi;
    double level_hi;
    double f_end_hi;
    uint8_t *acq_code;
    uint64_t acq_code_len;
    uint64_t acq_reps;
    uint8_t *data_code;
    uint64_t data_code_len;
    uint8_t *sync;
    uint64_t sync_len;
    uint32_t crc;
    double symbol_rate;
    uint32_t data_none;
    int32_t rs_depth;
    uint32_t randomise;
    uint32_t asm_; /* "asm": attach the CCSDS sync marker (asm is a C++ keyword) */
    uint32_t conv;
    WfmChannelSpec *channel; /* owned; null: no impairments */
    /* "apsk_rings": ring radius ratios to the inner ring of 16apsk (one) and 32apsk (two);
     * n_apsk_rings is the count given (0: the type's defaults), at most two are kept. */
    double apsk_rings[2];
    uint32_t n_apsk_rings;
    /* Frequency keying (types and bits mappings): "mod_index" h (1.0; 0.5 for msk and gmsk,
     * which take no other), and for the Gaussian ones "bt" (0.5; 0.3 for gmsk) and
     * "bt_span" in symbols (4). The parser stores the defaults of the source's keying. */
    double mod_index;
    double bt;
    int32_t bt_span;
    /* Analog types: "message" (WFM_MESSAGE_*, "tone" by default), "message_freq" (0.01) of
     * the tone and "message_bandwidth" (0.01) of the noise, both in cycles per sample,
     * "am_depth" (am-dsb, 0.5) and "fm_deviation" (fm, 0.05, cycles per sample). The parser
     * stores the defaults of the source's type. */
    uint32_t message;
    double message_freq;
    double message_bandwidth;
    double am_depth;
    double fm_deviation;
    /* OFDM (the type and the bits mapping): "fft_size" N (64), "cp_len" (N / 4),
     * "subcarriers" used (the even number nearest 13 N / 16, rounded down), and
     * "subcarrier_modulation" (a WFM_BITMOD_* linear mapping, qpsk; WFM_BITMOD_COUNT for a
     * name that is none). The parser stores the defaults for OFDM sources only. */
    int32_t fft_size;
    int32_t cp_len;
    int32_t subcarriers;
    uint32_t subcarrier_modulation;
} SourceSpec;

/* One segment: its summed sources (owned) and its timing. */
typedef struct SegmentSpec {
    SourceSpec *sources;
    uint64_t n_sources;
    double fs;
    uint64_t num_samples;
    uint64_t off_samples;
    uint32_t range_flags;
    uint64_t num_samples_hi;
    uint64_t off_samples_hi;
    uint64_t repeats;
    uint64_t delay_samples;
    uint64_t delay_samples_hi;
    uint32_t gap_noise_off;
    WfmFrontendSpec *frontend; /* owned; null: an ideal receiver */
} SegmentSpec;

QN_EXTERN_C_END

#endif
