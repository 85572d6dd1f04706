// Analog modulations of a message: amplitude modulation with and without carrier, single
// sideband through a Hilbert filter, and frequency modulation; the family writes its
// baseband itself.
//
// The message m has unit RMS: a tone sqrt(2) cos(2 pi f n), its phase f n - floor(f n) from
// the sample counter, or Gaussian noise (the real part of a generator seeded from the
// source's seed) through a windowed-sinc low-pass filter cut off at the message bandwidth.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "analog_filters.hpp"
#include "det_math.hpp"
#include "phase_wrap.hpp"
#include "state_blob.hpp"
#include "synth_family.hpp"
#include "synth_parts.hpp"
#include "synth_setup.hpp"
#include "wfm_classes.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

constexpr float kSqrt2 = 1.4142135f;
// The message noise's generator: the source's seed in the low half, this in the high one,
// so that it never repeats the source's own noise.
constexpr uint64_t kMessageSeedTag = 0x4D53470000000000ull;
// FM phase blocks: the phase is re-wrapped at every 64th sample of the stream.
constexpr uint32_t kFmBlock = 64;

class Analog final : public Family, public AnalogSetup, public ModulatorStage {
public:
    explicit Analog(const Params &p) : Family(Traits{}), wtype_(p.wtype), seed_(p.seed) {
        if (!build(AnalogParams{})) throw std::bad_alloc();
    }

    int set_analog(const AnalogParams &a) override {
        if (qn::analog_parameters_error(wtype_, a.message, a.message_freq, a.message_bandwidth, a.am_depth,
                                        a.fm_deviation))
            return QN_ERR_INVALID;
        return build(a) ? QN_OK : QN_ERR_INVALID;
    }
    ModulatorStage *modulator() override { return this; }
    void modulate(PnGen *, cf32 *out, size_t m) override {
        float msg[kChunk];
        message(msg, m);
        switch (wtype_) {
        case WFM_TYPE_AM_DSB:
            for (size_t k = 0; k < m; ++k) out[k] = cf32{(1.0f + depth_ * msg[k]) * carrier_gain_, 0.0f};
            break;
        case WFM_TYPE_AM_USB: case WFM_TYPE_AM_LSB:
            for (size_t k = 0; k < m; ++k) out[k] = cf32{msg[k], 0.0f};
            fir_execute(sideband_.get(), out, m, out);
            break;
        case WFM_TYPE_FM: fm(msg, out, m); break;
        default:
            for (size_t k = 0; k < m; ++k) out[k] = cf32{msg[k], 0.0f};
            break;
        }
    }
    void rewind() override {
        count_ = 0;
        base_ = prefix_ = 0.0;
        block_pos_ = 0;
        if (noise_) awgn_reset(noise_.get());
        if (lowpass_) fir_reset(lowpass_.get());
        if (sideband_) fir_reset(sideband_.get());
    }
    // counter, FM base phase and prefix, block position, then the generator's and the
    // filters' blobs.
    [[nodiscard]] size_t extra_state_bytes() const override {
        return 32 + (noise_ ? awgn_state_bytes(noise_.get()) + fir_state_bytes(lowpass_.get()) : 0) +
               (sideband_ ? fir_state_bytes(sideband_.get()) : 0);
    }
    void save_extra(uint8_t *out) const override {
        qn::blob::put<uint64_t>(out, count_);
        qn::blob::put<double>(out + 8, base_);
        qn::blob::put<double>(out + 16, prefix_);
        qn::blob::put<uint64_t>(out + 24, block_pos_);
        size_t off = 32;
        if (noise_) {
            awgn_get_state(noise_.get(), out + off);
            off += awgn_state_bytes(noise_.get());
            fir_get_state(lowpass_.get(), out + off);
            off += fir_state_bytes(lowpass_.get());
        }
        if (sideband_) fir_get_state(sideband_.get(), out + off);
    }
    [[nodiscard]] bool extra_fits(const uint8_t *in) const override {
        const double base = qn::blob::get<double>(in + 8);
        if (!(base >= 0.0 && base < 1.0) || !std::isfinite(qn::blob::get<double>(in + 16)) ||
            qn::blob::get<uint64_t>(in + 24) >= kFmBlock)
            return false;
        // The parts' own blobs refuse only a header that does not fit them.
        size_t off = 32;
        if (noise_) {
            if (!qn::blob::header_matches(in + off, "AWGN", 1, awgn_state_bytes(noise_.get()))) return false;
            off += awgn_state_bytes(noise_.get());
            if (!qn::blob::header_matches(in + off, "FIR_", 1, fir_state_bytes(lowpass_.get()))) return false;
            off += fir_state_bytes(lowpass_.get());
        }
        return !sideband_ || qn::blob::header_matches(in + off, "FIR_", 1, fir_state_bytes(sideband_.get()));
    }
    void restore_extra(const uint8_t *in) override {
        count_ = qn::blob::get<uint64_t>(in);
        base_ = qn::blob::get<double>(in + 8);
        prefix_ = qn::blob::get<double>(in + 16);
        block_pos_ = static_cast<uint32_t>(qn::blob::get<uint64_t>(in + 24));
        size_t off = 32;  // the parts' headers were checked by extra_fits
        if (noise_) {
            awgn_set_state(noise_.get(), in + off);
            off += awgn_state_bytes(noise_.get());
            fir_set_state(lowpass_.get(), in + off);
            off += fir_state_bytes(lowpass_.get());
        }
        if (sideband_) fir_set_state(sideband_.get(), in + off);
    }

private:
    // A fresh message and modulator for the parameters; false, nothing changed, without memory.
    bool build(const AnalogParams &a) {
        try {
            AwgnPtr noise;
            FirPtr lowpass, sideband;
            std::vector<float> lp;
            if (a.message == WFM_MESSAGE_NOISE) {
                noise.reset(awgn_create(kMessageSeedTag | seed_, 1.0f));
                lp = lowpass_taps(a.message_bandwidth);
                lowpass.reset(fir_create_real(lp.data(), lp.size()));
                if (!noise || !ready(lowpass.get())) return false;
            }
            if (wtype_ == WFM_TYPE_AM_USB || wtype_ == WFM_TYPE_AM_LSB) {
                const std::vector<cf32> taps =
                    sideband_taps(wtype_ == WFM_TYPE_AM_USB, a.message, a.message_freq, a.message_bandwidth, lp);
                sideband.reset(fir_create(taps.data(), taps.size()));
                if (!ready(sideband.get())) return false;
            }
            noise_ = std::move(noise);
            lowpass_ = std::move(lowpass);
            sideband_ = std::move(sideband);
        } catch (const std::exception &) {
            return false;
        }
        tone_freq_ = a.message_freq;
        depth_ = static_cast<float>(a.am_depth / 1.4142135623730951);
        carrier_gain_ = static_cast<float>(1.0 / std::sqrt(1.0 + a.am_depth * a.am_depth * 0.5));
        fm_step_ = a.fm_deviation / 1.4142135623730951;
        rewind();
        return true;
    }
    // Grows the filter's scratch to a whole chunk now, so that stepping never allocates.
    static bool ready(Fir *f) {
        if (!f) return false;
        std::vector<cf32> zeros(kChunk);
        if (fir_execute(f, zeros.data(), kChunk, zeros.data()) != kChunk) return false;
        fir_reset(f);
        return true;
    }

    void message(float *msg, size_t m) {
        cf32 buf[kChunk];
        if (noise_) {
            awgn_generate(noise_.get(), m, buf, m);
            fir_execute(lowpass_.get(), buf, m, buf);
            for (size_t k = 0; k < m; ++k) msg[k] = buf[k].re;
            return;
        }
        float angle[kChunk] = {};
        for (size_t k = 0; k < m; ++k) {
            // Not negative: truncation is the floor.
            const double cycles = tone_freq_ * static_cast<double>(count_ + k);
            angle[k] = static_cast<float>(kTwoPi * (cycles - static_cast<double>(static_cast<uint64_t>(cycles))));
        }
        count_ += m;
        qn::det_phasors(angle, buf, m);
        for (size_t k = 0; k < m; ++k) msg[k] = kSqrt2 * buf[k].re;
    }

    // The phase in cycles: within a block of 64 samples the steps (fm_step m) add up in
    // order from the block's wrapped base; each sample is the phasor of its phase before its step.
    void fm(const float *msg, cf32 *out, size_t m) {
        float angle[kChunk];
        for (size_t k = 0; k < m; ++k) {
            angle[k] = static_cast<float>(kTwoPi * minus_floor(base_ + prefix_));
            prefix_ += fm_step_ * static_cast<double>(msg[k]);
            if (++block_pos_ == kFmBlock) {
                base_ = minus_floor(base_ + prefix_);
                prefix_ = 0.0;
                block_pos_ = 0;
            }
        }
        qn::det_phasors(angle, out, m);
    }

    uint32_t wtype_;
    uint32_t seed_;
    double tone_freq_ = 0.0;
    float depth_ = 0.0f;
    float carrier_gain_ = 1.0f;
    double fm_step_ = 0.0;
    AwgnPtr noise_;
    FirPtr lowpass_;
    FirPtr sideband_;
    uint64_t count_ = 0;
    double base_ = 0.0;
    double prefix_ = 0.0;
    uint32_t block_pos_ = 0;
};

}  // namespace

std::unique_ptr<Family> make_analog_family(const Params &p) { return std::make_unique<Analog>(p); }

}  // namespace qn::synth
