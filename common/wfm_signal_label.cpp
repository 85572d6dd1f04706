// Burst labels by source type: one row per type names the function that fills them.
#include "wfm_signal_label.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wfm_classes.hpp"

namespace {

using Fill = void (*)(const SourceSpec &src, double fs, SignalLabel &out);

double samples_per_symbol(const SourceSpec &src) { return src.sps > 1 ? src.sps : 1; }

// A symbol stream at fs / sps: root-raised-cosine pulses occupy (1 + beta) symbol rates,
// rectangular ones their 99 % power band; never more than the sampled band.
void symbol_stream(const SourceSpec &src, double fs, SignalLabel &out) {
    out.symbol_rate = fs / samples_per_symbol(src);
    // A span below one symbol leaves the synthesiser unshaped.
    if (src.pulse_rrc && src.rrc_span >= 1) {
        out.shaping = "rrc";
        out.rrc_beta = src.rrc_beta;
        out.bandwidth = (1.0 + src.rrc_beta) * out.symbol_rate;
    } else {
        out.shaping = "rect";
        out.bandwidth = WFM_RECT_OCCUPIED_SYMBOL_RATES * out.symbol_rate;
    }
    out.bandwidth = std::min(out.bandwidth, fs);
}

void linear_class(const qn::LinearClass *c, SignalLabel &out) {
    if (!c) return;
    out.mod_class = c->family;
    out.kind = "digital";
    out.order = c->order;
}

void tone(const SourceSpec &, double, SignalLabel &) {}

// Noise has no carrier of its own: the whole band around the capture's centre.
void noise(const SourceSpec &src, double fs, SignalLabel &out) {
    out.bandwidth = fs;
    out.centre_offset = -src.freq;
}

void chirp(const SourceSpec &src, double, SignalLabel &out) {
    out.bandwidth = std::fabs(src.f_end - src.freq);
    out.centre_offset = (src.f_end - src.freq) / 2.0;
}

void pn_chips(const SourceSpec &src, double fs, SignalLabel &out) {
    symbol_stream(src, fs, out);
    linear_class(qn::linear_class_of_bitmod(WFM_BITMOD_BPSK), out);
}

// The linear types and the PN-driven bpsk and qpsk.
void linear_type(const SourceSpec &src, double fs, SignalLabel &out) {
    symbol_stream(src, fs, out);
    linear_class(qn::linear_class_of_type(src.type), out);
}

// Continuous-phase frequency keying, by Carson's rule: the peak deviation of the outer
// tones, (M - 1) h / 2 symbol rates, plus one symbol rate, either side of the carrier.
void keyed(const SourceSpec &src, const qn::FskKeying &k, double fs, SignalLabel &out) {
    const qn::LinearClass *c = qn::linear_class_of_bitmod(k.bitmod);
    linear_class(c, out);
    out.symbol_rate = fs / samples_per_symbol(src);
    out.shaping = k.gaussian ? "gaussian" : "rect";
    const double h = k.fixed_index != 0.0 ? k.fixed_index : src.mod_index;
    out.bandwidth = std::min((static_cast<double>(c->order - 1) * h + 2.0) * out.symbol_rate, fs);
}

void fsk_type(const SourceSpec &src, double fs, SignalLabel &out) {
    keyed(src, *qn::fsk_keying_of_bitmod(qn::source_bitmod(src.type, src.modulation)), fs, out);
}

// OFDM: symbols of N + cp_len samples, a subcarrier every fs / N; the band spans the used
// subcarriers, from the lowest one's lower edge to the highest one's upper edge.
void multicarrier(const SourceSpec &src, double fs, SignalLabel &out) {
    if (src.fft_size > 0) {
        std::snprintf(out.label, sizeof out.label, "ofdm-%d", static_cast<int>(src.fft_size));
        const double spacing = fs / src.fft_size;
        const double below = (src.subcarriers + 1) / 2, above = src.subcarriers / 2;
        out.bandwidth = std::min((below + above + 1.0) * spacing, fs);
        out.centre_offset = (above - below) / 2.0 * spacing;
        out.symbol_rate = fs / (static_cast<double>(src.fft_size) + std::max(src.cp_len, 0));
    }
    out.mod_class = "ofdm";
    out.kind = "digital";
    out.shaping = "rect";
    if (const qn::LinearClass *c = qn::subcarrier_class(src.subcarrier_modulation)) out.order = c->order;
}

void bits(const SourceSpec &src, double fs, SignalLabel &out) {
    if (src.modulation == WFM_BITMOD_OFDM) {
        multicarrier(src, fs, out);
        std::snprintf(out.label, sizeof out.label, "%s", TYPE_NAMES[WFM_TYPE_BITS]);
        return;
    }
    if (const qn::FskKeying *k = qn::fsk_keying_of_bitmod(src.modulation)) return keyed(src, *k, fs, out);
    symbol_stream(src, fs, out);
    linear_class(qn::linear_class_of_bitmod(src.modulation), out);
}

// Explicit symbols have no class; their timing and band are those of any symbol stream.
void symbols(const SourceSpec &src, double fs, SignalLabel &out) { symbol_stream(src, fs, out); }

// Spread sources: BPSK chips at fs / sps.
void dsss(const SourceSpec &src, double fs, SignalLabel &out) {
    pn_chips(src, fs, out);
    out.spreading = "dsss";
}

// The highest frequency of an analog source's message, in the unit of fs.
double message_top(const SourceSpec &src, double fs) {
    return (src.message == WFM_MESSAGE_NOISE ? src.message_bandwidth : src.message_freq) * fs;
}

void analog_class(const char *mod_class, SignalLabel &out) {
    out.mod_class = mod_class;
    out.kind = "analog";
}

// Double sideband: the message's band either side of the carrier.
void am_double(const SourceSpec &src, double fs, SignalLabel &out) {
    analog_class("am", out);
    out.bandwidth = std::min(2.0 * message_top(src, fs), fs);
}

// One sideband: the message's band above (upper) or below (lower) the carrier.
void am_single(const SourceSpec &src, double fs, SignalLabel &out) {
    analog_class("am", out);
    out.bandwidth = std::min(message_top(src, fs), fs);
    out.centre_offset = (src.type == WFM_TYPE_AM_USB ? 0.5 : -0.5) * out.bandwidth;
}

// Carson's rule: twice the peak deviation plus the message's highest frequency.
void fm(const SourceSpec &src, double fs, SignalLabel &out) {
    analog_class("fm", out);
    out.bandwidth = std::min(2.0 * (src.fm_deviation * fs + message_top(src, fs)), fs);
}

struct Row {
    uint32_t type;
    Fill fill;
};

// A new type is one row here (and its function above).
constexpr Row kRows[] = {
    {WFM_TYPE_TONE, tone},          {WFM_TYPE_NOISE, noise},         {WFM_TYPE_PN, pn_chips},
    {WFM_TYPE_BPSK, linear_type},   {WFM_TYPE_QPSK, linear_type},    {WFM_TYPE_CHIRP, chirp},
    {WFM_TYPE_BITS, bits},          {WFM_TYPE_SYMBOLS, symbols},     {WFM_TYPE_DSSS, dsss},
    {WFM_TYPE_8PSK, linear_type},   {WFM_TYPE_16PSK, linear_type},   {WFM_TYPE_32PSK, linear_type},
    {WFM_TYPE_64PSK, linear_type},  {WFM_TYPE_16QAM, linear_type},   {WFM_TYPE_64QAM, linear_type},
    {WFM_TYPE_256QAM, linear_type}, {WFM_TYPE_1024QAM, linear_type}, {WFM_TYPE_OQPSK, linear_type},
    {WFM_TYPE_PI4QPSK, linear_type}, {WFM_TYPE_OOK, linear_type},    {WFM_TYPE_4ASK, linear_type},
    {WFM_TYPE_8ASK, linear_type},   {WFM_TYPE_32QAM, linear_type},   {WFM_TYPE_128QAM, linear_type},
    {WFM_TYPE_16APSK, linear_type}, {WFM_TYPE_32APSK, linear_type},  {WFM_TYPE_2FSK, fsk_type},
    {WFM_TYPE_4FSK, fsk_type},      {WFM_TYPE_8FSK, fsk_type},       {WFM_TYPE_2GFSK, fsk_type},
    {WFM_TYPE_4GFSK, fsk_type},     {WFM_TYPE_MSK, fsk_type},        {WFM_TYPE_GMSK, fsk_type},
    {WFM_TYPE_AM_DSB, am_double},   {WFM_TYPE_AM_DSB_SC, am_double}, {WFM_TYPE_AM_USB, am_single},
    {WFM_TYPE_AM_LSB, am_single},   {WFM_TYPE_FM, fm},
    {WFM_TYPE_OFDM, multicarrier},
};

static_assert(sizeof kRows / sizeof kRows[0] == WFM_TYPE_COUNT, "one row per source type");

const Row *row_of(uint32_t type) {
    for (const Row &r : kRows) {
        if (r.type == type) return &r;
    }
    return nullptr;
}

}  // namespace

extern "C" int32_t wfm_source_signal_label(const SourceSpec *src, double fs, SignalLabel *out) {
    if (!src || !out) return QN_ERR_INVALID;
    *out = SignalLabel{};
    const Row *row = row_of(src->type);
    if (!row) {
        std::snprintf(out->label, sizeof out->label, "%u", static_cast<unsigned>(src->type));
        out->bandwidth = fs;
        return QN_OK;
    }
    std::snprintf(out->label, sizeof out->label, "%s", TYPE_NAMES[src->type]);
    row->fill(*src, fs, *out);  // may name the class more closely
    return QN_OK;
}
