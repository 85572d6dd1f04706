/*
 * Turns a stream of symbol labels into continuous-phase samples. The constructor samples the
 * frequency pulse, accumulates it row by row into turned_ scaled by h / 2, and maps each label to
 * its PAM level. run walks a chunk one symbol stretch at a time: it shifts the level history at
 * each symbol start, combines the history with the table through turns(), and advances start_ at
 * each symbol end. Callers must pass run exactly symbols_starting(m) labels. save, fits and
 * restore carry the running state across calls.
 */
#include "cpm_modulator.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "checked.hpp"
#include "constellation.hpp"
#include "det_math.hpp"
#include "memory_limit.hpp"
#include "phase_wrap.hpp"
#include "state_blob.hpp"
#include "synth_family.hpp"

namespace qn::synth {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kPi = 3.141592653589793;

// The frequency pulse at nsps samples per symbol, summing to 1 (span symbols of it).
std::vector<double> frequency_pulse(const CpmShape &shape, uint32_t nsps, size_t span) {
    // The table needs span (nsps + 1) entries. The product is checked for overflow, and the memory
    // test counts it twice, once for the pulse and once for the table: span 3, nsps 8 gives 27
    // entries, 432 bytes.
    const auto n = qn::checked_mul<uint64_t>(span, uint64_t{nsps} + 1);
    // The pulse and the table built from it.
    if (!n || !qn::fits_in_memory(*n * 2 * sizeof(double))) throw std::bad_alloc();
    if (!shape.gaussian) return std::vector<double>(nsps, 1.0 / static_cast<double>(nsps));
    std::vector<double> q(span * nsps);
    const double c = kPi * shape.bt * std::sqrt(2.0 / kLn2);
    const double centre = static_cast<double>(span) * 0.5;
    double sum = 0.0;
    for (size_t m = 0; m < q.size(); ++m) {
        // Example: nsps 4, span 2, m 0 gives t = 0.125 - 1 = -0.875 symbols from the centre.
        const double t = (static_cast<double>(m) + 0.5) / static_cast<double>(nsps) - centre;
        q[m] = (qn::det_erf(c * (t + 0.5)) - qn::det_erf(c * (t - 0.5))) * 0.5;
        sum += q[m];
    }
    // Unit sum makes one symbol at level a turn the phase by a h / 2 cycles in all, whatever bt
    // and span.
    for (double &v : q) v /= sum;
    return q;
}

}  // namespace

CpmModulator::CpmModulator(const CpmShape &shape, int nsps)
    : bits_(shape.bits_per_symbol), nsps_(static_cast<uint32_t>(nsps > 0 ? nsps : 1)) {
    const size_t span = shape.gaussian ? static_cast<size_t>(shape.span) : 1;
    const std::vector<double> q = frequency_pulse(shape, nsps_, span);
    const double half_index = shape.mod_index * 0.5;
    turned_.resize(span * (nsps_ + 1));
    for (size_t j = 0; j < span; ++j) {
        double sum = 0.0;
        for (uint32_t p = 0; p <= nsps_; ++p) {
            // Place p holds the sum before sample p, so place nsps is the row's whole turn, which
            // the next symbol starts from. Example: rectangular, nsps 4, h 1 gives 0, 0.125, 0.25,
            // 0.375, 0.5.
            turned_[j * (nsps_ + 1) + p] = sum;
            if (p < nsps_) sum += q[j * nsps_ + p] * half_index;
        }
    }
    levels_.assign(span, 0.0);
    const uint32_t m = 1u << bits_;
    for (uint32_t v = 0; v < m; ++v) level_of_label_.push_back(pam(v, m));
}

size_t CpmModulator::symbols_starting(size_t m) const {
    // Samples left before the next symbol starts; at place 0 one starts at the first sample.
    // Example: nsps 8, sym_pos_ 5, m 12 gives first 3, then two symbols, at samples 3 and 11.
    const size_t first = sym_pos_ == 0 ? 0 : nsps_ - sym_pos_;
    return first >= m ? 0 : (m - first - 1) / nsps_ + 1;
}

// The turn of the symbol's levels from its start to the next `run` places from sym_pos_,
// each summed over j in order.
void CpmModulator::turns(double *out, size_t run) const {
    const size_t row = nsps_ + 1;
    const double *t0 = turned_.data() + sym_pos_;
    for (size_t t = 0; t < run; ++t) out[t] = levels_[0] * t0[t];
    for (size_t j = 1; j < levels_.size(); ++j) {
        const double a = levels_[j];
        const double *tj = t0 + j * row;
        for (size_t t = 0; t < run; ++t) out[t] += a * tj[t];
    }
}

void CpmModulator::run(const uint32_t *labels, cf32 *out, size_t m) {
    float angle[kChunk];
    double turn[kChunk + 1];
    size_t next = 0;
    for (size_t k = 0; k < m;) {
        if (sym_pos_ == 0) {
            // The newest level sits at index 0 and the oldest drops off; with span 1 the shift
            // moves nothing.
            std::copy_backward(levels_.begin(), levels_.end() - 1, levels_.end());
            // The mask wraps any label into the table, whose size is a power of two.
            levels_[0] = level_of_label_[labels[next++] & (level_of_label_.size() - 1)];
        }
        // A stretch never crosses a symbol end, so the levels stay fixed within it.
        const size_t run = std::min<size_t>(m - k, nsps_ - sym_pos_);
        const bool ends = sym_pos_ + run == nsps_;
        // With the symbol's end, its whole turn: the phase the next symbol starts from.
        turns(turn, run + (ends ? 1 : 0));
        for (size_t t = 0; t < run; ++t) angle[k + t] = static_cast<float>(kTwoPi * minus_floor(start_ + turn[t]));
        // The whole-symbol turn, wrapped back into [0, 1), becomes the next symbol's start.
        if (ends) start_ = minus_floor(start_ + turn[run]);
        sym_pos_ = ends ? 0 : sym_pos_ + static_cast<uint32_t>(run);
        k += run;
    }
    qn::det_phasors(angle, out, m);
}
void CpmModulator::rewind() {
    std::fill(levels_.begin(), levels_.end(), 0.0);
    start_ = 0.0;
    sym_pos_ = 0;
}

// starting phase (double), symbol position (uint64), then one signed byte per level.
size_t CpmModulator::state_bytes() const { return 16 + levels_.size(); }

void CpmModulator::save(uint8_t *out) const {
    qn::blob::put<double>(out, start_);
    qn::blob::put<uint64_t>(out + 8, sym_pos_);
    for (size_t j = 0; j < levels_.size(); ++j) out[16 + j] = static_cast<uint8_t>(static_cast<int8_t>(levels_[j]));
}

bool CpmModulator::fits(const uint8_t *in) const {
    const double phase = qn::blob::get<double>(in);
    // The phase must lie in [0, 1) as start_ does, and a NaN fails the comparison. The position
    // must lie within a symbol.
    if (!(phase >= 0.0 && phase < 1.0) || qn::blob::get<uint64_t>(in + 8) >= nsps_) return false;
    const int top = static_cast<int>((1u << bits_) - 1);
    for (size_t j = 0; j < levels_.size(); ++j) {
        const int a = static_cast<int8_t>(in[16 + j]);
        // A level is odd and within the keying's, or 0 before the stream's first symbol.
        if (a < -top || a > top || (a != 0 && (a - top) % 2 != 0)) return false;
    }
    return true;
}

void CpmModulator::restore(const uint8_t *in) {
    start_ = qn::blob::get<double>(in);
    sym_pos_ = static_cast<uint32_t>(qn::blob::get<uint64_t>(in + 8));
    for (size_t j = 0; j < levels_.size(); ++j) levels_[j] = static_cast<int8_t>(in[16 + j]);
}

}  // namespace qn::synth
