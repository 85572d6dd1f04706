// A real-tap FIR filter for inputs that are mostly zero, such as symbols stuffed with
// zeros between them: it keeps only the inputs that are not (+0, +0) and, for each output,
// sums their products alone, newest first. The sums are those of the dense filter
// (fir_execute) bit for bit: its sums start at +0, so they are never -0, and adding a zero
// product (a finite tap times +-0) to such a sum changes nothing. Its state blob is the
// dense filter's ("FIR_" 1: the last num_taps - 1 inputs, oldest first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qn_api.h"

namespace qn {

class SparseFir {
public:
    // Inputs are expected every `period` samples: the room for those a window holds is made
    // now, so that execute does not allocate. With a tap that is not finite (whose product
    // with a zero input is no zero) every input is kept.
    SparseFir(std::vector<float> taps, std::size_t period);

    // out[i] for the inputs in[i] (out may be in), as fir_execute.
    void execute(const cf32 *in, std::size_t n, cf32 *out);
    void reset();
    [[nodiscard]] std::size_t state_bytes() const;
    void get_state(unsigned char *out) const;
    // QN_OK, or QN_ERR_STATE for a blob of another layout or size.
    int set_state(const unsigned char *blob);

private:
    struct Input {
        uint64_t time;
        cf32 value;
    };
    void restart(const unsigned char *history);  // the bytes of num_taps - 1 inputs; null for zeros
    void push(uint64_t time, cf32 value);
    void forget_before(uint64_t time);

    std::vector<float> taps_;
    std::vector<Input> ring_;  // kept inputs, oldest first from head_; capacity a power of two
    std::size_t head_ = 0, count_ = 0;
    uint64_t time_ = 0;  // inputs taken so far
    bool keep_zeros_ = false;
};

}  // namespace qn
