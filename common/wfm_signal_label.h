/* What a source's burst labels say: its class name, modulation class and order, symbol
 * rate, shaping and occupied band. SigMF annotations, the GNU Radio burst tags and the
 * dataset labels all take them from here. Both kettara and tolvane carry this unit with
 * identical behaviour. */
#ifndef WFM_SIGNAL_LABEL_H
#define WFM_SIGNAL_LABEL_H

#include "qn_api.h"
#include "wfm_spec.h"

QN_EXTERN_C_BEGIN

/* Null arguments follow the null rule of qn_api.h. */

/* The share of a rectangular-pulse symbol stream's power that its occupied band holds,
 * and that band in symbol rates: the 99 % power bandwidth of the sinc^2 spectrum. */
#define WFM_OCCUPIED_POWER 0.99
#define WFM_RECT_OCCUPIED_SYMBOL_RATES 20.571610589020406

typedef struct SignalLabel {
    char label[24];        /* core:label: the type name ("ofdm-N" for OFDM) */
    const char *mod_class; /* "psk", "qam", "apsk", "fsk", "ask", "ofdm", "am", "fm"; null: none */
    const char *kind;      /* "digital" or "analog" with a mod_class; null: none */
    uint32_t order;        /* points of the constellation (a subcarrier's for OFDM); 0: none */
    double symbol_rate;    /* symbols (OFDM symbols, chips) per unit of fs; 0: none */
    const char *shaping;   /* "rect", "rrc", ...; null: none */
    double rrc_beta;       /* roll-off of "rrc" shaping, else 0 */
    const char *spreading; /* "dsss" for spread sources; null: none */
    double bandwidth;      /* occupied band in the unit of fs, never wider than fs */
    double centre_offset;  /* of the band's centre from the source's freq, unit of fs */
} SignalLabel;

/* The labels of a parsed source in a segment of sample rate fs: QN_OK. An unknown type has
 * the type's number as its label and the whole band. */
QN_API int32_t wfm_source_signal_label(const SourceSpec *src, double fs, SignalLabel *out);

QN_EXTERN_C_END

#endif
