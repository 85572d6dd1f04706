// SigMF's "core:datetime": an RFC 3339 date and time, written in UTC with microseconds and
// read back in any of the forms RFC 3339 allows.
#pragma once

#include <optional>

namespace tolvane {

// "%Y-%m-%dT%H:%M:%S.uuuuuuZ" of t0 (UNIX seconds; the fraction truncated to microseconds)
// into out, or false when t0 has no such text.
bool format_sigmf_datetime(double t0, char (&out)[48]);

// UNIX seconds of text "YYYY-MM-DDThh:mm:ss", with an optional fraction of any number of
// digits (read to the nanosecond) and then "Z" or an offset "+hh:mm" / "-hh:mm" ("T" and "Z"
// also in lower case); nothing for any other text or an impossible date.
std::optional<double> parse_sigmf_datetime(const char *text);

}  // namespace tolvane
