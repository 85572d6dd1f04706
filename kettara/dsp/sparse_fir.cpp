/*
 * Keeps only the kept inputs of the last num_taps samples, each with its time, in a power-of-two
 * ring indexed by masking. Each output is the sum of taps[now - time] * value over them. execute
 * pushes the new input, drops those older than the window, then sums. restart refills the ring
 * from a blob's slots or from zeros. get_state writes the kept inputs back into their slots and
 * leaves the rest zero.
 */
#include "sparse_fir.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "state_blob.hpp"

namespace qn {
namespace {

constexpr char kMagic[] = "FIR_";

bool is_plus_zero(cf32 v) { return std::bit_cast<uint64_t>(v) == 0; }

}  // namespace

SparseFir::SparseFir(std::vector<float> taps, std::size_t period) : taps_(std::move(taps)) {
    keep_zeros_ = !std::all_of(taps_.begin(), taps_.end(), [](float t) { return std::isfinite(t); });
    // For example, 64 taps at period 8 give room for 10 inputs; 16 is the minimum, and the size is
    // rounded up to a power of two.
    const std::size_t window = keep_zeros_ ? taps_.size() : taps_.size() / std::max<std::size_t>(period, 1) + 2;
    ring_.resize(std::bit_ceil(std::max<std::size_t>(window, 16)));
    reset();
}

void SparseFir::push(uint64_t time, cf32 value) {
    // The ring is full, so it doubles, copying oldest first so that head_ can restart at 0; only
    // more inputs than the room made up front cause an allocation.
    if (count_ == ring_.size()) {
        std::vector<Input> grown(2 * ring_.size());
        for (std::size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) & (ring_.size() - 1)];
        ring_ = std::move(grown);
        head_ = 0;
    }
    ring_[(head_ + count_) & (ring_.size() - 1)] = {time, value};
    ++count_;
}

void SparseFir::forget_before(uint64_t time) {
    while (count_ > 0 && ring_[head_].time < time) {
        head_ = (head_ + 1) & (ring_.size() - 1);
        --count_;
    }
}

void SparseFir::execute(const cf32 *in, std::size_t n, cf32 *out) {
    const uint64_t span = taps_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t now = time_++;
        if (keep_zeros_ || !is_plus_zero(in[i])) push(now, in[i]);
        // restart sets time_ to num_taps - 1, so this bound never wraps below zero.
        forget_before(now + 1 - span);  // now >= span - 1: the history comes first
        // Newest first: the dense filter's order, tap 0 upward.
        float re = 0.0f, im = 0.0f;
        for (std::size_t j = count_; j-- > 0;) {
            const Input &x = ring_[(head_ + j) & (ring_.size() - 1)];
            // Only inputs with now - time < num_taps remain after forget_before, so this index
            // stays within taps_.
            const float tap = taps_[now - x.time];
            re += tap * x.value.re;
            im += tap * x.value.im;
        }
        out[i] = {re, im};
    }
}

// Inputs 0 .. history - 1 are the history (zeros after a reset), so time_ starts at history.
void SparseFir::restart(const unsigned char *history) {
    const std::size_t n = taps_.size() - 1;
    head_ = count_ = 0;
    for (std::size_t slot = 0; slot < n; ++slot) {
        const cf32 value = history ? blob::get<cf32>(history + slot * sizeof(cf32)) : cf32{0.0f, 0.0f};
        if (keep_zeros_ || !is_plus_zero(value)) push(slot, value);
    }
    time_ = n;
}

void SparseFir::reset() { restart(nullptr); }

std::size_t SparseFir::state_bytes() const { return blob::kHeaderBytes + sizeof(cf32) * (taps_.size() - 1); }

void SparseFir::get_state(unsigned char *out) const {
    const std::size_t history = taps_.size() - 1;
    blob::write_header(out, kMagic, 1, static_cast<uint32_t>(state_bytes()));
    unsigned char *inputs = out + blob::kHeaderBytes;
    std::fill_n(inputs, history * sizeof(cf32), static_cast<unsigned char>(0));
    // The last `history` inputs, oldest first: slot s holds input time_ - history + s.
    for (std::size_t j = 0; j < count_; ++j) {
        const Input &x = ring_[(head_ + j) & (ring_.size() - 1)];
        // For example, with time_ 100 and a history of 3, the input at time 98 goes to slot 1, and
        // one at time 96 is skipped.
        if (x.time + history >= time_) blob::put(inputs + (x.time + history - time_) * sizeof(cf32), x.value);
    }
}

int SparseFir::set_state(const unsigned char *blob) {
    // The size check also rejects a blob from a filter with another number of taps.
    if (!blob::header_matches(blob, kMagic, 1, state_bytes())) return QN_ERR_STATE;
    restart(blob + blob::kHeaderBytes);
    return QN_OK;
}

}  // namespace qn
