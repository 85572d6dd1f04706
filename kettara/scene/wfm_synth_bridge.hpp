// What the C edge of the source attachments cannot say in a fixed message.
#pragma once

#include <string>

#include "wfm_spec.h"

namespace qn {

// Why the source's RRC shaping cannot be had on this machine: its taps, what shaping with
// them takes in memory and about how long designing them would take, and the bound that
// refuses it. Empty when the source is not RRC-shaped or its shaping fits.
std::string shaping_refusal(const SourceSpec &src);

}  // namespace qn
