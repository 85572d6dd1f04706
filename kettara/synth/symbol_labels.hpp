// Symbol labels from a family's bits: k bits per symbol, the first bit in time the most
// significant, from the PN generator or from a stored bit stream.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bit_player.hpp"
#include "constellation.hpp"
#include "pn_core.h"

namespace qn::synth {

inline void pn_labels(PnGen *pn, uint32_t k, uint32_t *dst, size_t count) {
    // In pieces, so that the chips of one piece fit a fixed buffer.
    constexpr size_t kPiece = 256;
    uint8_t chips[kPiece * kMaxBitsPerSymbol];
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kPiece, count - done);
        pn_generate(pn, n * k, chips, n * k);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            for (uint32_t b = 0; b < k; ++b) v = (v << 1) | (chips[i * k + b] != 0);
            dst[done + i] = v;
        }
        done += n;
    }
}

// The player must not be empty.
inline void player_labels(BitPlayer &player, uint32_t k, uint32_t *dst, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        for (uint32_t b = 0; b < k; ++b) v = (v << 1) | player.next();
        dst[i] = v;
    }
}

}  // namespace qn::synth
