/*
 * Tests the SigMF metadata writer wfm_sigmf_meta_json, and the datetime formatter and parser that
 * go with it. Helpers build SourceSpec and SegmentSpec values with fixed defaults. meta() calls
 * the writer and returns its JSON text, and parse() turns that text into a cJSON tree so tests can
 * look up the "global", "captures" and "annotations" members. Some tests compare the whole text,
 * which pins member order; others check single members. The datetime tests hold the parser to
 * fixed strings and round-trip random times through format and parse.
 */
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sigmf_datetime.hpp"
#include "wfm_writer_core.h"

namespace {

// Sample-type codes passed as the first argument of wfm_sigmf_meta_json; the Datatypes test pairs
// each one with its SigMF datatype name.
enum { kCf32 = 0, kCf64 = 1, kCi32 = 2, kCi16 = 3, kCi8 = 4 };
// Returned by number() for a missing member, and used as a non-finite input value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// With no segments it passes nullptr rather than a pointer into an empty vector. A null result
// fails the test and yields an empty string. The writer's text is released with std::free.
std::string meta(int stype, bool be, const std::vector<SegmentSpec> &segs, double fs, double fc, double t0) {
    char *text = wfm_sigmf_meta_json(stype, be, segs.empty() ? nullptr : segs.data(), segs.size(), fs, fc, t0);
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "";
    std::free(text);
    return s;
}

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The tree is owned by a unique_ptr that calls cJSON_Delete. A parse failure fails the test,
// prints the text and returns an empty pointer.
Json parse(const std::string &text) {
    Json j(cJSON_Parse(text.c_str()), cJSON_Delete);
    EXPECT_NE(j, nullptr) << text;
    return j;
}

// Every source built here gets snr 100, seed 1, pn_length 7 and 8 samples per symbol unless sps is
// given; every other field is zero from value-initialisation.
SourceSpec source(uint32_t type, double freq, int32_t sps = 8) {
    SourceSpec s{};
    s.type = type;
    s.freq = freq;
    s.snr = 100.0;
    s.seed = 1;
    s.sps = sps;
    s.pn_length = 7;
    return s;
}

// A segment built here plays once (repeats 1) with zero delay and off time; n is the number of
// sources that the pointer refers to.
SegmentSpec segment(SourceSpec *sources, uint64_t n, double fs, uint64_t num) {
    SegmentSpec g{};
    g.sources = sources;
    g.n_sources = n;
    g.fs = fs;
    g.num_samples = num;
    g.repeats = 1;
    return g;
}

// Looks up entry i of the top-level annotations array.
const cJSON *annotation(const Json &doc, int i) {
    return cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(doc.get(), "annotations"), i);
}

// A missing or non-numeric member fails the expectation. A missing member returns NaN, so any
// equality check made on the result also fails.
double number(const cJSON *object, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    EXPECT_TRUE(cJSON_IsNumber(item)) << key;
    return item ? item->valuedouble : kNaN;
}

// Checks presence only, whatever the member's type.
bool has(const cJSON *object, const char *key) { return cJSON_GetObjectItemCaseSensitive(object, key) != nullptr; }

// 1700000000.25 s is written with six fraction digits as 2023-11-14T22:13:20.250000Z, and with no
// segments the annotations array is empty.
TEST(SigmfMeta, CaptureWideDocumentExactly) {
    EXPECT_EQ(meta(kCf32, false, {}, 2e6, 1e9, 1700000000.25),
              R"({"global":{"core:datatype":"cf32_le","core:sample_rate":2000000,"core:version":"1.0.0",)"
              R"("core:description":"quennel sondrel","core:author":"quennel sondrel"},)"
              R"("captures":[{"core:sample_start":0,"core:datetime":"2023-11-14T22:13:20.250000Z",)"
              R"("core:frequency":1000000000}],"annotations":[]})");
}

TEST(SigmfMeta, Datatypes) {
    const std::tuple<int, bool, const char *> cases[] = {
        {kCf32, false, "cf32_le"}, {kCf64, true, "cf64_be"}, {kCi32, false, "ci32_le"},
        {kCi16, true, "ci16_be"},  {kCi8, true, "ci8"},      {kCi8, false, "ci8"},
    };
    // ci8 has no byte order, so both flag values give "ci8"; the other types take _le or _be from
    // the be flag.
    for (auto [stype, be, name] : cases) {
        Json doc = parse(meta(stype, be, {}, 0, 0, 0));
        const cJSON *global = cJSON_GetObjectItemCaseSensitive(doc.get(), "global");
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(global, "core:datatype")->valuestring, name);
    }
}

// Optional members that are zero or cannot be written as JSON numbers are left out.
TEST(SigmfMeta, AbsentAndNonFiniteMembersAreOmitted) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each bad value is used at once for sample rate, centre frequency and start time.
    for (double bad : {0.0, kNaN, inf, -inf}) {
        const std::string text = meta(kCf32, false, {}, bad, bad, bad);
        EXPECT_EQ(text.find("null"), std::string::npos) << text;
        EXPECT_EQ(text.find("core:sample_rate"), std::string::npos);
        EXPECT_EQ(text.find("core:datetime"), std::string::npos);
        EXPECT_EQ(text.find("core:frequency"), std::string::npos);
    }
    // A negative sample rate is also left out, although it is finite.
    EXPECT_EQ(meta(kCf32, false, {}, -1e6, 0, 0).find("core:sample_rate"), std::string::npos);
}

TEST(SigmfMeta, DatetimeBeforeTheEpochAndNearWholeSeconds) {
    const std::pair<double, const char *> cases[] = {
        {-0.5, "1969-12-31T23:59:59.500000Z"},
        {86400.0, "1970-01-02T00:00:00.000000Z"},
        // Nanoseconds are truncated before they are checked: just short of a whole second
        // is still 999999999 of them.
        {0.9999999995, "1970-01-01T00:00:00.999999Z"},
        {12345.99999999995, "1970-01-01T03:25:45.999999Z"},
    };
    // -0.5 prints as 23:59:59.500000 of the day before the epoch, so the date steps back a day
    // instead of printing a negative fraction.
    for (const auto &[t0, text] : cases) {
        Json doc = parse(meta(kCf32, false, {}, 0, 0, t0));
        const cJSON *capture = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(doc.get(), "captures"), 0);
        const cJSON *datetime = cJSON_GetObjectItemCaseSensitive(capture, "core:datetime");
        ASSERT_TRUE(cJSON_IsString(datetime)) << t0;
        EXPECT_STREQ(datetime->valuestring, text);
    }
}

// The datetime read back: every RFC 3339 form, the fraction to the nanosecond (the first
// double not before the time); any other text, or a date that does not exist, is no time.
TEST(SigmfDatetime, ReadsEveryRfc3339FormAndNothingElse) {
    const double kNanosecondTime = 0x1.954fc4007e6b8p+30;  // 2023-11-14T22:13:20.123456789Z, 166 ns later
    using tolvane::parse_sigmf_datetime;
    const std::pair<const char *, double> times[] = {
        {"2023-11-14T22:13:20Z", 1700000000.0},
        {"2023-11-14T22:13:20.250000Z", 1700000000.25},
        {"2023-11-14T22:13:20.5Z", 1700000000.5},
        {"2023-11-14T22:13:20.123456789Z", kNanosecondTime},
        {"2023-11-14T22:13:20.1234567891234Z", kNanosecondTime},  // beyond ns: dropped
        {"2023-11-14t22:13:20z", 1700000000.0},
        {"2023-11-15T00:13:20+02:00", 1700000000.0},
        {"2023-11-14T21:43:20.75-00:30", 1700000000.75},
        {"1970-01-01T00:00:00Z", 0.0},
        {"1969-12-31T23:59:59.5Z", -0.5},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {"2016-12-31T23:59:60Z", 1483228800.0},  // a leap second counts as the next
        {"0001-01-01T00:00:00Z", -62135596800.0},
    };
    // Equality is exact, so each parsed double must match the listed value bit for bit.
    for (const auto &[text, t0] : times) {
        const auto got = parse_sigmf_datetime(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, t0) << text;
    }
    // The rejected forms are: no zone, a space separator, an empty fraction, missing seconds,
    // fields out of range, a one-digit or out-of-range offset hour, trailing text, a two-digit
    // year, a signed year, and an offset without minutes.
    const char *const not_times[] = {
        "", "2023-11-14T22:13:20", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20.Z", "2023-11-14T22:13Z",
        "2023-13-14T22:13:20Z", "2023-02-29T00:00:00Z", "2023-11-31T00:00:00Z", "2023-11-14T24:00:00Z",
        "2023-11-14T22:60:00Z", "2023-11-14T22:13:61Z", "2023-11-14T22:13:20+2:00", "2023-11-14T22:13:20+24:00",
        "2023-11-14T22:13:20Z ", "23-11-14T22:13:20Z", "2023-11-14T22:13:20.5ZZ", "+2023-11-14T22:13:20Z",
        "yesterday", "2023-11-14T22:13:20+02",
    };
    for (const char *text : not_times) EXPECT_FALSE(parse_sigmf_datetime(text)) << text;
    // A null pointer is refused like any other text that is not a time.
    EXPECT_FALSE(parse_sigmf_datetime(nullptr));
}

// What the writer formats, the reader reads back to the microsecond it keeps, and the time
// read back is written as the same text again.
TEST(SigmfDatetime, ReadsBackWhatTheWriterFormats) {
    // A 64-bit linear congruential step seeded with 99, so the same 2000 times are tried on every
    // run.
    uint64_t x = 99;
    for (int i = 0; i < 2000; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        // x >> 11 keeps 53 bits, and dividing by 2^53 gives a fraction in [0, 1), so t0 falls in
        // [-2e9, 6e9) seconds.
        const double t0 = static_cast<double>(x >> 11) / 9007199254740992.0 * 8e9 - 2e9;  // 1906 .. 2223
        char text[48];
        ASSERT_TRUE(tolvane::format_sigmf_datetime(t0, text));
        const auto back = tolvane::parse_sigmf_datetime(text);
        ASSERT_TRUE(back) << text;
        EXPECT_GE(t0 - *back, 0.0) << text;  // the writer truncates to microseconds
        EXPECT_LT(t0 - *back, 1e-6) << text;
        char again[48];
        // Formatting the parsed value must give the same text again, so parsing never lands just
        // under the microsecond the text names.
        ASSERT_TRUE(tolvane::format_sigmf_datetime(*back, again));
        EXPECT_STREQ(again, text);
    }
}

TEST(SigmfMeta, SampleRateFromTheSceneWhenSegmentsAgree) {
    SourceSpec tone = source(WFM_TYPE_TONE, 0);
    // A rate appears only when every segment has the same finite rate; rates that differ or are
    // NaN leave it out.
    const std::pair<std::vector<double>, bool> cases[] = {
        {{2e6, 2e6}, true}, {{2e6, 1e6}, false}, {{2e6, kNaN}, false}, {{kNaN, kNaN}, false}};
    for (const auto &[rates, present] : cases) {
        std::vector<SegmentSpec> segs;
        for (double fs : rates) segs.push_back(segment(&tone, 1, fs, 10));
        Json doc = parse(meta(kCf32, false, segs, 0, 0, 0));
        const cJSON *global = cJSON_GetObjectItemCaseSensitive(doc.get(), "global");
        EXPECT_EQ(has(global, "core:sample_rate"), present);
        if (present) {
            EXPECT_EQ(number(global, "core:sample_rate"), 2e6);
        }
    }
    // An explicit rate wins over the scene's.
    std::vector<SegmentSpec> segs = {segment(&tone, 1, 2e6, 10)};
    // The explicit 5e5 replaces the 2e6 shared by the segments.
    Json doc = parse(meta(kCf32, false, segs, 5e5, 0, 0));
    EXPECT_EQ(number(cJSON_GetObjectItemCaseSensitive(doc.get(), "global"), "core:sample_rate"), 5e5);
}

TEST(SigmfMeta, FrequencyEdgesAreTheOccupiedBand) {
    // The chirp sweeps from 2e5 to f_end -1e5, so about fc 1e9 its edges are 999900000 and
    // 1000200000.
    SourceSpec chirp = source(WFM_TYPE_CHIRP, 2e5);
    chirp.f_end = -1e5;
    SourceSpec bpsk = source(WFM_TYPE_BPSK, 1000);
    SourceSpec slow_bpsk = source(WFM_TYPE_BPSK, 1000, 100);
    SourceSpec rrc_qpsk = source(WFM_TYPE_QPSK, -5000, 4);
    rrc_qpsk.pulse_rrc = 1;
    rrc_qpsk.rrc_beta = 0.25;
    rrc_qpsk.rrc_span = 8;
    SourceSpec spanless = rrc_qpsk;  // plays unshaped
    spanless.rrc_span = 0;
    SourceSpec tone = source(WFM_TYPE_TONE, 1000);
    SourceSpec noise = source(WFM_TYPE_NOISE, 1000);
    SourceSpec no_sps = source(WFM_TYPE_QPSK, 1000, 0);
    const double rect = 20.571610589020406;  // symbol rates of the 99 % band of sinc^2
    struct Case {
        SourceSpec *src;
        double fs, fc, lower, upper;
    };
    // Symbol rate is fs/sps. The BPSK at sps 8 has 1e6 symbols/s and a 20.57 MHz band, so it is
    // clipped to fs about its 1000 Hz carrier. The slow BPSK at 8e4 symbols/s keeps rect*4e4 each
    // side. The RRC QPSK at 2e6 symbols/s spans (1 + 0.25) * 2e6 / 2 = 1.25e6 each side.
    const Case cases[] = {
        {&chirp, 8e6, 1e9, 999900000, 1000200000},
        {&bpsk, 8e6, 0, -3999000, 4001000},  // wider than the band: the band
        {&slow_bpsk, 8e6, 0, 1000 - rect * 8e4 / 2, 1000 + rect * 8e4 / 2},
        {&rrc_qpsk, 8e6, 1e6, 1e6 - 5000 - 1.25e6, 1e6 - 5000 + 1.25e6},
        {&spanless, 8e6, 0, -5000 - 4e6, -5000 + 4e6},
        {&tone, 8e6, 0, 1000, 1000},
        {&noise, 8e6, 0, -4e6, 4e6},
        {&no_sps, 8e6, 0, -3999000, 4001000},
    };
    // A tone has zero width. Noise fills fs/2 each side of fc whatever its freq. A source without
    // sps is given the whole clipped band like the too-wide BPSK.
    for (const Case &c : cases) {
        // Each case is a single-source segment of 10 samples, and the centre frequency passed to
        // meta shifts both edges.
        Json doc = parse(meta(kCf32, false, {segment(c.src, 1, c.fs, 10)}, 0, c.fc, 0));
        EXPECT_DOUBLE_EQ(number(annotation(doc, 0), "core:freq_lower_edge"), c.lower);
        EXPECT_DOUBLE_EQ(number(annotation(doc, 0), "core:freq_upper_edge"), c.upper);
    }
}

TEST(SigmfMeta, SignalDetailOfModulatedSources) {
    SourceSpec rrc_64qam = source(WFM_TYPE_64QAM, 0, 4);
    rrc_64qam.pulse_rrc = 1;
    rrc_64qam.rrc_beta = 0.35;
    rrc_64qam.rrc_span = 6;
    SourceSpec bits = source(WFM_TYPE_BITS, 0, 2);
    // A BITS source takes its class and order from modulation, here 8-PSK.
    bits.modulation = WFM_BITMOD_8PSK;
    SourceSpec sources[] = {rrc_64qam, bits, source(WFM_TYPE_DSSS, 0, 10), source(WFM_TYPE_TONE, 0),
                            source(WFM_TYPE_SYMBOLS, 0)};
    // Symbol rates are fs/sps: 1e6/4 = 250000, 1e6/2 = 500000, 1e6/10 = 100000.
    Json doc = parse(meta(kCf32, false, {segment(sources, 5, 1e6, 10)}, 0, 0, 0));
    const char *expected[] = {
        R"({"type":"digital","mod_class":"qam","order":64,"symbol_rate":250000,"shaping":"rrc","rrc_beta":0.35})",
        R"({"type":"digital","mod_class":"psk","order":8,"symbol_rate":500000,"shaping":"rect"})",
        R"({"type":"digital","mod_class":"psk","order":2,"symbol_rate":100000,"shaping":"rect","spreading":"dsss"})",
    };
    for (int i = 0; i < 5; ++i) {
        const cJSON *detail = cJSON_GetObjectItemCaseSensitive(annotation(doc, i), "signal:detail");
        // The tone and the symbols source carry no signal:detail.
        if (i >= 3) {
            EXPECT_EQ(detail, nullptr);  // no modulation class
            continue;
        }
        ASSERT_NE(detail, nullptr);
        char *text = cJSON_PrintUnformatted(detail);
        EXPECT_STREQ(text, expected[i]);
        std::free(text);
    }
    // This document declares both the sondrel and the signal namespaces.
    char *ext = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(doc.get(), "global"), "core:extensions"));
    EXPECT_STREQ(ext, R"([{"name":"sondrel","version":"1.0.0","optional":true},)"
                      R"({"name":"signal","version":"1.0.0","optional":true}])");
    std::free(ext);
}

TEST(SigmfMeta, OneAnnotationPerSourceOfEveryInstance) {
    SourceSpec sources[2] = {source(WFM_TYPE_BPSK, 0), source(WFM_TYPE_NOISE, 0)};
    SegmentSpec seg = segment(sources, 2, 1e6, 100);
    seg.repeats = 3;
    seg.off_samples = 20;
    seg.delay_samples = 5;
    SegmentSpec empty = segment(nullptr, 0, 1e6, 50);
    SourceSpec tail = source(WFM_TYPE_TONE, 0);
    // The middle segment has no sources, only 50 samples of length.
    Json doc = parse(meta(kCf32, false, {seg, empty, segment(&tail, 1, 1e6, 7)}, 0, 0, 0));
    const cJSON *list = cJSON_GetObjectItemCaseSensitive(doc.get(), "annotations");
    ASSERT_EQ(cJSON_GetArraySize(list), 7);
    // Each instance takes delay + samples + off = 5 + 100 + 20 = 125 samples, and its annotations
    // start after the delay: 5, 130, 255. The empty segment adds 50 samples and no annotation, so
    // the tone starts at 375 + 50 = 425.
    const double starts[] = {5, 5, 130, 130, 255, 255, 425};
    const char *labels[] = {"bpsk", "noise", "bpsk", "noise", "bpsk", "noise", "tone"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(number(annotation(doc, i), "core:sample_start"), starts[i]);
        EXPECT_EQ(number(annotation(doc, i), "core:sample_count"), i < 6 ? 100 : 7);
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(annotation(doc, i), "core:label")->valuestring, labels[i]);
    }
}

TEST(SigmfMeta, StartsBeyondAnyCountStayInOrder) {
    SourceSpec tone = source(WFM_TYPE_TONE, 0);
    SegmentSpec late = segment(&tone, 1, 1e6, 10);
    late.delay_samples = 100;
    // The first segment's count plus the second's delay of 100 goes past UINT64_MAX. The second
    // start is expected as UINT64_MAX, not as a wrapped small value below the first.
    Json doc = parse(meta(kCf32, false, {segment(&tone, 1, 1e6, UINT64_MAX - 10), late}, 0, 0, 0));
    EXPECT_EQ(number(annotation(doc, 0), "core:sample_start"), 0.0);
    EXPECT_EQ(number(annotation(doc, 1), "core:sample_start"), static_cast<double>(UINT64_MAX));
}

TEST(SigmfMeta, GeneratorParametersAndTheirNamespace) {
    SourceSpec dsss = source(WFM_TYPE_DSSS, 0, 4);
    dsss.snr = 12.5;
    dsss.snr_mode = WFM_MODE_EBNO;
    // 4000000000 is above INT32_MAX and must come out unchanged and positive.
    dsss.seed = 4000000000u;
    dsss.pn_length = 10;
    dsss.pn_poly = 0x409;
    dsss.symbol_rate = 1000;
    dsss.data_none = 1;
    // With symbol_rate 0 neither sondrel:symbol_rate nor sondrel:data is written, although
    // data_none is still set.
    SourceSpec slow = dsss;
    slow.symbol_rate = 0;
    // Type 42 and snr_mode 9 are codes with no name.
    SourceSpec odd = source(42, 0);
    odd.snr_mode = 9;
    odd.snr = kNaN;
    SourceSpec sources[] = {dsss, slow, odd};
    const std::string text = meta(kCf32, false, {segment(sources, 3, 1e6, 10)}, 0, 0, 0);
    // No member falls back to a JSON null, the NaN snr included.
    EXPECT_EQ(text.find("null"), std::string::npos);
    Json doc = parse(text);
    const cJSON *a = annotation(doc, 0);
    EXPECT_EQ(number(a, "sondrel:snr"), 12.5);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(a, "sondrel:snr_mode")->valuestring, "ebno");
    EXPECT_EQ(number(a, "sondrel:sps"), 4);
    EXPECT_EQ(number(a, "sondrel:seed"), 4000000000.0);
    EXPECT_EQ(number(a, "sondrel:pn_length"), 10);
    EXPECT_EQ(number(a, "sondrel:pn_poly"), 0x409);
    EXPECT_EQ(number(a, "sondrel:symbol_rate"), 1000);
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(a, "sondrel:data")->valuestring, "none");
    EXPECT_FALSE(has(annotation(doc, 1), "sondrel:symbol_rate"));
    EXPECT_FALSE(has(annotation(doc, 1), "sondrel:data"));
    // Codes outside the name tables get no name; a NaN snr is left out.
    EXPECT_FALSE(has(annotation(doc, 2), "core:label"));
    EXPECT_FALSE(has(annotation(doc, 2), "sondrel:snr_mode"));
    EXPECT_FALSE(has(annotation(doc, 2), "sondrel:snr"));

    // The namespace is declared last in "global", once, as an optional extension.
    const cJSON *global = cJSON_GetObjectItemCaseSensitive(doc.get(), "global");
    // Walks global's child list to its last member.
    const cJSON *last = global->child;
    while (last->next) last = last->next;
    EXPECT_STREQ(last->string, "core:extensions");
    char *ext = cJSON_PrintUnformatted(last);
    EXPECT_STREQ(ext, R"([{"name":"sondrel","version":"1.0.0","optional":true},)"
                      R"({"name":"signal","version":"1.0.0","optional":true}])");
    std::free(ext);
}

TEST(SigmfMeta, NoNamespaceWithoutAnnotations) {
    SegmentSpec empty = segment(nullptr, 0, 1e6, 50);
    // Neither an empty segment list nor a segment without sources yields an annotation, so neither
    // declares core:extensions.
    for (const std::string &text : {meta(kCf32, false, {}, 0, 0, 0), meta(kCf32, false, {empty}, 0, 0, 0)}) {
        EXPECT_EQ(text.find("core:extensions"), std::string::npos);
        EXPECT_NE(text.find(R"("annotations":[])"), std::string::npos);
    }
}

}  // namespace
