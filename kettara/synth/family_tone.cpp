// Unmodulated families: the tone (the carrier alone), the noise type (its own noise alone)
// and the chirp (a carrier of its own sweeping from freq to f_end).
#include "det_math.hpp"
#include "phase_wrap.hpp"
#include "synth_family.hpp"
#include "wfm_spec.h"
#include "synth_setup.hpp"

namespace qn::synth {
namespace {

// Noise alone sets noise_only, the chirp sets own_carrier, and tone and chirp rest at 1 + 0j; any
// other type gets default traits.
Traits unmodulated(uint32_t wtype) {
    Traits t;
    t.noise_only = wtype == WFM_TYPE_NOISE;
    t.own_carrier = wtype == WFM_TYPE_CHIRP;
    if (wtype == WFM_TYPE_TONE || wtype == WFM_TYPE_CHIRP) t.rest = cf32{1.0f, 0.0f};
    return t;
}

class Chirp final : public Family, public ChirpSpan {
public:
    explicit Chirp(const Params &p) : Family(unmodulated(WFM_TYPE_CHIRP)), start_(p.freq_norm), end_(p.freq_end_norm) {}

    void set_span(uint64_t span) override {
        // Only the first non-zero span is taken; rate_ is then fixed. Start 0.1, end 0.3 and span
        // 1000 give rate 0.0002 per sample.
        if (span_ != 0 || span == 0) return;
        span_ = span;
        rate_ = (end_ - start_) / static_cast<double>(span);
    }
    // A chirp without a preset span sweeps over its first request.
    void begin_request(size_t n) override {
        // A zero-length first request sets nothing, since set_span ignores 0.
        if (span_ == 0) set_span(n);
    }
    void carrier(cf32 *out, size_t m) override {
        // span_ times rate_ equals end_ - start_, so once pos_ reaches span_ the frequency stays
        // at end_; with no span set both are 0 and the carrier is a tone at start_.
        const double held_step = static_cast<double>(span_) * rate_;
        float angle[kChunk];
        for (size_t i = 0; i < m; ++i) {
            // Each sample uses the phase before it advances, so the first angle is 0.
            angle[i] = static_cast<float>(kTwoPi * phase_);
            const uint64_t k = pos_;
            const double p = phase_ + start_;
            // The step at sample k is start_ + k * rate_; with start 0.1 and rate 0.0002, k = 500
            // steps by 0.2 cycles.
            phase_ = minus_floor(k < span_ ? p + static_cast<double>(k) * rate_ : p + held_step);
            pos_ = k + 1;
        }
        qn::det_phasors(angle, out, m);
    }
    void rewind() override {
        // span_ and rate_ survive a rewind.
        phase_ = 0.0;
        pos_ = 0;
    }
    void save(uint8_t *fixed) const override {
        put<double>(fixed, slot::kChirpPhase, phase_);
        put<uint64_t>(fixed, slot::kChirpPos, pos_);
    }
    void restore(const uint8_t *fixed) override {
        phase_ = get<double>(fixed, slot::kChirpPhase);
        pos_ = get<uint64_t>(fixed, slot::kChirpPos);
    }

private:
    double start_;
    double end_;
    double rate_ = 0.0;
    double phase_ = 0.0;
    uint64_t pos_ = 0;
    uint64_t span_ = 0;
};

}  // namespace

std::unique_ptr<Family> make_tone_family(const Params &p) {
    if (p.wtype == WFM_TYPE_CHIRP) return std::make_unique<Chirp>(p);
    return std::make_unique<Family>(unmodulated(p.wtype));
}

}  // namespace qn::synth
