// The sparse FIR of the shaping stage against the dense filter it replaces: the same bits
// (signs of zero included) and the same state blobs, over random taps, inputs and periods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fir_core.h"
#include "sparse_fir.hpp"

namespace {

using Samples = std::vector<cf32>;
using Bytes = std::vector<unsigned char>;

float component(std::mt19937_64 &rng) {
    switch (rng() % 8) {
        case 0: return 0.0f;
        case 1: return -0.0f;
        case 2: return 1e-42f;  // products that underflow to a zero of either sign
        default: return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
    }
}

// Symbols every `period` inputs (some of them zero), zeros between, as the shaping stage
// stuffs them; now and then an input off the grid.
Samples stuffed(std::mt19937_64 &rng, size_t n, size_t period) {
    Samples x(n, cf32{0.0f, 0.0f});
    for (size_t i = 0; i < n; ++i)
        if (i % period == 0 || rng() % 97 == 0) x[i] = {component(rng), component(rng)};
    return x;
}

struct Pair {
    Fir *dense;
    qn::SparseFir sparse;
    Bytes dense_state() const {
        Bytes b(fir_state_bytes(dense));
        fir_get_state(dense, b.data());
        return b;
    }
    Bytes sparse_state() const {
        Bytes b(sparse.state_bytes());
        sparse.get_state(b.data());
        return b;
    }
};

TEST(SparseFir, EqualsTheDenseFilterBitForBit) {
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < 300; ++trial) {
        const size_t period = 1 + rng() % 40, num_taps = 1 + rng() % 400;
        std::vector<float> taps(num_taps);
        for (float &t : taps) t = component(rng);
        if (trial % 10 == 0) taps[rng() % num_taps] = std::numeric_limits<float>::infinity();
        if (trial % 10 == 5) taps[rng() % num_taps] = std::numeric_limits<float>::quiet_NaN();
        Pair p{fir_create_real(taps.data(), taps.size()), qn::SparseFir(taps, trial % 3 == 0 ? 1 : period)};
        ASSERT_EQ(p.dense_state(), p.sparse_state());
        for (int block = 0; block < 6; ++block) {
            const Samples x = stuffed(rng, 1 + rng() % 700, period);
            Samples want(x.size()), got(x);
            fir_execute(p.dense, x.data(), x.size(), want.data());
            p.sparse.execute(got.data(), got.size(), got.data());  // in place, as the shaping stage calls it
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(std::memcmp(&want[i], &got[i], sizeof(cf32)), 0)
                    << "trial " << trial << " block " << block << " sample " << i << ": " << want[i].re << ","
                    << want[i].im << " against " << got[i].re << "," << got[i].im;
            ASSERT_EQ(p.dense_state(), p.sparse_state()) << "trial " << trial;
            if (block == 2) {  // any history a blob may hold, on or off the grid
                const Samples history = stuffed(rng, num_taps - 1, 1 + rng() % 5);
                Bytes blob = p.dense_state();
                if (!history.empty()) std::memcpy(blob.data() + 16, history.data(), history.size() * sizeof(cf32));
                ASSERT_EQ(fir_set_state(p.dense, blob.data()), QN_OK);
                ASSERT_EQ(p.sparse.set_state(blob.data()), QN_OK);
                ASSERT_EQ(p.sparse_state(), blob);
            }
            if (block == 4) {
                fir_reset(p.dense);
                p.sparse.reset();
            }
        }
        Bytes wrong = p.dense_state();
        wrong[8] ^= 1;  // another size
        EXPECT_EQ(p.sparse.set_state(wrong.data()), QN_ERR_STATE);
        fir_destroy(p.dense);
    }
}

}  // namespace
