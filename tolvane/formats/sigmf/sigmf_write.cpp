// Writing SigMF metadata: the ".sigmf-meta" document of a capture (with one annotation per
// source occurrence of a scene), and the sidecar replaced whole at close.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "capture_format.hpp"
#include "checked.hpp"
#include "sigmf_datetime.hpp"
#include "wfm_channel_write.hpp"
#include "wfm_draw.h"
#include "wfm_signal_label.h"
#include "writer.hpp"

using namespace tolvane;
using namespace tolvane::writer;

namespace {


// Numbers that JSON cannot hold (NaN, infinities) are left out, never printed as null.
void add_number(cJSON *object, const char *key, double v) {
    if (std::isfinite(v)) cJSON_AddNumberToObject(object, key, v);
}

// The scene's sample rate when every segment agrees on it, else 0.
double scene_sample_rate(const SegmentSpec *segments, uint64_t count) {
    // Reads segments[0], so count must be at least 1; the negated comparison also treats NaN rates
    // as disagreeing.
    const double fs = segments[0].fs;
    for (uint64_t i = 1; i < count; ++i)
        if (!(segments[i].fs == fs)) return 0.0;
    return fs;
}

// The band the source occupies over an on part of n samples (its occupied bandwidth
// around its carrier), its channel's carrier excursion (drift, profile, Doppler, clock)
// included.
void frequency_edges(const SourceSpec &src, const SignalLabel &label, double segment_fs, double fc, uint64_t n,
                     double &lower, double &upper) {
    // Example: freq 1000, centre_offset 0, fc 100e6, bandwidth 2000, moved_lo -50 and moved_hi 50
    // give edges 99,999,950 and 100,002,050.
    double moved_lo, moved_hi;
    wfm::channel_frequency_span(src.channel, src.freq, segment_fs, n, moved_lo, moved_hi);
    const double centre = src.freq + label.centre_offset + fc;
    lower = centre - label.bandwidth / 2.0 + moved_lo;
    upper = centre + label.bandwidth / 2.0 + moved_hi;
}

// The SigMF "signal" extension's description of a modulated source.
void add_signal_detail(cJSON *annotation, const SignalLabel &label) {
    // Without mod_class no "signal:detail" is written, so any_carries finds none and "signal" is
    // not declared.
    if (!label.mod_class) return;
    cJSON *detail = cJSON_AddObjectToObject(annotation, "signal:detail");
    if (!detail) return;
    cJSON_AddStringToObject(detail, "type", label.kind);
    cJSON_AddStringToObject(detail, "mod_class", label.mod_class);
    if (label.order != 0) add_number(detail, "order", label.order);
    if (label.symbol_rate > 0.0) add_number(detail, "symbol_rate", label.symbol_rate);
    if (label.shaping) cJSON_AddStringToObject(detail, "shaping", label.shaping);
    if (label.rrc_beta != 0.0) add_number(detail, "rrc_beta", label.rrc_beta);
    if (label.spreading) cJSON_AddStringToObject(detail, "spreading", label.spreading);
}

// One annotation of a source occurrence; true when it carries "sondrel:" keys.
bool add_annotation(cJSON *annotations, const SourceSpec &src, const SegmentSpec &seg, const ComposeSpan &span,
                    double fc) {
    // Returns false only when the annotation object cannot be made.
    cJSON *a = cJSON_CreateObject();
    if (!a) return false;
    // Starts saturate for scenes longer than any count; the on-part start does too, so
    // annotations stay in order.
    const uint64_t first_on = qn::checked_add(span.start, span.delay).value_or(UINT64_MAX);
    // The annotation covers the on part only, e.g. start 1000 and delay 250 give sample_start
    // 1250, and sample_count is its length.
    add_number(a, "core:sample_start", static_cast<double>(first_on));
    add_number(a, "core:sample_count", static_cast<double>(span.num));
    SignalLabel label;
    wfm_source_signal_label(&src, seg.fs, &label);
    double lower, upper;
    frequency_edges(src, label, seg.fs, fc, span.num, lower, upper);
    add_number(a, "core:freq_lower_edge", lower);
    add_number(a, "core:freq_upper_edge", upper);
    // Type and mode are range-checked before their names are used.
    if (src.type < WFM_TYPE_COUNT) cJSON_AddStringToObject(a, "core:label", label.label);
    add_signal_detail(a, label);
    add_number(a, "sondrel:snr", src.snr);
    if (src.snr_mode < WFM_MODE_COUNT) cJSON_AddStringToObject(a, "sondrel:snr_mode", MODE_NAMES[src.snr_mode]);
    add_number(a, "sondrel:sps", src.sps);
    add_number(a, "sondrel:seed", src.seed);
    add_number(a, "sondrel:pn_length", src.pn_length);
    add_number(a, "sondrel:pn_poly", static_cast<double>(src.pn_poly));
    if (src.type == WFM_TYPE_DSSS && src.symbol_rate > 0.0) {
        add_number(a, "sondrel:symbol_rate", src.symbol_rate);
        if (src.data_none) cJSON_AddStringToObject(a, "sondrel:data", "none");
    }
    // The impairments, as the scene states them.
    wfm::add_channel(a, src.channel, "quennel:channel");
    wfm::add_frontend(a, seg.frontend, "quennel:frontend");
    // The annotation is attached only once it is whole.
    cJSON_AddItemToArray(annotations, a);
    return true;
}

// True when any segment has a frontend or any source a channel; decides whether "quennel" is
// declared.
bool impaired(const SegmentSpec *segments, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (segments[i].frontend) return true;
        for (uint64_t s = 0; s < segments[i].n_sources; ++s)
            if (segments[i].sources[s].channel) return true;
    }
    return false;
}

// One annotation per source of every instance; true when any was added.
bool add_scene_annotations(cJSON *annotations, const SegmentSpec *segments, uint64_t count, double fc) {
    // Two passes: with no buffer the call only counts the spans, the second call fills them.
    const uint64_t n_spans = wfm_compose_spans(segments, count, nullptr, 0);
    const auto bytes = qn::checked_mul<uint64_t>(n_spans, sizeof(ComposeSpan));
    // Refuses no spans, or a byte count that overflows or exceeds size_t.
    if (n_spans == 0 || !bytes || *bytes > SIZE_MAX) return false;
    // nothrow new yields null instead of throwing, which returns false.
    std::unique_ptr<ComposeSpan[]> spans(new (std::nothrow) ComposeSpan[n_spans]);
    if (!spans) return false;
    wfm_compose_spans(segments, count, spans.get(), n_spans);
    bool any = false;
    for (uint64_t i = 0; i < n_spans; ++i) {
        const SegmentSpec &seg = segments[spans[i].segment];
        // Each span is one instance of its segment; every source in it gets its own annotation.
        for (uint64_t s = 0; s < seg.n_sources; ++s) any |= add_annotation(annotations, seg.sources[s], seg, spans[i], fc);
    }
    return any;
}

// Whether any annotation carries the key.
bool any_carries(const cJSON *annotations, const char *key) {
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, annotations) {
        // Any presence of the key counts, whatever its value.
        if (cJSON_GetObjectItemCaseSensitive(a, key)) return true;
    }
    return false;
}

// Extension namespaces must be declared; "sondrel", "quennel" and "signal" are optional so
// any reader accepts the file.
void declare_extensions(cJSON *global, bool with_sondrel, bool with_quennel, bool with_signal) {
    // The array is added even when none of the three is wanted.
    cJSON *extensions = cJSON_AddArrayToObject(global, "core:extensions");
    if (!extensions) return;
    const std::pair<const char *, bool> names[] = {{"sondrel", with_sondrel}, {"quennel", with_quennel},
                                                   {"signal", with_signal}};
    for (const auto &[name, wanted] : names) {
        if (!wanted) continue;
        cJSON *extension = cJSON_CreateObject();
        // An allocation failure stops here, keeping the entries already added.
        if (!extension) return;
        cJSON_AddStringToObject(extension, "name", name);
        cJSON_AddStringToObject(extension, "version", "1.0.0");
        cJSON_AddBoolToObject(extension, "optional", 1);
        cJSON_AddItemToArray(extensions, extension);
    }
}

// "core:description" and "core:author" say "quennel sondrel" unless the caller chose
// otherwise; "core:hw" and "core:license" appear only when chosen.
void add_texts(cJSON *global, const SigmfTexts *texts) {
    for (size_t i = 0; i < kSigmfTextCount; ++i) {
        // An empty chosen text counts as not chosen, so the default comes back for keys that have
        // one.
        const char *chosen = texts && !texts->values[i].empty() ? texts->values[i].c_str() : nullptr;
        // The first kSigmfTextsWithDefault keys of kSigmfTextKeys are the ones with a default.
        const bool has_default = i < kSigmfTextsWithDefault;
        if (chosen || has_default) cJSON_AddStringToObject(global, kSigmfTextKeys[i], chosen ? chosen : "quennel sondrel");
    }
}

std::string sidecar_name(const std::string &data_path) {
    // A name ending in kSigmfDataSuffix has that suffix replaced by kSigmfMetaSuffix; any other
    // name gets kSigmfMetaSuffix appended.
    if (is_sigmf_data_path(data_path)) return data_path.substr(0, data_path.size() - kSigmfDataSuffix.size()) + std::string(kSigmfMetaSuffix);
    return data_path + std::string(kSigmfMetaSuffix);
}

// Writes text to a fresh temporary file beside `name` and renames it into place, so
// the sidecar is either the previous one or the whole new document.
bool replace_file(const std::string &name, const char *text) {
    std::string temp;
    int fd = -1;
    // O_EXCL never reuses an existing file; up to 100 names are tried, and any error other than
    // EEXIST gives up at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = name + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // Once fdopen succeeds, fclose closes fd.
    FILE *f = fdopen(fd, "w");
    if (!f) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    const size_t len = std::strlen(text);
    bool ok = std::fwrite(text, 1, len, f) == len && !std::ferror(f);
    // fclose runs even after a failed write, and its own failure, such as a late flush error, also
    // fails the call.
    ok = std::fclose(f) == 0 && ok;
    // Renamed only after the text is written and closed.
    ok = ok && std::rename(temp.c_str(), name.c_str()) == 0;
    // On any failure the temporary file is removed and the sidecar stays as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

namespace tolvane::writer {

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Builds global, a captures array of one capture at sample 0, and annotations (empty without a
// scene); null on allocation failure.
JsonTree meta_tree(int32_t sample_type, bool big_endian, const SegmentSpec *segments, uint64_t count, double fs,
                   double fc, double t0, const SigmfTexts *texts) {
    JsonTree root(cJSON_CreateObject(), cJSON_Delete);
    if (!root) return root;
    cJSON *global = cJSON_AddObjectToObject(root.get(), "global");
    cJSON *captures = cJSON_AddArrayToObject(root.get(), "captures");
    cJSON *annotations = cJSON_AddArrayToObject(root.get(), "annotations");
    cJSON *capture = cJSON_CreateObject();
    if (!global || !captures || !annotations || !capture) {
        // The capture is not attached yet, so the tree would not free it.
        cJSON_Delete(capture);
        return JsonTree(nullptr, cJSON_Delete);
    }
    cJSON_AddItemToArray(captures, capture);
    const bool scene = segments && count > 0;

    // Falls back to "ci8" for an invalid sample type; wider types get "_be" or "_le", which
    // sigmf_datatype reads back by the "be" after the name.
    char datatype[16] = "ci8";
    if (valid_sample_type(sample_type) && ELEM[sample_type] == 1)  // one byte has no byte order
        std::snprintf(datatype, sizeof datatype, "%s", STYPE_NAME[sample_type]);
    else if (valid_sample_type(sample_type))
        std::snprintf(datatype, sizeof datatype, "%s_%s", STYPE_NAME[sample_type], big_endian ? "be" : "le");
    cJSON_AddStringToObject(global, "core:datatype", datatype);
    // A zero rate with a scene takes the segments' common rate, or stays 0 when they disagree.
    if (fs == 0.0 && scene) fs = scene_sample_rate(segments, count);
    if (fs > 0.0) add_number(global, "core:sample_rate", fs);  // SigMF rates are positive
    cJSON_AddStringToObject(global, "core:version", "1.0.0");
    add_texts(global, texts);

    cJSON_AddNumberToObject(capture, "core:sample_start", 0);
    char datetime[48];
    // A t0 of 0, or one that cannot be formatted, writes no datetime; likewise a zero fc writes no
    // frequency.
    if (t0 != 0.0 && format_sigmf_datetime(t0, datetime)) cJSON_AddStringToObject(capture, "core:datetime", datetime);
    if (fc != 0.0) add_number(capture, "core:frequency", fc);

    // Extensions are declared only when annotations were added; "sondrel" always then, the others
    // when used.
    if (scene && add_scene_annotations(annotations, segments, count, fc))
        declare_extensions(global, true, impaired(segments, count), any_carries(annotations, "signal:detail"));
    return root;
}

}  // namespace

char *build_meta_json(int32_t sample_type, bool big_endian, const SegmentSpec *segments, uint64_t count, double fs,
                      double fc, double t0, const SigmfTexts *texts) {
    const JsonTree root = meta_tree(sample_type, big_endian, segments, count, fs, fc, t0, texts);
    // The caller frees the returned text with free, as the sidecar writers do.
    return root ? cJSON_PrintUnformatted(root.get()) : nullptr;
}

// Replaces the sidecar whole with a document holding no annotations, declaring "quennel" and
// setting kSigmfWritingKey true, which marks it provisional to readers.
int write_provisional_sidecar(const Writer &w) {
    try {
        const JsonTree root = meta_tree(w.sample_type, w.big_endian, nullptr, 0, w.fs, w.fc, w.t0, &w.sigmf_texts);
        cJSON *global = cJSON_GetObjectItemCaseSensitive(root.get(), "global");
        // A null tree makes this lookup null too, so allocation failure ends here.
        if (!global) return QN_ERR_INVALID;
        declare_extensions(global, false, true, false);
        cJSON_AddTrueToObject(global, kSigmfWritingKey);
        std::unique_ptr<char, decltype(&std::free)> text(cJSON_PrintUnformatted(root.get()), std::free);
        return text && replace_file(sidecar_name(w.sidecar_path), text.get()) ? QN_OK : QN_ERR_INVALID;
    } catch (const std::bad_alloc &) {
        return QN_ERR_INVALID;
    }
}

char *final_meta_json(const Writer &w) {
    // Metadata the caller set is written verbatim; otherwise it is built from the writer's fields
    // without annotations.
    if (w.sigmf_meta.empty()) return build_meta_json(w.sample_type, w.big_endian, nullptr, 0, w.fs, w.fc, w.t0, &w.sigmf_texts);
    // strdup failure returns null, which write_sigmf_sidecar reports as QN_ERR_INVALID.
    return strdup(w.sigmf_meta.c_str());
}

int write_sigmf_sidecar(const Writer &w) {
    try {
        std::unique_ptr<char, decltype(&std::free)> text(final_meta_json(w), std::free);
        if (!text) return QN_ERR_INVALID;
        return replace_file(sidecar_name(w.sidecar_path), text.get()) ? QN_OK : QN_ERR_INVALID;
    } catch (const std::bad_alloc &) {
        return QN_ERR_INVALID;
    }
}

}  // namespace tolvane::writer

extern "C" char *wfm_sigmf_meta_json(int32_t sample_type, int32_t big_endian, const SegmentSpec *segments,
                                     uint64_t segment_count, double fs, double fc, double t0) {
    // segments may be null only when the count is 0.
    if (!segments && segment_count != 0) return nullptr;
    return build_meta_json(sample_type, big_endian != 0, segments, segment_count, fs, fc, t0, nullptr);
}

extern "C" int wfm_writer_set_sigmf_text(Writer *w, const char *key, const char *value) {
    // Refused for writers that write no SigMF metadata and for any key not among kSigmfTextKeys.
    if (!w || !key || !w->writes_sigmf_meta()) return QN_ERR_INVALID;
    for (size_t i = 0; i < kSigmfTextCount; ++i) {
        if (std::strcmp(key, kSigmfTextKeys[i]) != 0) continue;
        try {
            // A null value clears the text, bringing back the default for keys that have one.
            w->sigmf_texts.values[i] = value ? value : "";
        } catch (const std::bad_alloc &) {
            return QN_ERR_INVALID;
        }
        return QN_OK;
    }
    return QN_ERR_INVALID;
}

extern "C" int wfm_writer_set_sigmf_meta(Writer *w, const char *json) {
    if (!w || !w->writes_sigmf_meta()) return QN_ERR_INVALID;
    try {
        // A null json clears the metadata, so final_meta_json builds it instead.
        w->sigmf_meta = json ? json : "";
    } catch (const std::bad_alloc &) {
        return QN_ERR_INVALID;
    }
    return QN_OK;
}
