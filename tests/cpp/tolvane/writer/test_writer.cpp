/*
 * Checks the capture writer from outside: each test writes samples with wfm_writer_create,
 * wfm_writer_open or wfm_writer_create_detached, closes the writer, then decodes the bytes with
 * component and field, which swap byte order by hand and do not go through the writer, and
 * compares them with codes worked out here. BLUE captures are checked at fixed header offsets: 24
 * extended header block, 28 its size, 32 data start, 40 data size in bytes, 160 keyword area
 * length and 164 keyword text. Extended header records are walked with wfm_kw_decode. Tests that
 * check only counters or failures write to /dev/null, a temporary file, a fixed memory buffer or a
 * pipe. The last tests call the conversion kernels directly: the vector kernel must match the
 * scalar one, and signed and offset-binary rounding is pinned case by case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "capture_files.hpp"
#include "tolvane_core.h"
#include "wfm_keywords.h"
#include "wfm_writer_convert.hpp"
#include "wfm_writer_core.h"

namespace {

// File type codes as wfm_writer_create takes them.
enum { kRaw = 0, kCsv = 1, kBlue = 2, kSigmf = 3 };
// Sample type codes; kElem, kExpected and the conversion kernels are indexed by these numbers.
enum { kCf32 = 0, kCf64 = 1, kCi32 = 2, kCi16 = 3, kCi8 = 4 };
// Bytes per component, not per sample; a complex sample takes twice this, e.g. 4 bytes at ci16.
constexpr size_t kElem[] = {4, 8, 4, 2, 1};
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Bytes = std::vector<unsigned char>;

// One stored component, decoded from the wire independently of the writer.
double component(const unsigned char *p, int stype, bool big_endian) {
    // Eight bytes hold the widest component, cf64.
    unsigned char b[8];
    const size_t n = kElem[stype];
    // With big_endian the bytes are reversed, which puts them in host order on a little-endian
    // host before the memcpy below.
    for (size_t i = 0; i < n; ++i) b[i] = p[big_endian ? n - 1 - i : i];
    switch (stype) {
        case kCf32: { float v; std::memcpy(&v, b, 4); return v; }
        case kCf64: { double v; std::memcpy(&v, b, 8); return v; }
        case kCi32: { int32_t v; std::memcpy(&v, b, 4); return v; }
        case kCi16: { int16_t v; std::memcpy(&v, b, 2); return v; }
        // ci8 is one byte read as signed, so 0x81 is -127.
        default: return static_cast<int8_t>(b[0]);
    }
}

// Decodes count consecutive components starting at byte offset; bytes must reach offset + count ×
// kElem[stype].
std::vector<double> components(const Bytes &bytes, size_t offset, size_t count, int stype, bool big_endian) {
    std::vector<double> out;
    for (size_t i = 0; i < count; ++i) out.push_back(component(&bytes[offset + i * kElem[stype]], stype, big_endian));
    return out;
}

// Reads one header field of type T at byte offset at, reversing its bytes the same way as
// component.
template <typename T>
T field(const Bytes &b, size_t at, bool big_endian) {
    unsigned char tmp[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) tmp[i] = b[at + (big_endian ? sizeof(T) - 1 - i : i)];
    T v;
    std::memcpy(&v, tmp, sizeof v);
    return v;
}

// NaN never compares equal, so a wanted NaN is met by any NaN read; every other component must
// match exactly.
void expect_components(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << i;
        }
    }
}

// Components of the samples below as each wire type stores them: rounded to the nearest
// code (halves away from zero), clipped at full scale, -1 and below at -S (never the most
// negative code), NaN as 0 for integers.
const cf32 kSamples[] = {{0.5f, -1.0f}, {2.0f, static_cast<float>(kNaN)}, {-3.0f, 0.1f}};
// Rows by sample type for the six components above: the float types keep 2.0, -3.0 and NaN as
// given, and cf64 holds the float 0.1f widened; for ci32, 0.5 × 2147483647 = 1073741823.5 rounds
// up to 1073741824, and 0.1f is a little above 0.1, so its code is 214748368 rather than
// 214748365.
const std::vector<double> kExpected[] = {
    {0.5, -1.0, 2.0, kNaN, -3.0, static_cast<double>(0.1f)},
    {0.5, -1.0, 2.0, kNaN, -3.0, static_cast<double>(0.1f)},
    {1073741824, -2147483647, 2147483647, 0, -2147483647, 214748368},
    {16384, -32767, 32767, 0, -32767, 3277},
    {64, -127, 127, 0, -127, 13},
};

class WriterFiles : public CaptureDir {};

// Thirty captures: raw, BLUE and SigMF by five sample types by two byte orders.
TEST_F(WriterFiles, BinaryCapturesStoreEveryTypeInBothByteOrders) {
    for (int ftype : {kRaw, kBlue, kSigmf}) {
        for (int stype = kCf32; stype <= kCi8; ++stype) {
            for (bool be : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "ftype " << ftype << " stype " << stype << " be " << be);
                // Every capture is named .sigmf-data: SigMF needs that ending (a.sigmf is refused
                // below), and raw and BLUE take their format from ftype.
                const std::string p = path("cap" + std::to_string(stype) + (be ? "be" : "le") + ".sigmf-data");
                Writer *w = wfm_writer_create(p.c_str(), ftype, stype, be, 0, 0, 0.0, 0.0, 0.0, 0.0);
                ASSERT_NE(w, nullptr);
                EXPECT_EQ(wfm_writer_write(w, kSamples, 3), 3u);
                // The peak is the largest component magnitude, here |-3.0|.
                EXPECT_EQ(wfm_writer_peak(w), 3.0);  // the NaN leaves the peak alone
                ASSERT_EQ(wfm_writer_close(w), 0);
                const Bytes file = read_file(p);
                // BLUE data follows its 512-byte header; raw and SigMF data start at byte 0, the
                // SigMF metadata going to its own file.
                const size_t offset = ftype == kBlue ? 512 : 0;
                // With no keywords added, nothing follows the six components, not even a BLUE
                // extended header.
                ASSERT_EQ(file.size(), offset + 6 * kElem[stype]);
                expect_components(components(file, offset, 6, stype, be), kExpected[stype]);
                if (ftype == kBlue) {
                    // The double at 40 is the data size in bytes: 6 × 2 = 12 at ci16.
                    EXPECT_EQ(field<double>(file, 40, be), 6.0 * kElem[stype]);
                }
            }
        }
    }
}

// Any split of the samples into write calls gives the file of one call, across the
// writer's internal conversion chunks.
TEST_F(WriterFiles, ChunkedWritesEqualOneShot) {
    std::vector<cf32> samples(70001);
    uint32_t x = 7;
    for (cf32 &s : samples) {
        // A linear congruential generator gives a fixed sequence, so every run writes the same
        // samples.
        x = x * 1664525u + 1013904223u;
        // The real part comes from the top 24 bits and spans [-2, 2), so about half of it clips at
        // ci16; the imaginary part comes from the low 16 bits and spans [-1, 1).
        s = {static_cast<float>(x >> 8) / 4194304.0f - 2.0f, static_cast<float>(x & 0xFFFF) / 32768.0f - 1.0f};
    }
    // One float type and one integer type.
    for (int stype : {kCf64, kCi16}) {
        const std::string one = path("one.blue"), split = path("split.blue");
        Writer *a = wfm_writer_create(one.c_str(), kBlue, stype, 1, 0, 0, 1e6, 0, 0, 0);
        ASSERT_EQ(wfm_writer_write(a, samples.data(), samples.size()), samples.size());
        Writer *b = wfm_writer_create(split.c_str(), kBlue, stype, 1, 0, 0, 1e6, 0, 0, 0);
        size_t done = 0;
        // Step sizes run 1, 8, 57, 400, 2801, 19608, 17230 and on, each cut to what is left, so
        // calls start and end at scattered points.
        for (size_t step = 1; done < samples.size(); step = step * 7 % 40009 + 1) {
            const size_t n = std::min(step, samples.size() - done);
            ASSERT_EQ(wfm_writer_write(b, samples.data() + done, n), n);
            done += n;
        }
        // The peak must not depend on how the samples were split.
        EXPECT_EQ(wfm_writer_peak(a), wfm_writer_peak(b));
        ASSERT_EQ(wfm_writer_close(a), 0);
        ASSERT_EQ(wfm_writer_close(b), 0);
        const Bytes file = read_file(one);
        EXPECT_EQ(file, read_file(split));
        // Header plus two components per sample; no keywords, so no extended header.
        ASSERT_EQ(file.size(), 512 + samples.size() * 2 * kElem[stype]);
    }
    // The last sample sits where it belongs, after every chunk.
    const Bytes file = read_file(path("one.blue"));
    // The final sample's two ci16 components are the last four bytes.
    const size_t last = file.size() - 2 * kElem[kCi16];
    // The expected codes clamp both sides to [-1, 1], so a real part near 2 gives 32767, and
    // std::round takes halves away from zero.
    EXPECT_EQ(components(file, last, 2, kCi16, true),
              (std::vector<double>{std::round(std::clamp(samples.back().re, -1.0f, 1.0f) * 32767.0),
                                   std::round(std::clamp(samples.back().im, -1.0f, 1.0f) * 32767.0)}));
}

// A unit tone written at ci8 and read back keeps its power: nearest codes lose none of it
// (truncation toward zero lost 0.21 dB), the quantisation noise adds 1/(6 x 127^2).
TEST_F(WriterFiles, UnitToneKeepsItsPowerAtIntegerTypes) {
    // 65536 samples of a unit-magnitude tone at 0.1234567 cycles per sample, so its phases spread
    // over the code grid rather than landing on a few points.
    std::vector<cf32> tone(1 << 16);
    for (size_t i = 0; i < tone.size(); ++i) {
        const double phase = 2.0 * M_PI * 0.1234567 * static_cast<double>(i);
        tone[i] = {static_cast<float>(std::cos(phase)), static_cast<float>(std::sin(phase))};
    }
    for (int stype : {kCi16, kCi8}) {
        const std::string p = path("tone.iq");
        // Raw, little-endian, no sidecar; the reader below is given the same sample type.
        Writer *w = wfm_writer_create(p.c_str(), kRaw, stype, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
        ASSERT_EQ(wfm_writer_write(w, tone.data(), tone.size()), tone.size());
        ASSERT_EQ(wfm_writer_close(w), 0);
        Reader *r = tolvane_create(p.c_str(), stype, 0);
        std::vector<cf32> back(tone.size());
        ASSERT_EQ(tolvane_read(r, back.size(), back.data(), back.size()), back.size());
        tolvane_destroy(r);
        double power = 0.0, bias = 0.0;
        for (const cf32 &s : back) {
            // Summed in double so rounding of the sum stays far below the tolerance.
            power += static_cast<double>(s.re) * s.re + static_cast<double>(s.im) * s.im;
            bias += s.re + s.im;
        }
        // Mean power within 0.005 dB of 0 dB; the ci8 quantisation noise, about 1.03e-5, adds only
        // about 4.5e-5 dB.
        EXPECT_NEAR(10.0 * std::log10(power / static_cast<double>(back.size())), 0.0, 0.005) << stype;
        // The mean of re + im must stay within 1e-4, so rounding adds no steady offset.
        EXPECT_NEAR(bias / static_cast<double>(back.size()), 0.0, 1e-4) << stype;
    }
}

// Two ci16 components, each stored as two big-endian bytes.
TEST_F(WriterFiles, BigEndianCi16HalfScale) {
    const std::string p = path("half.iq");
    Writer *w = wfm_writer_create(p.c_str(), kRaw, kCi16, 1, 0, 0, 0.0, 0.0, 0.0, 0.0);
    const cf32 s = {0.5f, -0.5f};
    wfm_writer_write(w, &s, 1);
    ASSERT_EQ(wfm_writer_close(w), 0);
    // -0.5 gives -16384, which is 0xC000, so its bytes are C0 00.
    EXPECT_EQ(read_file(p), (Bytes{0x40, 0x00, 0xC0, 0x00}));  // 16383.5 rounds away from zero
}

// Two samples per type: 2.0 clips to full scale only at integer types, and -1 gives -S, never the
// most negative code.
TEST_F(WriterFiles, CsvLinesPerTypeAndSidecarName) {
    const cf32 s[] = {{1.0f, -1.0f}, {0.25f, 2.0f}};
    // ci32 0.25 × 2147483647 = 536870911.75 rounds to 536870912; ci16 8191.75 gives 8192 and ci8
    // 31.75 gives 32; cf32 prints nine decimals, cf64 no trailing zeros.
    const std::pair<int, std::string> cases[] = {
        {kCf32, "1.000000000,-1.000000000\n0.250000000,2.000000000\n"},
        {kCf64, "1,-1\n0.25,2\n"},
        {kCi32, "2147483647,-2147483647\n536870912,2147483647\n"},
        {kCi16, "32767,-32767\n8192,32767\n"},
        {kCi8, "127,-127\n32,127\n"},
    };
    for (const auto &[stype, text] : cases) {
        const std::string p = path("cap" + std::to_string(stype) + ".csv");
        // The sixth argument 1 asks for a SigMF sidecar, named by adding .sigmf-meta to the whole
        // CSV path.
        Writer *w = wfm_writer_create(p.c_str(), kCsv, stype, 0, 0, 1, 1e6, 0.0, 0.0, 0.0);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(wfm_writer_write(w, s, 2), 2u);
        ASSERT_EQ(wfm_writer_close(w), 0);
        const Bytes file = read_file(p);
        EXPECT_EQ(std::string(file.begin(), file.end()), text);
        EXPECT_TRUE(std::filesystem::exists(p + ".sigmf-meta"));
    }
}

TEST_F(WriterFiles, SidecarNamesAndNoTemporaryLeftBehind) {
    // Raw with 1 gets a sidecar named x.iq.sigmf-meta.
    Writer *raw = wfm_writer_create(path("x.iq").c_str(), kRaw, kCf32, 0, 0, 1, 0.0, 0.0, 0.0, 0.0);
    // SigMF writes its metadata even with 0, named with .sigmf-meta in place of .sigmf-data.
    Writer *sigmf = wfm_writer_create(path("y.sigmf-data").c_str(), kSigmf, kCf32, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    // BLUE with 1 gets no sidecar: z.blue stands alone in the list below.
    Writer *blue = wfm_writer_create(path("z.blue").c_str(), kBlue, kCf32, 0, 0, 1, 0.0, 0.0, 0.0, 0.0);
    // With 0x100 a raw capture gets no sidecar.
    Writer *plain = wfm_writer_create(path("w.iq").c_str(), kRaw, kCf32, 0, 0, 0x100, 0.0, 0.0, 0.0, 0.0);
    for (Writer *w : {raw, sigmf, blue, plain}) ASSERT_EQ(wfm_writer_close(w), 0);
    std::vector<std::string> names;
    // The listing must hold exactly these six names, so any file left beside them by close fails
    // the test.
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Sorted, since directory order is unspecified.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"w.iq", "x.iq", "x.iq.sigmf-meta", "y.sigmf-data", "y.sigmf-meta",
                                                "z.blue"}));
}

TEST_F(WriterFiles, SigmfTextsReplaceTheDefaultsInTheMetadata) {
    Writer *w = wfm_writer_create(path("t.sigmf-data").c_str(), kSigmf, kCf32, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    ASSERT_NE(w, nullptr);
    // The quotes in this value come out escaped in the JSON below.
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:hw", "RTL-SDR v3 \"blog\""), 0);
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:license", "CC-BY-4.0"), 0);
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:author", "A. N. Engineer"), 0);
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:author", nullptr), 0);  // back to the default
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:description", "433 MHz remote"), 0);
    // A key outside the accepted set is refused with -1, as is a null key.
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, "core:recorder", "x"), -1);
    EXPECT_EQ(wfm_writer_set_sigmf_text(w, nullptr, "x"), -1);
    ASSERT_EQ(wfm_writer_close(w), 0);
    const Bytes meta = read_file(path("t.sigmf-meta"));
    // Keys come out in a fixed order, description, author, hw, license, whatever order they were
    // set in; the author reset above gives its default text.
    EXPECT_EQ(std::string(meta.begin(), meta.end()),
              R"({"global":{"core:datatype":"cf32_le","core:version":"1.0.0","core:description":"433 MHz remote",)"
              R"("core:author":"quennel sondrel","core:hw":"RTL-SDR v3 \"blog\"","core:license":"CC-BY-4.0"},)"
              R"("captures":[{"core:sample_start":0}],"annotations":[]})");

    Writer *plain = wfm_writer_create(path("p.iq").c_str(), kRaw, kCf32, 0, 0, 0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(wfm_writer_set_sigmf_text(plain, "core:hw", "x"), -1);  // no metadata to carry it
    EXPECT_EQ(wfm_writer_close(plain), 0);
}

// Each refused creation must leave the directory empty: a SigMF name not ending in .sigmf-data,
// sample types the file type does not take, file type 4, a null path and a missing directory.
TEST_F(WriterFiles, RefusedCreationsLeaveNoFile) {
    EXPECT_EQ(wfm_writer_create(path("a.sigmf").c_str(), kSigmf, kCf32, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(wfm_writer_create(path("b.iq").c_str(), kRaw, TOLVANE_STYPE_RF32, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(wfm_writer_create(path("b.blue").c_str(), kBlue, TOLVANE_STYPE_CU8, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(wfm_writer_create(path("c.iq").c_str(), 4, kCf32, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(wfm_writer_create(nullptr, kRaw, kCf32, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(wfm_writer_create(path("no/such/dir.iq").c_str(), kRaw, kCf32, 0, 0, 0, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    // Opening on a null stream is refused too.
    EXPECT_EQ(wfm_writer_open(nullptr, kRaw, kCf32, 0, 0, 0, 0, 0), nullptr);
}

TEST(WriterLevels, PeakClippingAndGain) {
    // Only counters are checked, so the samples go to /dev/null.
    FILE *sink = std::fopen("/dev/null", "wb");
    ASSERT_NE(sink, nullptr);
    const cf32 loud = {2.0f, -3.0f};
    const cf32 quiet[] = {{0.5f, 0.5f}, {0.25f, -0.25f}, {0.1f, 0.0f}};

    Writer *ci8 = wfm_writer_open(sink, kRaw, kCi8, 0, 0, 0, 0, 0);
    // Clip counting is switched on for this writer only.
    wfm_writer_track_clipping(ci8, 1);
    wfm_writer_write(ci8, &loud, 1);
    wfm_writer_write(ci8, quiet, 3);
    // The peak is the largest magnitude before clipping, |-3|.
    EXPECT_EQ(wfm_writer_peak(ci8), 3.0);
    EXPECT_EQ(wfm_writer_get_clipped(ci8), 1);
    // 20 × log10(3) = 9.5424 dBFS.
    EXPECT_NEAR(wfm_writer_get_peak_dbfs(ci8), 9.5424, 1e-4);
    // Both components of the loud sample clip, out of eight components written (one loud and three
    // quiet samples): 2/8.
    EXPECT_DOUBLE_EQ(wfm_writer_clip_fraction(ci8), 2.0 / 8.0);
    EXPECT_DOUBLE_EQ(wfm_writer_get_clip_fraction(ci8), 2.0 / 8.0);

    Writer *untracked = wfm_writer_open(sink, kRaw, kCi16, 0, 0, 0, 0, 0);
    wfm_writer_write(untracked, &loud, 1);
    // Without tracking the fraction stays 0, yet the clipped flag is still set.
    EXPECT_EQ(wfm_writer_clip_fraction(untracked), 0.0);
    EXPECT_EQ(wfm_writer_get_clipped(untracked), 1);

    Writer *cf32w = wfm_writer_open(sink, kRaw, kCf32, 0, 0, 0, 0, 0);
    wfm_writer_track_clipping(cf32w, 1);
    wfm_writer_write(cf32w, &loud, 1);
    // cf32 stores 2 and -3 as they are, so nothing clips.
    EXPECT_EQ(wfm_writer_get_clipped(cf32w), 0);
    EXPECT_EQ(wfm_writer_clip_fraction(cf32w), 0.0);

    Writer *silent = wfm_writer_open(sink, kRaw, kCi16, 0, 0, 0, 0, 0);
    // Gain 0 makes every component 0; the peak is taken after the gain.
    wfm_writer_set_gain(silent, 0.0);
    wfm_writer_write(silent, &loud, 1);
    EXPECT_EQ(wfm_writer_peak(silent), 0.0);
    // The dBFS of a zero peak is -HUGE_VAL, not a finite floor.
    EXPECT_EQ(wfm_writer_get_peak_dbfs(silent), -HUGE_VAL);

    for (Writer *w : {ci8, untracked, cf32w, silent}) EXPECT_EQ(wfm_writer_close(w), 0);
    // Null writers give zero peak, fraction and count, and their close succeeds.
    EXPECT_EQ(wfm_writer_peak(nullptr), 0.0);
    EXPECT_EQ(wfm_writer_clip_fraction(nullptr), 0.0);
    EXPECT_EQ(wfm_writer_close(nullptr), 0);
    EXPECT_EQ(wfm_writer_write(nullptr, &loud, 1), 0u);
    std::fclose(sink);
}

TEST_F(WriterFiles, AttenuationAndGainScaleTheCodes) {
    const std::string p = path("atten.iq");
    // The ninth argument, 6.0206 dB, scales by 0.5, since 20 × log10(2) ≈ 6.0206.
    Writer *w = wfm_writer_create(p.c_str(), kRaw, kCi16, 0, 0, 0, 0, 0, 6.0206, 0);
    const cf32 s = {1.0f, -1.0f};
    // 1.0 × 0.5 × 32767 = 16383.5 rounds to 16384.
    wfm_writer_write(w, &s, 1);
    // set_gain replaces the 0.5 factor: the second sample scales by 0.25 alone, 0.25 × 32767 =
    // 8191.75, code 8192.
    wfm_writer_set_gain(w, 0.25);
    wfm_writer_write(w, &s, 1);
    // The peak is taken after scaling: 0.5, from the first sample.
    EXPECT_NEAR(wfm_writer_peak(w), 0.5, 1e-5);
    ASSERT_EQ(wfm_writer_close(w), 0);
    expect_components(components(read_file(p), 0, 4, kCi16, false), {16384, -16384, 8192, -8192});
}

// The BLUE layout after close: header, samples, padding, extended header.
TEST_F(WriterFiles, BlueCloseWritesMarkerKeywordAreaAndExtendedHeader) {
    for (bool be : {false, true}) {
        const std::string p = path(be ? "be.blue" : "le.blue");
        // ci16 with sample rate 2.4e6, centre frequency 1.2e9 and start time 1700000000.
        Writer *w = wfm_writer_create(p.c_str(), kBlue, kCi16, be, 0, 0, 2.4e6, 1.2e9, 0.0, 1700000000.0);
        ASSERT_NE(w, nullptr);
        // The header is on disk before any sample, for a follower; data_size says 0 until close.
        Bytes early = read_file(p);
        ASSERT_EQ(early.size(), 512u);
        EXPECT_EQ(field<double>(early, 40, be), 0.0);
        // 300 samples × 4 bytes = 1200 data bytes.
        std::vector<cf32> samples(300, cf32{0.5f, -0.5f});
        ASSERT_EQ(wfm_writer_write(w, samples.data(), samples.size()), 300u);
        const char creator[] = "quennel";
        ASSERT_EQ(wfm_writer_add_keyword(w, "CREATOR", 'A', creator, 7), 0);
        const int32_t gains[] = {3, -4};
        // An 'L' keyword of two int32 values, which appears only in the extended header.
        ASSERT_EQ(wfm_writer_add_keyword(w, "GAINS", 'L', gains, 2), 0);
        ASSERT_EQ(wfm_writer_close(w), 0);

        const Bytes file = read_file(p);
        // 512 + 1200 = 1712.
        const size_t data_end = 512 + 300 * 4;
        // The extended header starts at the next 512-byte boundary, 2048.
        const size_t ext_at = (data_end + 511) / 512 * 512;
        // The first twelve bytes are the magic and byte-order labels, which differ between the two
        // orders.
        EXPECT_EQ(std::string(file.begin(), file.begin() + 12), be ? "BLUEIEEEIEEE" : "BLUEEEEIEEEI");
        // Data size 1200 bytes, data start 512, extended header at block 2048 / 512 = 4.
        EXPECT_EQ(field<double>(file, 40, be), 1200.0);
        EXPECT_EQ(field<double>(file, 32, be), 512.0);
        EXPECT_EQ(field<int32_t>(file, 24, be), static_cast<int32_t>(ext_at / 512));
        // Keyword area: its length at 160, its text from 164.
        const std::string area(file.begin() + 164, file.begin() + 164 + field<int32_t>(file, 160, be));
        // The centre frequency gives FREQ first, then the ASCII keyword, each NUL-terminated: 16 +
        // 16 = 32 bytes; GAINS is not here.
        EXPECT_EQ(area, std::string("FREQ=1200000000\0CREATOR=quennel\0", 32));
        // The 336 bytes between data end and the extended header are zeros.
        EXPECT_EQ(std::vector<unsigned char>(file.begin() + data_end, file.begin() + ext_at),
                  Bytes(ext_at - data_end, 0));
        const int32_t ext_size = field<int32_t>(file, 28, be);
        // The file ends exactly at the end of the extended header, whose size is at 28.
        ASSERT_EQ(file.size(), ext_at + ext_size);

        std::vector<std::string> tags;
        // Walks the records: each decode reports the bytes it used, and the walk must land exactly
        // on the file end.
        for (size_t at = ext_at; at < file.size();) {
            KeywordEntry e{};
            size_t used = 0;
            ASSERT_EQ(wfm_kw_decode(&file[at], file.size() - at, be, &e, &used), 0);
            tags.push_back(e.tag);
            // FREQ and RF_FREQ are doubles carrying the centre frequency; the only other record is
            // GAINS.
            if (tags.back() == "FREQ" || tags.back() == "RF_FREQ") {
                EXPECT_EQ(*static_cast<double *>(e.data), 1.2e9);
            } else {
                EXPECT_EQ(static_cast<int32_t *>(e.data)[1], -4);
            }
            // The decoder allocates e.data and the caller frees it.
            std::free(e.data);
            at += used;
        }
        // The ASCII keyword stays in the keyword area and is not repeated here.
        EXPECT_EQ(tags, (std::vector<std::string>{"FREQ", "RF_FREQ", "GAINS"}));
    }
}

// A detached create refused because one of its two files cannot be made truncates
// neither: what was there stays, and nothing new is left behind.
TEST_F(WriterFiles, RefusedDetachedCreateLeavesEveryFileAsItWas) {
    enum State { absent, kept, folder };
    // In each case one path is a directory, which cannot be opened as a file, and the other is
    // absent or holds four bytes.
    const struct {
        State header, payload;
    } cases[] = {{kept, folder}, {absent, folder}, {folder, kept}, {folder, absent}};
    const std::vector<unsigned char> keep = {'k', 'e', 'e', 'p'};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.header) + " " + std::to_string(c.payload));
        // The payload path is the header path with .det in place of its extension, as be.hdr and
        // be.det below also show.
        const std::pair<const char *, State> files[] = {{"d.blue", c.header}, {"d.det", c.payload}};
        for (const auto &[name, state] : files) {
            // Clears what the previous case left.
            std::filesystem::remove_all(path(name));
            if (state == folder) std::filesystem::create_directory(path(name));
            if (state == kept) write_text(name, "keep");
        }
        EXPECT_EQ(wfm_writer_create_detached(path("d.blue").c_str(), kCi16, 0, 0, 1e6, 0.0, 0.0, 0.0), nullptr);
        for (const auto &[name, state] : files) {
            // An absent file stays absent and a directory stays a directory.
            EXPECT_EQ(std::filesystem::exists(path(name)), state != absent) << name;
            if (state == kept) {
                // A kept file keeps its four bytes, so neither file was truncated before the
                // refusal.
                EXPECT_EQ(read_file(path(name)), keep) << name;
            }
        }
    }
}

TEST_F(WriterFiles, DetachedBlueKeepsHeaderAndKeywordsBesideThePayload) {
    const std::string note(3000, 'n');  // far beyond the keyword area: the extended header
    for (bool be : {false, true}) {
        const std::string header = path(be ? "be.hdr" : "le.hdr");
        const std::string payload = path(be ? "be.det" : "le.det");
        // The header goes to the given path, the samples to the .det file beside it.
        Writer *w = wfm_writer_create_detached(header.c_str(), kCi16, be, 0, 2.4e6, 1.2e9, 0.0, 0.0);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(read_file(header).size(), 512u);  // on disk at once, for a follower
        std::vector<cf32> samples(300, cf32{0.5f, -0.5f});
        ASSERT_EQ(wfm_writer_write(w, samples.data(), samples.size()), 300u);
        // The 3000-byte note.
        ASSERT_EQ(wfm_writer_add_keyword(w, "NOTE", 'A', note.data(), note.size()), 0);
        ASSERT_EQ(wfm_writer_close(w), 0);

        const Bytes hcb = read_file(header);
        // A detached header holds 1 at 12 and a data start of 0 at 32, while the data size at 40
        // is still 1200.
        EXPECT_EQ(field<int32_t>(hcb, 12, be), 1);
        EXPECT_EQ(field<double>(hcb, 32, be), 0.0);
        EXPECT_EQ(field<double>(hcb, 40, be), 1200.0);
        EXPECT_EQ(field<int32_t>(hcb, 24, be), 1);  // right after the header block
        // The header file holds the 512-byte block and the extended header, nothing else.
        EXPECT_EQ(hcb.size(), 512u + static_cast<size_t>(field<int32_t>(hcb, 28, be)));
        const Bytes data = read_file(payload);
        // The payload holds only the 1200 sample bytes.
        ASSERT_EQ(data.size(), 1200u);
        expect_components(components(data, 0, 2, kCi16, be), {16384, -16384});

        // Opened by the header path with 0, 0, the reader still finds the payload and its ci16
        // format.
        Reader *r = tolvane_create(header.c_str(), 0, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(tolvane_get_num_samples(r), 300u);
        EXPECT_EQ(tolvane_get_fc(r), 1.2e9);
        std::vector<cf32> back(400);
        EXPECT_EQ(tolvane_read(r, back.size(), back.data(), back.size()), 300u);
        // 0.5 × 32767 rounds to 16384, read back as 16384 / 32767.
        EXPECT_EQ(back[299].re, 16384.0f / 32767.0f);
        std::string found;
        for (size_t i = 0; i < tolvane_num_keywords(r); ++i) {
            const KeywordEntry *e = tolvane_keyword(r, i);
            // An ASCII keyword counts bytes, so count is 3000.
            if (std::string(e->tag) == "NOTE") found.assign(static_cast<const char *>(e->data), e->count);
        }
        EXPECT_EQ(found, note);
        tolvane_destroy(r);
    }
    // The header cannot be the payload itself.
    EXPECT_EQ(wfm_writer_create_detached(path("x.det").c_str(), kCf32, 0, 0, 1.0, 0.0, 0.0, 0.0), nullptr);
    // A null header path and sample type 5 are refused too.
    EXPECT_EQ(wfm_writer_create_detached(nullptr, kCf32, 0, 0, 1.0, 0.0, 0.0, 0.0), nullptr);
    EXPECT_EQ(wfm_writer_create_detached(path("y.hdr").c_str(), 5, 0, 0, 1.0, 0.0, 0.0, 0.0), nullptr);
}

TEST_F(WriterFiles, EmptyBlueCloseLeavesZeroDataSize) {
    const std::string p = path("empty.blue");
    // The fifth argument, 1000, declares the sample count before any data.
    Writer *w = wfm_writer_create(p.c_str(), kBlue, kCf32, 0, 1000, 0, 1e6, 0.0, 0.0, 0.0);
    // 1000 cf32 samples × 8 bytes = 8000 bytes, written at open.
    ASSERT_EQ(field<double>(read_file(p), 40, false), 8000.0);  // declared at open
    ASSERT_EQ(wfm_writer_close(w), 0);
    const Bytes file = read_file(p);
    // Close with no samples leaves only the header: data size patched to 0, no keyword area (a
    // centre frequency of 0 gives no FREQ entry) and no extended header.
    EXPECT_EQ(file.size(), 512u);
    EXPECT_EQ(field<double>(file, 40, false), 0.0);
    EXPECT_EQ(field<int32_t>(file, 160, false), 0);
    EXPECT_EQ(field<int32_t>(file, 24, false), 0);
}

TEST_F(WriterFiles, FullKeywordAreaMovesAsciiKeywordsToTheExtendedHeader) {
    const std::string p = path("kw.blue");
    Writer *w = wfm_writer_create(p.c_str(), kBlue, kCf32, 0, 0, 0, 0, 0, 0, 0);
    const std::string value(20, 'v');  // CREATOR=vvv...v plus NUL: 29 bytes, three fit in 92
    for (int i = 0; i < 4; ++i) ASSERT_EQ(wfm_writer_add_keyword(w, "CREATOR", 'A', value.data(), 20), 0);
    ASSERT_EQ(wfm_writer_close(w), 0);
    const Bytes file = read_file(p);
    // 87 = 3 × 29 bytes used of the area.
    EXPECT_EQ(field<int32_t>(file, 160, false), 87);
    // The extended header's block number times 512.
    const size_t ext_at = 512 * field<int32_t>(file, 24, false);
    KeywordEntry e{};
    size_t used = 0;
    ASSERT_EQ(wfm_kw_decode(&file[ext_at], file.size() - ext_at, 0, &e, &used), 0);
    EXPECT_STREQ(e.tag, "CREATOR");
    EXPECT_EQ(e.count, 20u);
    std::free(e.data);
    // The one record, the fourth keyword, fills the extended header to the end of the file.
    EXPECT_EQ(ext_at + used, file.size());
}

TEST(WriterKeywords, Refusals) {
    FILE *sink = std::fopen("/dev/null", "wb");
    // A raw writer has nowhere to keep keywords, so any keyword is refused.
    Writer *raw = wfm_writer_open(sink, kRaw, kCf32, 0, 0, 0, 0, 0);
    const double v = 1.0;
    EXPECT_EQ(wfm_writer_add_keyword(raw, "NAME", 'D', &v, 1), -1);
    EXPECT_EQ(wfm_writer_add_keyword(nullptr, "NAME", 'D', &v, 1), -1);
    EXPECT_EQ(wfm_writer_close(raw), 0);

    // BLUE needs a stream it can write its header to at open; a temporary file serves.
    FILE *blue_file = std::tmpfile();
    Writer *blue = wfm_writer_open(blue_file, kBlue, kCf32, 0, 0, 0, 0, 0);
    ASSERT_NE(blue, nullptr);
    // Type 'C' is refused, as are a zero count, null data and a null tag.
    EXPECT_EQ(wfm_writer_add_keyword(blue, "NAME", 'C', &v, 1), -1);
    EXPECT_EQ(wfm_writer_add_keyword(blue, "NAME", 'D', &v, 0), -1);
    EXPECT_EQ(wfm_writer_add_keyword(blue, "NAME", 'D', nullptr, 1), -1);
    EXPECT_EQ(wfm_writer_add_keyword(blue, nullptr, 'D', &v, 1), -1);
    // Counts whose byte size wraps or exceeds a record are refused before anything is read.
    EXPECT_EQ(wfm_writer_add_keyword(blue, "NAME", 'D', &v, UINT64_MAX / 4), -1);
    EXPECT_EQ(wfm_writer_add_keyword(blue, "CREATOR", 'A', "x", UINT64_MAX - 1), -1);
    EXPECT_EQ(wfm_writer_add_keyword(blue, "NAME", 'B', &v, uint64_t{1} << 31), -1);
    EXPECT_EQ(wfm_writer_close(blue), 0);
    std::fclose(blue_file);
    std::fclose(sink);
}

TEST(WriterBlueHeader, MustStartTheFile) {
    FILE *f = std::tmpfile();
    // One byte is already in the stream, so the header could not sit at its start.
    std::fputc('x', f);
    EXPECT_EQ(wfm_writer_open(f, kBlue, kCf32, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(std::ftell(f), 1);  // nothing written
    std::fclose(f);
}

// A short write stores the whole samples it could and then nothing more, so no later
// sample lands shifted behind a partial one; close reports the failure.
TEST(WriterFailures, ShortWriteLatches) {
    char memory[20];
    // A 20-byte stream: two 8-byte cf32 samples fit, a third does not.
    FILE *f = fmemopen(memory, sizeof memory, "wb");
    ASSERT_NE(f, nullptr);
    // Unbuffered, so the short write shows at the write call and not only at close.
    setvbuf(f, nullptr, _IONBF, 0);
    Writer *w = wfm_writer_open(f, kRaw, kCf32, 0, 0, 0, 0, 0);
    const cf32 s[3] = {{1, 2}, {3, 4}, {5, 6}};
    // Two samples counted; the third is not, though four of its bytes had room.
    EXPECT_EQ(wfm_writer_write(w, s, 3), 2u);
    // After the failure the writer takes not even one sample.
    EXPECT_EQ(wfm_writer_write(w, s, 1), 0u);
    // Close reports the earlier failure.
    EXPECT_EQ(wfm_writer_close(w), -1);
    std::fclose(f);
}

TEST(WriterFailures, UnpatchableBlueReportsOnlyAWrongDeclaredSize) {
    // A declared count that matches what is written, then one that does not.
    for (uint64_t declared : {2u, 0u}) {
        int fds[2];
        // A pipe cannot seek, so the header cannot be patched at close.
        ASSERT_EQ(pipe(fds), 0);
        FILE *out = fdopen(fds[1], "wb");
        Writer *w = wfm_writer_open(out, kBlue, kCi16, 0, declared, 0, 0, 0);
        ASSERT_NE(w, nullptr);
        const cf32 s[2] = {{0.1f, 0.2f}, {0.3f, 0.4f}};
        EXPECT_EQ(wfm_writer_write(w, s, 2), 2u);
        // Close fails only when the declared size written at open is wrong: 0 declared for 2
        // written.
        EXPECT_EQ(wfm_writer_close(w), declared == 2 ? 0 : -1);
        std::fclose(out);
        unsigned char got[1024];
        // The pipe carries the 512-byte header and 2 × 4 sample bytes and nothing after.
        EXPECT_EQ(read(fds[0], got, sizeof got), 512 + 8);
        close(fds[0]);
    }
}

}  // namespace

namespace {

// The vector kernel gives the scalar kernel's bytes, peak and clip count for every wire type.
TEST(WriterKernels, VectorMatchesScalar) {
    using tolvane::writer::Level;
    // Edge values: signed zeros, ±1 and their neighbours, subnormals, NaN, infinities and huge
    // values.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                                 std::nextafter(1.0f, 0.0f), 0.5f, -0.5f, 1e-40f, -1e-40f,
                                 std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    // Values within 1e-7 of each code k / S for k from -3 to 3.
    for (double scale : {127.0, 32767.0, 2147483647.0})  // just around every code boundary
        for (int k = -3; k <= 3; ++k)
            for (float d : {-1e-7f, 0.0f, 1e-7f}) values.push_back(static_cast<float>(k / scale) + d);
    for (double scale : {127.0, 32767.0, 2147483647.0})  // the floats nearest to every half code k + 0.5
        for (int k = -130; k <= 130; ++k) {
            float v = static_cast<float>((k + 0.5) / scale);
            // Three floats down, then seven pushes stepping up: the float nearest (k + 0.5) / S
            // and three on each side.
            for (int step = 0; step < 3; ++step) v = std::nextafter(v, -2.0f);
            for (int step = 0; step < 7; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
        }
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        x = x * 1664525u + 1013904223u;
        // Uniform in [-1, 1).
        values.push_back(static_cast<float>(x) / 2147483648.0f - 1.0f);  // [-1, 1)
        // The top 24 bits scaled to [-2.5, 2.5), so many clip.
        values.push_back((static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * 2.5f);
        float any;  // every bit pattern: NaNs with payloads, infinities, subnormals
        std::memcpy(&any, &x, sizeof any);
        values.push_back(any);
    }
    for (int stype = kCf32; stype <= kCi8; ++stype) {
        for (float gain : {1.0f, 0.7f, 3.0f}) {
            // Full length, one less and 3, so lengths with different remainders are compared.
            for (size_t n : {values.size(), values.size() - 1, size_t{3}}) {
                const size_t bytes = n * kElem[stype];
                Bytes fast(bytes), reference(bytes);
                // Gain, a flag set for the integer types only, then zero peak and clip count; both
                // kernels start from the same Level.
                Level a{gain, stype >= kCi32, 0.0f, 0}, b = a;
                tolvane::writer::convert_components(stype, values.data(), n, a, fast.data());
                tolvane::writer::convert_components_scalar(stype, values.data(), n, b, reference.data());
                EXPECT_EQ(fast, reference) << "stype " << stype << " gain " << gain << " n " << n;
                EXPECT_EQ(a.peak, b.peak);
                EXPECT_EQ(a.clipped, b.clipped);
            }
        }
    }
}

// Signed codes: max(v, -1) x S to the nearest code, halves away from zero; S above 1.
TEST(WriterKernels, SignedCodesRoundToTheNearestCode) {
    using tolvane::writer::integer_code;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float below_one = std::nextafter(1.0f, 0.0f), above_one = std::nextafter(1.0f, 2.0f);
    struct Case {
        float v;
        int ci8, ci16;
        int64_t ci32;
    };
    // For example 0.4 / 127 is 0.4 of a ci8 code, rounding to 0, but 0.4 / 127 × 32767 ≈ 103.2
    // gives 103 at ci16; below_one at ci32 is about 2147483519.00000006, code 2147483519.
    const Case cases[] = {
        {0.0f, 0, 0, 0},
        {-0.0f, 0, 0, 0},
        {0.5f, 64, 16384, 1073741824},  // exact ties: away from zero
        {-0.5f, -64, -16384, -1073741824},
        {0.25f, 32, 8192, 536870912},
        {static_cast<float>(0.4 / 127), 0, 103, 6763728},
        {static_cast<float>(-0.6 / 127), -1, -155, -10145592},
        {static_cast<float>(0.6 / 127), 1, 155, 10145592},
        {static_cast<float>(1.5 / 127), 1, 387, 25363980},  // the float is a hair below 1.5 codes
        {std::nextafter(static_cast<float>(1.5 / 127), 1.0f), 2, 387, 25363982},
        {std::nextafter(static_cast<float>(-2.5 / 127), -1.0f), -3, -645, -42273304},
        {1.0f, 127, 32767, 2147483647},
        {below_one, 127, 32767, 2147483519},
        {above_one, 127, 32767, 2147483647},
        {-1.0f, -127, -32767, -2147483647},
        {std::nextafter(-1.0f, -2.0f), -127, -32767, -2147483647},
        {inf, 127, 32767, 2147483647},
        {-inf, -127, -32767, -2147483647},
        {nan, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // integer_code takes the value and the full-scale code as a double.
        EXPECT_EQ(integer_code<int8_t>(c.v, 127.0), c.ci8) << c.v;
        EXPECT_EQ(integer_code<int16_t>(c.v, 32767.0), c.ci16) << c.v;
        EXPECT_EQ(integer_code<int32_t>(c.v, 2147483647.0), c.ci32) << c.v;
    }
    // Every code read back (code / S, rounded to float) writes the same code again.
    for (int code = -32767; code <= 32767; ++code) {
        // Decodes as through_wire does: the code times the reciprocal, narrowed to float.
        const auto back = [code](double scale) { return static_cast<float>(code * (1.0 / scale)); };
        if (code >= -127 && code <= 127) {
            ASSERT_EQ(integer_code<int8_t>(back(127.0), 127.0), code);
        }
        ASSERT_EQ(integer_code<int16_t>(back(32767.0), 32767.0), code);
    }
}

// Offset binary: v h + h rounded to the nearest code (halves up), clipped at both ends, and
// every code read back by (c - h) / h writes the same code again.
TEST(WriterKernels, OffsetBinaryCodesRoundAndClip) {
    using tolvane::writer::offset_code;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        unsigned cu8, cu16;
    };
    // For cu8 h is 127.5: 0 gives 127.5, rounding up to 128; 0.5 gives 191.25, code 191; 1 / 255
    // gives exactly 128; 0.25 / 127.5 gives 127.75, code 128, and at cu16 32831.75, code 32832;
    // NaN gives the midpoint.
    const Case cases[] = {
        {0.0f, 128, 32768},   {-0.0f, 128, 32768},       {1.0f, 255, 65535},       {-1.0f, 0, 0},
        {2.0f, 255, 65535},   {-1e30f, 0, 0},            {nan, 128, 32768},        {0.5f, 191, 49151},
        {-0.5f, 64, 16384},   {1.0f / 255, 128, 32896},  {-1.0f / 255, 127, 32639}, {0.25f / 127.5f, 128, 32832},
    };
    for (const Case &c : cases) {
        // offset_code takes the half scale h as a double.
        EXPECT_EQ(offset_code<uint8_t>(c.v, 127.5), c.cu8) << c.v;
        EXPECT_EQ(offset_code<uint16_t>(c.v, 32767.5), c.cu16) << c.v;
    }
    // All 65536 cu16 codes and the 256 cu8 codes.
    for (unsigned code = 0; code < 65536; ++code) {
        const auto back = [code](double half) {
            return static_cast<float>((static_cast<double>(code) - half) / half);
        };
        if (code < 256) {
            ASSERT_EQ(offset_code<uint8_t>(back(127.5), 127.5), code);
        }
        ASSERT_EQ(offset_code<uint16_t>(back(32767.5), 32767.5), code);
    }
}

}  // namespace
