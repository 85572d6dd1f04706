/*
 * Plays a scene of segments as a stream of complex samples, where each segment repeats as
 * instances and each instance is a delay, an on part and an off part. wfm_compose_create checks
 * the sources, takes a deep copy of the segments, fixes lone dsss frame lengths, sizes the
 * per-source arrays to the largest segment and starts the first instance. wfm_compose_execute then
 * hands output to Composer::play while a part has samples left. When a part runs out it steps from
 * delay to on to off, and after the off part it calls next_instance. next_instance moves the pass,
 * instance and segment cursor forward, skips segments that can never hold a sample, and rebuilds
 * the synths from lengths and values drawn for that cursor.
 */
#include "wfm_compose.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "checked.hpp"
#include "source_channel.hpp"
#include "wfm_draw.h"
#include "wfm_frame.h"
#include "wfm_resolve.h"
#include "wfm_scene.hpp"
#include "wfm_synth_bridge.h"
#include "wfm_synth_bridge.hpp"

namespace {

// Within one instance the parts run in enum order; kDone stops wfm_compose_execute. An instance
// with no built synth starts in kOff, so its delay and off lengths play as one gap.
enum State : uint32_t { kDelay = 0, kOn = 1, kOff = 2, kDone = 3 };

// The most samples one mixing step handles when several sources are summed; it is also the size of
// the scratch buffer that wfm_compose_create allocates.
constexpr uint64_t kBlock = 4096;
// A scene whose lengths are drawn may yield an empty pass by chance (a length ranged
// above zero is zero half the time at most), hardly this many in a row: they end it.
constexpr uint32_t kMaxEmptyPasses = 64;

// Lets wfm_compose_build_synth return early on any failed attach step and still free the synth it
// has partly built.
struct SynthDeleter {
    void operator()(Synth *s) const { wfm_synth_destroy(s); }
};

// The largest value a length can take. With the range flag set it is the larger bound, so lo 5 and
// hi 3 give 5. Without the flag it is lo alone and hi is ignored.
uint64_t largest(const SegmentSpec &s, uint32_t flag, uint64_t lo, uint64_t hi) {
    return (s.range_flags & flag) ? std::max(lo, hi) : lo;
}

// True when no instance of the segment can have a gap.
bool gapless(const SegmentSpec &s) {
    return largest(s, WFM_RANGE_OFF_SAMPLES, s.off_samples, s.off_samples_hi) == 0 &&
           largest(s, WFM_RANGE_DELAY_SAMPLES, s.delay_samples, s.delay_samples_hi) == 0;
}

// True when no instance of the segment can have a sample.
bool always_empty(const SegmentSpec &s) {
    return gapless(s) && largest(s, WFM_RANGE_NUM_SAMPLES, s.num_samples, s.num_samples_hi) == 0;
}

// True when some length of the segment is drawn from a range of more than one value.
bool draws_lengths(const SegmentSpec &s) {
    // A range whose two bounds are equal, such as [100, 100], draws one value only and does not
    // count as varying.
    auto varies = [&](uint32_t flag, uint64_t lo, uint64_t hi) {
        return (s.range_flags & flag) && lo != hi;
    };
    return varies(WFM_RANGE_NUM_SAMPLES, s.num_samples, s.num_samples_hi) ||
           varies(WFM_RANGE_OFF_SAMPLES, s.off_samples, s.off_samples_hi) ||
           varies(WFM_RANGE_DELAY_SAMPLES, s.delay_samples, s.delay_samples_hi);
}

// A lone dsss source without a symbol rate plays exactly its frame.
void fit_dsss_frame(SegmentSpec &g) {
    if (g.n_sources != 1) return;
    const SourceSpec &s = g.sources[0];
    if (s.type != WFM_TYPE_DSSS || s.symbol_rate > 0) return;
    const uint64_t chips = wfm_frame_dsss_nchips(s.acq_code_len, s.acq_reps, s.data_code_len,
                                                 s.sync_len, s.pattern_len, s.crc);
    // A frame whose chip count comes out as zero keeps the num_samples it was parsed with.
    if (chips == 0) return;
    // An sps of 0 or 1 means one sample per chip. For example 127 chips at sps 8 give 1016
    // samples.
    const uint64_t sps = s.sps > 1 ? static_cast<uint64_t>(s.sps) : 1;
    // A product that overflows saturates to UINT64_MAX instead of wrapping to a short length.
    g.num_samples = qn::checked_mul(chips, sps).value_or(UINT64_MAX);
    g.num_samples_hi = 0;
    // Clearing the flag makes the fitted length fixed, so draws_lengths does not count it as
    // drawn.
    g.range_flags &= ~uint32_t{WFM_RANGE_NUM_SAMPLES};
}

}  // namespace

// The pass, instance and segment_index cursor feeds every draw, so the same cursor always asks for
// the same lengths and source values. state and remaining track the part being played and how many
// samples it still holds.
struct Composer {
    wfm::Segments segments;
    int32_t repeat = 0;
    int32_t continuous = 0;
    uint32_t seed_advance = WFM_SEED_ADVANCE_NONE;
    uint32_t pass = 0;
    uint64_t instance = 0;
    uint64_t segment_index = 0;
    uint32_t state = kDone;
    uint64_t remaining = 0;
    uint64_t cur_num_samples = 0, cur_off_samples = 0, cur_delay_samples = 0;
    // Sized to max_sources; only the first n_built entries of synths and channels are live.
    std::unique_ptr<Synth *[]> synths;
    std::unique_ptr<float[]> gains;
    uint64_t n_built = 0;
    uint64_t max_sources = 1;
    std::unique_ptr<cf32[]> scratch;
    std::vector<std::unique_ptr<qn::channel::ChannelStage>> channels;  // per source, null without one
    qn::channel::Frontend frontend;                                    // of the current instance

    bool lengths_vary = false;  // some segment draws a length from several values
    // Set by play whenever it writes samples, zeros included; wrap reads it to decide whether
    // another pass can produce output.
    bool pass_produced = false;
    uint32_t empty_passes = 0;

    ~Composer() { destroy_synths(); }

    // Resetting n_built to zero also tells play that no synth exists, so any gap played after this
    // is silent.
    void destroy_synths() {
        for (uint64_t i = 0; i < n_built; ++i) {
            wfm_synth_destroy(synths[i]);
            channels[i].reset();
        }
        n_built = 0;
    }

    void start_instance();
    bool wrap();
    bool advance();
    bool skip_empty_segment();
    void next_instance();
    uint64_t play(cf32 *out, uint64_t n);
};

void Composer::start_instance() {
    const SegmentSpec &s = segments[segment_index];
    // Lengths come from the cursor, so a repeated pass with fixed lengths gets the same numbers
    // again.
    const WfmInstanceLengths len = wfm_draw_instance_lengths(&s, pass, instance, segment_index);
    cur_num_samples = len.num;
    cur_off_samples = len.off;
    cur_delay_samples = len.delay;
    n_built = 0;
    frontend = qn::channel::build_frontend(s, pass, instance, segment_index);
    // The fallback is one silent gap of delay plus off. A saturating add keeps two huge lengths
    // from wrapping to a short gap.
    state = kOff;
    remaining = qn::saturating_add(cur_delay_samples, cur_off_samples);
    // An instance with a zero-length on part or no sources builds no synths and keeps the gap
    // state set above.
    if (cur_num_samples == 0 || s.n_sources == 0) return;

    for (uint64_t i = 0; i < s.n_sources; ++i) {
        const SourceSpec &src = s.sources[i];
        const WfmSourceValues v = wfm_draw_source_values(&src, pass, instance, segment_index, i);
        gains[i] = wfm_level_gain(v.level);
        synths[i] = wfm_compose_build_synth(&src, cur_num_samples, pass,
                                            static_cast<int32_t>(seed_advance), instance, s.fs,
                                            v.freq, v.snr, v.f_end);
        // A synth whose channel stage cannot be built is thrown away, just as if the synth itself
        // had failed.
        if (synths[i] && !qn::channel::build_source_channel(src, pass, static_cast<int32_t>(seed_advance), instance,
                                                            segment_index, i, s.fs, nullptr, channels[i])) {
            wfm_synth_destroy(synths[i]);
            synths[i] = nullptr;
        }
        if (!synths[i]) {
            destroy_synths();  // this instance has no on part and silent gaps
            // Built from the same sources, the segment's later instances would fail alike;
            // without gaps they hold no sample and are passed over.
            if (gapless(s)) instance = std::max<uint64_t>(s.repeats, 1) - 1;
            return;
        }
        // Raised after each success, so a failure on source i destroys exactly the synths 0 to
        // i-1.
        n_built = i + 1;
    }
    // For example, delay 100 and num 1000 start in kDelay with remaining 100. wfm_compose_execute
    // then switches to kOn with remaining 1000.
    state = cur_delay_samples > 0 ? kDelay : kOn;
    remaining = cur_delay_samples > 0 ? cur_delay_samples : cur_num_samples;
}

bool Composer::wrap() {
    // A pass that produced nothing with fixed lengths means every later pass repeats it exactly.
    // With drawn lengths, the run ends when the 64th empty pass in a row completes.
    if (!pass_produced && (!lengths_vary || ++empty_passes >= kMaxEmptyPasses))
        return false;  // every further pass would be as empty as this one
    if (pass_produced) empty_passes = 0;
    pass_produced = false;
    // A new pass number changes the draws, and it can change the seeds in wfm_compose_build_synth.
    ++pass;
    segment_index = 0;
    return true;
}

bool Composer::advance() {
    // Repeats of 0 are played as one instance.
    if (++instance < std::max<uint64_t>(segments[segment_index].repeats, 1)) return true;
    instance = 0;
    if (++segment_index < segments.size()) return true;
    // Past the last segment, a new pass starts only when repeat or continuous is set and wrap
    // allows it.
    return (repeat || continuous) && wrap();
}

bool Composer::skip_empty_segment() {
    const SegmentSpec &s = segments[segment_index];
    if (!always_empty(s)) return false;
    instance = std::max<uint64_t>(s.repeats, 1) - 1;  // its instances hold no sample
    return true;
}

void Composer::next_instance() {
    destroy_synths();
    // Keeps advancing past every segment in a row that can never hold a sample, and ends the
    // composer when the cursor runs out.
    do {
        if (!advance()) {
            state = kDone;
            return;
        }
    } while (skip_empty_segment());
    start_instance();
}

namespace {

// A source's samples: through its channel in the on part; its own noise alone in the gaps.
void step(Synth *s, qn::channel::ChannelStage *channel, cf32 *out, uint64_t n, bool on) {
    // Channel stages see only the on part; the gaps take the synth's noise directly.
    if (on && channel) channel->steps(s, out, n);
    else if (on) wfm_synth_steps(s, out, n);
    else wfm_synth_noise_steps(s, out, n);
}

}  // namespace

// Plays the next chunk of the current delay, on or off part (remaining > 0).
uint64_t Composer::play(cf32 *out, uint64_t n) {
    const bool on = state == kOn;
    uint64_t chunk = std::min(remaining, n);
    // Gaps are silent when no synth was built or the segment turns gap noise off; otherwise they
    // carry each source's noise.
    if (!on && (n_built == 0 || segments[segment_index].gap_noise_off)) {
        std::memset(out, 0, chunk * sizeof(cf32));
    } else if (n_built == 1) {
        step(synths[0], channels[0].get(), out, chunk, on);
        const float g = gains[0];
        if (g != 1.0f) {
            for (uint64_t k = 0; k < chunk; ++k) {
                out[k].re = out[k].re * g;
                out[k].im = out[k].im * g;
            }
        }
    } else {
        // Sum in source order, one multiply and one add per component.
        chunk = std::min(chunk, kBlock);
        cf32 *const tmp = scratch.get();
        step(synths[0], channels[0].get(), tmp, chunk, on);
        const float g0 = gains[0];
        for (uint64_t k = 0; k < chunk; ++k) {
            out[k].re = tmp[k].re * g0;
            out[k].im = tmp[k].im * g0;
        }
        for (uint64_t j = 1; j < n_built; ++j) {
            step(synths[j], channels[j].get(), tmp, chunk, on);
            const float g = gains[j];
            for (uint64_t k = 0; k < chunk; ++k) {
                out[k].re = tmp[k].re * g + out[k].re;
                out[k].im = tmp[k].im * g + out[k].im;
            }
        }
    }
    // The frontend runs on every chunk, silent gaps included.
    frontend.steps(out, chunk);
    remaining -= chunk;
    // wfm_compose_execute only calls play with remaining and n above zero, so chunk is at least
    // one sample.
    pass_produced = true;
    return chunk;
}

extern "C" {

Synth *wfm_compose_build_synth(const SourceSpec *src, uint64_t chirp_span, uint32_t pass,
                               int32_t seed_advance, uint64_t instance, double fs, double freq,
                               double snr, double f_end) {
    if (!src) return nullptr;
    // Seed arithmetic wraps on 32 bits.
    const uint32_t synth_seed =
        seed_advance == WFM_SEED_ADVANCE_ALL && pass != 0 ? src->seed + pass : src->seed;
    uint32_t mode = WFM_MODE_AUTO;
    // This call may change mode from WFM_MODE_AUTO before the synth is created.
    const double synth_snr = wfm_source_create_snr(src, &mode, fs, snr);
    std::unique_ptr<Synth, SynthDeleter> s(wfm_synth_create(
        src->type, static_cast<int>(mode), synth_seed, src->sps,
        static_cast<uint32_t>(src->pn_length), src->pn_poly, fs, freq, synth_snr, f_end,
        src->lfsr == WFM_LFSR_FIBONACCI ? 1 : 0));
    if (!s) return nullptr;
    wfm_synth_set_chirp_span(s.get(), chirp_span);
    // Each attach step may fail; returning null then frees the synth through SynthDeleter.
    if (wfm_source_attach_frame(s.get(), src) != QN_OK) return nullptr;
    if (src->type == WFM_TYPE_SYMBOLS && src->symbols && src->n_symbols != 0 &&
        wfm_synth_set_symbols(s.get(), src->symbols, src->n_symbols) != QN_OK)
        return nullptr;
    if (wfm_source_attach_dsss(s.get(), src, fs) != QN_OK) return nullptr;
    if (wfm_source_attach_apsk(s.get(), src) != QN_OK) return nullptr;
    if (wfm_source_attach_fsk(s.get(), src) != QN_OK) return nullptr;
    if (wfm_source_attach_analog(s.get(), src) != QN_OK) return nullptr;
    if (wfm_source_attach_ofdm(s.get(), src) != QN_OK) return nullptr;
    if (wfm_source_attach_rrc(s.get(), src) != QN_OK) return nullptr;

    // Every instance has its own noise; with seed advance "noise" every pass too.
    const uint32_t k = static_cast<uint32_t>(instance * 0x9E3779B9u);
    // In noise mode each later pass reseeds from the source seed plus the pass. Otherwise only
    // instances after the first reseed, and instance 0 of a pass keeps the synth's own noise.
    if (seed_advance == WFM_SEED_ADVANCE_NOISE && pass != 0)
        wfm_synth_reseed_noise(s.get(), (src->seed + pass) ^ k);
    else if (instance != 0)
        wfm_synth_reseed_noise(s.get(), synth_seed ^ k);
    return s.release();
}

// Every segment's frontend and every source is checked before anything is allocated; any refusal
// returns null.
Composer *wfm_compose_create(const SegmentSpec *segments, uint64_t n, int32_t repeat,
                             int32_t continuous) {
    if (!segments || n == 0) return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        const SegmentSpec &g = segments[i];
        if (qn::channel::frontend_refusal(g)) return nullptr;
        for (uint64_t k = 0; g.sources && k < g.n_sources; ++k)
            if (wfm_source_error(&g.sources[k]) || qn::channel::source_channel_refusal(g.sources[k], g.fs) ||
                !qn::shaping_refusal(g.sources[k]).empty())
                return nullptr;
    }
    std::unique_ptr<Composer> c(new (std::nothrow) Composer);
    if (!c) return nullptr;
    // The copy is deep, so the caller's arrays are not referenced afterwards. An empty result
    // means the copy failed.
    c->segments = wfm::Segments::copy_of(segments, n);
    if (c->segments.empty()) return nullptr;
    // Fitting comes before draws_lengths runs, so a fitted dsss length is not counted as drawn.
    for (uint64_t i = 0; i < n; ++i) fit_dsss_frame(c->segments[i]);
    if (wfm_resolve_noise(c->segments.data(), n) != QN_OK) return nullptr;

    for (uint64_t i = 0; i < n; ++i) {
        // max_sources starts at 1, so the per-source arrays are never empty even when every
        // segment has no source.
        c->max_sources = std::max(c->max_sources, c->segments[i].n_sources);
        c->lengths_vary = c->lengths_vary || draws_lengths(c->segments[i]);
    }
    c->synths.reset(new (std::nothrow) Synth *[c->max_sources]());
    c->gains.reset(new (std::nothrow) float[c->max_sources]());
    c->scratch.reset(new (std::nothrow) cf32[kBlock]);
    if (!c->synths || !c->gains || !c->scratch) return nullptr;
    try {
        c->channels.resize(c->max_sources);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }

    c->repeat = repeat;
    // continuous is stored as 0 or 1; repeat is kept as given.
    c->continuous = continuous != 0;
    // If the first segment is always empty, skip_empty_segment has already set its last instance,
    // and next_instance moves past it.
    if (c->skip_empty_segment()) c->next_instance();
    else c->start_instance();
    return c.release();
}

uint64_t wfm_compose_execute(Composer *c, cf32 *out, uint64_t n) {
    if (!c || !out) return 0;
    uint64_t written = 0;
    // Returns fewer than n samples only once the composer is done. An iteration that writes
    // nothing changes the state, so a zero-length part is passed over; off 0 goes straight to the
    // next instance.
    while (written < n && c->state != kDone) {
        if (c->remaining > 0) {
            written += c->play(out + written, n - written);
        } else if (c->state == kOn) {
            c->state = kOff;
            c->remaining = c->cur_off_samples;
        } else if (c->state == kDelay) {
            c->state = kOn;
            c->remaining = c->cur_num_samples;
        } else {
            c->next_instance();
        }
    }
    return written;
}

void wfm_compose_destroy(Composer *c) { delete c; }

const SegmentSpec *wfm_compose_segments(const Composer *c, uint64_t *n_out,
                                        int32_t *repeat_out, int32_t *continuous_out) {
    // A null composer reports zero counts and a null array.
    if (n_out) *n_out = c ? c->segments.size() : 0;
    if (repeat_out) *repeat_out = c ? c->repeat : 0;
    if (continuous_out) *continuous_out = c ? c->continuous : 0;
    return c ? c->segments.data() : nullptr;
}

void wfm_compose_set_seed_advance(Composer *c, uint32_t mode) {
    // Modes at or above WFM_SEED_ADVANCE_COUNT are ignored and leave the current mode.
    if (c && mode < WFM_SEED_ADVANCE_COUNT) c->seed_advance = mode;
}

uint32_t wfm_compose_seed_advance(const Composer *c) { return c ? c->seed_advance : 0; }

}  // extern "C"
