/*
 * Builds OFDM symbols one at a time and plays them out sample by sample, with running state that
 * can be saved and rebuilt. The constructor precomputes the bit-reversed bin order, the twiddles
 * and each subcarrier's place in the transform input. start_symbol maps the labels, runs transform
 * in place and prepends the prefix. save and restore keep only the position, the labels and the
 * mapper state before the symbol, and restore regenerates the samples from these. OfdmSelection
 * keeps the shape and holds a modulator only while OFDM is the mapping.
 */
#include "ofdm_modulator.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "state_blob.hpp"
#include "wfm_classes.hpp"
#include "wfm_spec.h"

namespace qn::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr size_t kLabelBytes = 2;  // a subcarrier label holds at most kMaxBitsPerSymbol bits

// Reverses the low `bits` bits of v; for example v = 1 with bits = 3 gives 4 (001 becomes 100).
uint32_t bit_reversed(uint32_t v, uint32_t bits) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1u);
    return r;
}

}  // namespace

// pos_ starts at samples_.size(), meaning no symbol is loaded, so the first modulate call asks for
// labels and builds one.
OfdmModulator::OfdmModulator(const OfdmShape &shape)
    : n_(static_cast<size_t>(shape.fft_size)),
      cp_(static_cast<size_t>(shape.cp_len)),
      scale_(static_cast<float>(1.0 / std::sqrt(static_cast<double>(shape.subcarriers)))),
      mapper_(shape.subcarrier_modulation, 1),
      labels_(static_cast<size_t>(shape.subcarriers)),
      slot_(labels_.size()),
      reversed_(n_),
      twiddle_(n_ / 2),
      work_(n_),
      samples_(n_ + cp_),
      mapper_before_(mapper_.state_bytes()),
      pos_(samples_.size()) {
    // bits ends as log2 N for the power-of-two sizes; N = 64 gives 6.
    uint32_t bits = 0;
    while ((size_t{1} << bits) < n_) ++bits;
    for (uint32_t i = 0; i < n_; ++i) reversed_[i] = bit_reversed(i, bits);
    for (size_t i = 0; i < twiddle_.size(); ++i) {
        const double angle = kTwoPi * static_cast<double>(i) / static_cast<double>(n_);
        twiddle_[i] = cf32{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
    // Example S = 52: below = 26, so i = 0 goes to bin -26 (index 38), i = 26 skips DC and goes to
    // bin 1, and i = 51 goes to bin 26.
    const auto below = static_cast<int64_t>((labels_.size() + 1) / 2);
    for (size_t i = 0; i < slot_.size(); ++i) {
        const int64_t offset = static_cast<int64_t>(i) - below;  // -below .. -1, then 0 .. above - 1
        const int64_t bin = offset < 0 ? offset : offset + 1;
        // The bin's bit-reversed index is stored, so each mapped symbol lands already permuted for
        // the decimation-in-time stages.
        slot_[i] = reversed_[static_cast<size_t>((bin + static_cast<int64_t>(n_)) % static_cast<int64_t>(n_))];
    }
}

void OfdmModulator::transform() {
    // stride = N / len picks W^(j N / len) from the N / 2 twiddles; the largest index, (len / 2 -
    // 1) N / len, stays below N / 2.
    for (size_t len = 2; len <= n_; len <<= 1) {
        const size_t half = len / 2;
        const size_t stride = n_ / len;
        for (size_t block = 0; block < n_; block += len) {
            for (size_t j = 0; j < half; ++j) {
                const cf32 w = twiddle_[j * stride];
                cf32 &a = work_[block + j];
                cf32 &b = work_[block + j + half];
                const cf32 t{w.re * b.re - w.im * b.im, w.re * b.im + w.im * b.re};
                b = cf32{a.re - t.re, a.im - t.im};
                a = cf32{a.re + t.re, a.im + t.im};
            }
        }
    }
}

void OfdmModulator::start_symbol() {
    // The state is taken before mapping so that save can record what rebuilds this symbol.
    mapper_.save(mapper_before_.data());
    // Zeroing leaves DC and every unused bin empty.
    std::fill(work_.begin(), work_.end(), cf32{0.0f, 0.0f});
    for (size_t i = 0; i < labels_.size(); ++i) work_[slot_[i]] = mapper_.map(labels_[i]);
    transform();
    for (size_t i = 0; i < n_; ++i) samples_[cp_ + i] = cf32{work_[i].re * scale_, work_[i].im * scale_};
    // The cyclic prefix is the last cp_ samples copied to the front.
    std::copy(samples_.end() - static_cast<std::ptrdiff_t>(cp_), samples_.end(), samples_.begin());
    pos_ = 0;
}

void OfdmModulator::rewind() {
    mapper_.rewind();
    pos_ = samples_.size();
}

// Layout: position (u32), label count (u32), 2 bytes per label, then the mapper state.
size_t OfdmModulator::state_bytes() const { return 8 + labels_.size() * kLabelBytes + mapper_before_.size(); }

void OfdmModulator::save(uint8_t *out) const {
    qn::blob::put<uint32_t>(out, static_cast<uint32_t>(pos_));
    qn::blob::put<uint32_t>(out + 4, static_cast<uint32_t>(labels_.size()));
    for (size_t i = 0; i < labels_.size(); ++i)
        qn::blob::put<uint16_t>(out + 8 + i * kLabelBytes, static_cast<uint16_t>(labels_[i]));
    // Before the first symbol the mapping's state is its current one.
    uint8_t *mapper = out + 8 + labels_.size() * kLabelBytes;
    // After a symbol has played out, the current mapper state is also the one the next symbol
    // starts from, and restore rebuilds nothing.
    if (pos_ == samples_.size()) {
        mapper_.save(mapper);
    } else {
        std::copy(mapper_before_.begin(), mapper_before_.end(), mapper);
    }
}

bool OfdmModulator::fits(const uint8_t *in) const {
    if (qn::blob::get<uint32_t>(in) > samples_.size() || qn::blob::get<uint32_t>(in + 4) != labels_.size())
        return false;
    // Labels must fit the mapping's bits; QPSK with 2 bits admits only 0 to 3.
    const uint32_t top = 1u << bits_per_subcarrier();
    for (size_t i = 0; i < labels_.size(); ++i) {
        if (qn::blob::get<uint16_t>(in + 8 + i * kLabelBytes) >= top) return false;
    }
    return mapper_.fits(in + 8 + labels_.size() * kLabelBytes);
}

// The mapping's state goes back to before the symbol, whose labels then rebuild it and
// bring the mapping to where it was after them.
void OfdmModulator::restore(const uint8_t *in) {
    const uint32_t pos = qn::blob::get<uint32_t>(in);
    for (size_t i = 0; i < labels_.size(); ++i) labels_[i] = qn::blob::get<uint16_t>(in + 8 + i * kLabelBytes);
    mapper_.restore(in + 8 + labels_.size() * kLabelBytes);
    // A fully played symbol needs no rebuilding; the next modulate draws new labels.
    if (pos == samples_.size()) {
        pos_ = pos;
        return;
    }
    // start_symbol resets pos_ to 0, so the saved position is set after it.
    start_symbol();
    pos_ = pos;
}

void OfdmSelection::select(uint32_t bitmod) {
    if (bitmod != WFM_BITMOD_OFDM) {
        modulator_.reset();
        return;
    }
    // Each selection of OFDM starts a fresh modulator from the stored shape.
    modulator_.emplace(shape_);
}

int OfdmSelection::set(const OfdmShape &shape) {
    if (qn::ofdm_shape_error(shape.fft_size, shape.cp_len, shape.subcarriers, shape.subcarrier_modulation))
        return QN_ERR_INVALID;
    try {
        // A modulator is rebuilt only while one is active; shape_ changes only after success, so a
        // failure keeps the old shape.
        if (modulator_) modulator_.emplace(shape);
    } catch (const std::bad_alloc &) {
        return QN_ERR_INVALID;
    }
    shape_ = shape;
    return QN_OK;
}

}  // namespace qn::synth
