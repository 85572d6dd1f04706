// Reading SigMF captures: the datatype, rate and centre frequency of the ".sigmf-meta"
// document, the samples of the ".sigmf-data" file beside it.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstring>
#include <string>

#include "container_readers.hpp"
#include "sigmf_datetime.hpp"
#include "tolvane_core.hpp"

namespace tolvane {
namespace {

// Upper bound on "core:num_channels"; it also caps the chosen channel index that goes into
// r.channel.
constexpr uint32_t kMaxChannels = 65536;

// Lets unique_ptr free a parsed cJSON tree with cJSON_Delete, so load_sigmf_meta releases the
// document on every return path.
struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// Takes the first STYPE_NAME that is a prefix of t, so the table's order decides between names
// that share a prefix; big-endian when "be" appears anywhere after that name. For example
// "cf32_be" would give that type and true, and "cf32_le" the same type and false. Nothing when no
// name matches.
std::optional<std::pair<int, bool>> sigmf_datatype(const char *t) {
    for (int stype = 0; stype < kSampleTypeCount; ++stype) {
        const size_t n = std::strlen(STYPE_NAME[stype]);
        if (std::strncmp(t, STYPE_NAME[stype], n) == 0) return std::pair{stype, std::strstr(t + n, "be") != nullptr};
    }
    return std::nullopt;
}

// Interleaved channels: the count the document declares and the one the caller chose. A
// recording of several channels is read only as one chosen channel.
bool choose_channel(Reader &r, const cJSON *global) {
    const cJSON *declared = cJSON_GetObjectItemCaseSensitive(global, "core:num_channels");
    // A document without the key leaves r.channels and r.channel as they were.
    if (declared == nullptr) return true;
    const double n = cJSON_IsNumber(declared) ? declared->valuedouble : 0.0;
    // The negated test also refuses non-numbers (taken as 0.0) and fractions such as 2.5.
    if (!(n >= 1.0 && n <= kMaxChannels && n == std::floor(n))) {
        r.refusal = "core:num_channels must be a whole number from 1 to " + std::to_string(kMaxChannels);
        return false;
    }
    r.channels = static_cast<uint32_t>(n);
    // A negative wanted_channel means the caller chose none, which is only accepted for a
    // one-channel recording.
    if (r.channels > 1 && r.wanted_channel < 0) {
        r.refusal = "this SigMF recording interleaves " + std::to_string(r.channels) +
                    " channels: choose one with channel=K (0 to " + std::to_string(r.channels - 1) + ")";
        return false;
    }
    // A wanted_channel of 0 or below selects channel 0; larger ones are capped at kMaxChannels.
    r.channel = r.wanted_channel > 0 ? static_cast<uint32_t>(std::min<int64_t>(r.wanted_channel, kMaxChannels)) : 0;
    return true;
}

// A whole number from 0 that the document gives, or nothing.
std::optional<uint64_t> count_member(const cJSON *object, const char *key) {
    const cJSON *v = cJSON_GetObjectItemCaseSensitive(object, key);
    // The bound keeps the value below 2^63 (about 9.22e18), so the cast here and the later int64_t
    // of "core:global_index" cannot overflow; fractions are truncated, e.g. 12.7 gives 12.
    if (!cJSON_IsNumber(v) || !(v->valuedouble >= 0.0 && v->valuedouble < 9.2e18)) return std::nullopt;
    return static_cast<uint64_t>(v->valuedouble);
}

// Every "captures" entry as a segment: its first sample, frequency, datetime and index.
void load_captures(Reader &r, const cJSON *captures) {
    // Without a captures array link_capture_times still runs, as it does after the loop.
    if (!cJSON_IsArray(captures)) return r.link_capture_times();
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, captures) {
        if (!cJSON_IsObject(entry)) continue;
        const cJSON *freq = cJSON_GetObjectItemCaseSensitive(entry, "core:frequency");
        const cJSON *when = cJSON_GetObjectItemCaseSensitive(entry, "core:datetime");
        const auto index = count_member(entry, "core:global_index");
        // Defaults for absent or unusable members: sample_start 0, frequency NaN, datetime "",
        // index -1.
        r.add_capture(count_member(entry, "core:sample_start").value_or(0),
                      cJSON_IsNumber(freq) && std::isfinite(freq->valuedouble) ? freq->valuedouble : std::nan(""),
                      cJSON_IsString(when) ? when->valuestring : "", index ? static_cast<int64_t>(*index) : -1);
    }
    r.link_capture_times();
}

// The time of the first sample: the "core:datetime" of the first captures segment (the time
// of its sample_start, moved back at the sample rate), else one that "global" gives. A
// text that is not an RFC 3339 time declares none.
void load_start_time(Reader &r, const cJSON *global) {
    std::optional<double> when;
    // Only the first segment's datetime is consulted; with no segment, or no datetime in it, the
    // global time is used.
    if (!r.captures.empty() && r.captures[0].datetime != nullptr) {
        const CaptureSegment &first = r.captures[0];
        when = parse_sigmf_datetime(first.datetime);
        // Moves the time back to sample 0, e.g. datetime 10.0 s, sample_start 1000 and fs 100 give
        // 0.0 s; without a positive rate there is no start time.
        if (when && first.sample_start != 0)
            when = r.fs > 0.0 ? std::optional(*when - static_cast<double>(first.sample_start) / r.fs) : std::nullopt;
    } else {
        const cJSON *text = cJSON_GetObjectItemCaseSensitive(global, "core:datetime");
        if (cJSON_IsString(text)) when = parse_sigmf_datetime(text->valuestring);
    }
    if (!when || !std::isfinite(*when)) return;
    r.t0 = *when;
    r.t0_source = TOLVANE_T0_SIGMF;
}

}  // namespace

// Returns false when the text is not JSON with a string global "core:datatype" of a known type, or
// when the channel count is refused; by then file_type, sigmf_meta, sample_type, endian and mode
// are already set.
bool load_sigmf_meta(Reader &r, const std::string &text) {
    // Text that does not parse yields null, every lookup below then yields null, and the datatype
    // check refuses it.
    std::unique_ptr<cJSON, JsonDeleter> meta(cJSON_ParseWithLength(text.data(), text.size()));
    const cJSON *global = cJSON_GetObjectItemCaseSensitive(meta.get(), "global");
    const cJSON *datatype = cJSON_GetObjectItemCaseSensitive(global, "core:datatype");
    if (!cJSON_IsString(datatype)) return false;
    const auto type = sigmf_datatype(datatype->valuestring);
    if (!type) return false;
    r.file_type = TOLVANE_FTYPE_SIGMF;
    r.sigmf_meta = text;
    std::tie(r.sample_type, r.endian) = std::pair{type->first, type->second ? 1 : 0};
    r.mode = is_real_type(r.sample_type) ? TOLVANE_MODE_SCALAR : TOLVANE_MODE_COMPLEX;
    if (!choose_channel(r, global)) return false;
    r.sigmf_provisional = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(global, kSigmfWritingKey));

    const cJSON *rate = cJSON_GetObjectItemCaseSensitive(global, "core:sample_rate");
    if (cJSON_IsNumber(rate) && std::isfinite(rate->valuedouble)) r.fs = rate->valuedouble;
    // fs_source follows whatever r.fs holds after the read, so any nonzero rate counts as
    // declared.
    r.fs_source = r.fs != 0.0 ? TOLVANE_FS_SIGMF : TOLVANE_FS_NONE;
    const cJSON *captures = cJSON_GetObjectItemCaseSensitive(meta.get(), "captures");
    // The centre frequency comes from the first captures entry only.
    const cJSON *freq = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(captures, 0), "core:frequency");
    if (cJSON_IsArray(captures) && cJSON_IsNumber(freq) && std::isfinite(freq->valuedouble)) {
        r.fc = freq->valuedouble;
        r.fc_source = TOLVANE_FC_SIGMF;
    }
    // load_start_time reads the segments and r.fs, so it must follow load_captures and the rate.
    load_captures(r, captures);
    load_start_time(r, global);
    return true;
}

// path names the data file; the metadata beside it is read whole and loaded before the data file
// is opened. An empty metadata file is refused.
bool open_sigmf(Reader &r, const std::string &path) {
    FilePtr meta_file = r.open_for_reading(base_of(path) + std::string(kSigmfMetaSuffix));
    if (!meta_file) return false;
    const auto length = file_length(meta_file.get());
    if (!length || *length == 0) return false;
    std::string text(static_cast<size_t>(*length), '\0');
    if (r.read_head(meta_file.get(), text.data(), text.size()) != text.size()) return false;
    if (!load_sigmf_meta(r, text)) return false;
    r.file = r.open_for_reading(path);
    if (!r.file) return false;
    r.num_samples = samples_in_file(r);
    compute_trailing(r);
    // Must follow compute_trailing: a final document fixes the end at the data length now, a
    // provisional one records the metadata's inode for refresh_sigmf_marker to poll.
    start_sigmf_follow(r, base_of(path) + std::string(kSigmfMetaSuffix), r.sigmf_provisional);
    return true;
}

}  // namespace tolvane
