// Captures written by the Writer and read back by the Reader: samples and metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture_files.hpp"
#include "tolvane_core.h"
#include "wfm_writer_core.h"

namespace {

// These codes are passed unchanged to the writer as its file type and are compared with what the
// reader reports, so their values must match the codes both sides use; kSuffix is indexed by them
// too.
enum { kRaw = 0, kCsv = 1, kBlue = 2, kSigmf = 3 };
// Indexed by sample type: types 0 and 1 (cf32, cf64) are floating point and are never scaled,
// while 2, 3 and 4 (ci32, ci16, ci8) map 1.0 to the largest positive integer code.
constexpr double kScale[] = {0, 0, 2147483647.0, 32767.0, 127.0};
const char *const kSuffix[] = {".iq", ".csv", ".blue", ".sigmf-data"};

// Builds 39 samples: 37 points on a circle of radius 0.9, stepping 0.37 rad so that every quadrant
// and sign is hit, followed by two edge cases.
std::vector<cf32> test_samples() {
    std::vector<cf32> s;
    for (int i = 0; i < 37; ++i) {
        const float phase = 0.37f * static_cast<float>(i);
        s.push_back({0.9f * std::cos(phase), -0.9f * std::sin(phase)});
    }
    // Exactly full scale, which must land on the top integer code without clipping.
    s.push_back({1.0f, -1.0f});
    s.push_back({1.5f, -2.0f});  // clipped to full scale on integer types
    return s;
}

// What a reader should give back for a written component.
double expected_component(float v, int stype) {
    // Float sample types come back exactly as written.
    if (stype <= 1) return v;
    const double s = kScale[stype];
    // Above 1.0 clips to the top code, and below -1.0 clamps to -1.0 before rounding. For ci8
    // (s=127), v=0.5 gives round(63.5)=64 and reads back as 64/127≈0.50394; v=1.5 gives 127, which
    // reads back as 1.0.
    const double code = v > 1.0f ? s : std::round(std::max(static_cast<double>(v), -1.0) * s);
    // Narrowed to float because the reader returns cf32 components, so an exact comparison needs
    // the same float rounding.
    return static_cast<float>(code * (1.0 / s));
}

struct Params {
    int ftype;
    int stype;
    bool big_endian;
};

class WriterRoundTrip : public CaptureDir, public ::testing::WithParamInterface<Params> {};

TEST_P(WriterRoundTrip, SamplesAndMetadataComeBack) {
    const auto [ftype, stype, be] = GetParam();
    const std::string p = path(std::string("capture") + kSuffix[ftype]);
    const double fs = 2.4e6, fc = 1.2e9, t0 = 1700000000.25;
    const std::vector<cf32> samples = test_samples();

    Writer *w = wfm_writer_create(p.c_str(), ftype, stype, be, 0, 0, fs, fc, 0.0, t0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(wfm_writer_write(w, samples.data(), 10), 10u);  // several calls, one capture
    // Writes the remaining 29 samples in a second call.
    ASSERT_EQ(wfm_writer_write(w, samples.data() + 10, samples.size() - 10), samples.size() - 10);
    // Only Blue captures carry keywords: type 'A' with a count of 7 characters and type 'I' with
    // two int16 values.
    if (ftype == kBlue) {
        const char creator[] = "quennel";
        ASSERT_EQ(wfm_writer_add_keyword(w, "CREATOR", 'A', creator, 7), 0);
        const int16_t taps[] = {-3, 7};
        ASSERT_EQ(wfm_writer_add_keyword(w, "TAPS", 'I', taps, 2), 0);
    }
    ASSERT_EQ(wfm_writer_close(w), 0);

    Reader *r = tolvane_create(p.c_str(), stype, be);  // the hints matter for raw and CSV only
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(tolvane_get_file_type(r), ftype);
    EXPECT_EQ(tolvane_get_sample_type(r), stype);
    // A SigMF ci8 capture is expected to report endian 0, since a one-byte component has no byte
    // order; every other case reports the flag that was written.
    EXPECT_EQ(tolvane_get_endian(r), (ftype == kSigmf && stype == 4) ? 0 : static_cast<int>(be));
    EXPECT_EQ(tolvane_get_num_samples(r), samples.size());
    // The file must hold whole samples only, with no partial sample left over after the data.
    EXPECT_EQ(tolvane_get_trailing_bytes(r), 0u);

    // The buffer has five spare slots, so the read has to stop at the written count instead of
    // filling the buffer.
    std::vector<cf32> back(samples.size() + 5);
    ASSERT_EQ(tolvane_read(r, back.size(), back.data(), back.size()), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // CSV prints cf32 with 9 decimals; every other path is exact.
        const double tol = ftype == kCsv && stype == 0 ? 1e-9 : 0.0;
        EXPECT_NEAR(back[i].re, expected_component(samples[i].re, stype), tol) << i;
        EXPECT_NEAR(back[i].im, expected_component(samples[i].im, stype), tol) << i;
    }

    if (ftype == kBlue) {
        // The sample rate is checked with a tolerance here, while fc and t0 must match exactly.
        EXPECT_NEAR(tolvane_get_fs(r), fs, 1e-6);
        EXPECT_EQ(tolvane_get_fc(r), fc);
        EXPECT_EQ(tolvane_get_fc_source(r), TOLVANE_FC_FREQ);
        EXPECT_EQ(tolvane_get_t0(r), t0);
        const KeywordEntry *creator = tolvane_find_keyword(r, "CREATOR");
        ASSERT_NE(creator, nullptr);
        // For an 'A' keyword, count is the number of characters, so no terminator is expected.
        EXPECT_EQ(std::string(static_cast<const char *>(creator->data), creator->count), "quennel");
        const KeywordEntry *taps = tolvane_find_keyword(r, "TAPS");
        ASSERT_NE(taps, nullptr);
        ASSERT_EQ(taps->count, 2u);
        EXPECT_EQ(static_cast<const int16_t *>(taps->data)[1], 7);
    } else if (ftype == kSigmf) {
        EXPECT_EQ(tolvane_get_fs(r), fs);
        EXPECT_EQ(tolvane_get_fc(r), fc);
        EXPECT_EQ(tolvane_get_fc_source(r), TOLVANE_FC_SIGMF);
        EXPECT_EQ(tolvane_get_t0(r), t0);
        EXPECT_EQ(tolvane_get_t0_source(r), TOLVANE_T0_SIGMF);
    }
    tolvane_destroy(r);
}

// Produces 4 file types × 5 sample types × 2 byte orders, minus the 5 big-endian CSV cases, giving
// 35 cases.
std::vector<Params> all_params() {
    std::vector<Params> out;
    for (int ftype = kRaw; ftype <= kSigmf; ++ftype)
        for (int stype = 0; stype <= 4; ++stype)
            for (bool be : {false, true})
                if (ftype != kCsv || !be) out.push_back({ftype, stype, be});  // CSV text has no byte order
    return out;
}

// Names cases such as blue_ci16_be; the order of both arrays must match the codes.
std::string param_name(const ::testing::TestParamInfo<Params> &info) {
    static const char *const ftypes[] = {"raw", "csv", "blue", "sigmf"};
    static const char *const stypes[] = {"cf32", "cf64", "ci32", "ci16", "ci8"};
    return std::string(ftypes[info.param.ftype]) + "_" + stypes[info.param.stype] +
           (info.param.big_endian ? "_be" : "_le");
}

INSTANTIATE_TEST_SUITE_P(AllCaptures, WriterRoundTrip, ::testing::ValuesIn(all_params()), param_name);

// A follower sees the samples of a live capture and stops at the marker the close writes.
TEST_F(CaptureDir, FollowerEndsAtTheWritersClose) {
    const std::string p = path("live.blue");
    // A Blue ci16 capture; the reader is opened before any sample is written.
    Writer *w = wfm_writer_create(p.c_str(), kBlue, 3, 0, 0, 0, 1e6, 0.0, 0.0, 0.0);
    ASSERT_NE(w, nullptr);
    Reader *r = tolvane_create(p.c_str(), 0, 0);
    ASSERT_NE(r, nullptr);  // the header alone is already readable
    // Bounds how long each follow read waits for new data.
    tolvane_set_follow_timeout_ms(r, 2000);

    const std::vector<cf32> samples = test_samples();
    std::vector<cf32> back(64);
    ASSERT_EQ(wfm_writer_write(w, samples.data(), 20), 20u);
    // The flush makes the first 20 samples visible to the follower before the writer closes.
    ASSERT_EQ(wfm_writer_flush(w), 0);
    EXPECT_EQ(tolvane_read_follow(r, back.size(), back.data(), back.size()), 20u);
    ASSERT_EQ(wfm_writer_write(w, samples.data() + 20, 5), 5u);
    ASSERT_EQ(wfm_writer_close(w), 0);
    // The second read fills the buffer from the start again, so back[4] holds sample 24.
    EXPECT_EQ(tolvane_read_follow(r, back.size(), back.data(), back.size()), 5u);
    EXPECT_EQ(back[4].re, expected_component(samples[24].re, 3));
    // After the close marker, the read returns nothing and the reader reports end of file, not a
    // timeout.
    EXPECT_EQ(tolvane_read_follow(r, back.size(), back.data(), back.size()), 0u);
    EXPECT_EQ(tolvane_get_ending(r), TOLVANE_END_EOF);
    tolvane_destroy(r);
}

}  // namespace
