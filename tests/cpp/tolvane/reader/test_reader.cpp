// The capture reader: detection by content, metadata, conversion of every wire type in
// both byte orders, and damaged or lying headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "blue_fixture.hpp"
#include "capture_files.hpp"
#include "reader_ptr.hpp"

using namespace fixture;

namespace {

// Opens a capture through tolvane_create and hands ownership to a ReaderPtr. stype and endian are
// hints used when the file does not say them itself. A refused open gives an empty ReaderPtr,
// which the tests check with ASSERT_TRUE or EXPECT_FALSE.
ReaderPtr open(const std::string &path, int32_t stype = 0, int32_t endian = 0) {
    return ReaderPtr(tolvane_create(path.c_str(), stype, endian));
}

// Reads in calls of at most chunk samples into a buffer of that size and appends what each call
// returns, until a call returns 0. For example, 5 samples with chunk 3 take calls returning 3, 2,
// then 0. The default of 3 makes small captures cross a call boundary more than once.
std::vector<cf32> read_all(Reader *r, size_t chunk = 3) {
    std::vector<cf32> all, buf(chunk);
    while (size_t got = tolvane_read(r, chunk, buf.data(), buf.size())) all.insert(all.end(), buf.begin(), buf.begin() + got);
    return all;
}

// NaN and infinity are written into header doubles to check that such numbers are refused quietly
// and never refuse the capture.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Components of three samples, in codes of each wire type, and their unit-scale values.
struct WireCase {
    // Sample type number, as passed to the reader as a hint and as put_component encodes it.
    int stype;
    // Interleaved components, re then im, so six codes make three samples.
    std::vector<double> codes;
    // Expected floats in the same interleaved order; expect_samples pairs entries 2i and 2i+1 with
    // sample i.
    std::vector<float> expected;
};

// Type 0 passes floats through, including -0.0. Type 1 narrows doubles, so 1e-300 becomes 0.
// Integer types divide by the largest positive code, so the most negative code falls just below
// -1: -32768 / 32767 = -1.0000305 and -128 / 127 = -1.007874.
const std::vector<WireCase> kWireCases = {
    {0, {0.25, -1.5, 3.0e-3, 1.0, -0.0, 7.0}, {0.25f, -1.5f, 3.0e-3f, 1.0f, -0.0f, 7.0f}},
    {1, {0.1, -2.0, 1e-300, 1.0, 0.5, -0.5}, {0.1f, -2.0f, 0.0f, 1.0f, 0.5f, -0.5f}},
    {2, {2147483647, -2147483648.0, 1, 0, -1, 1073741824}, {1.0f, -1.0f, 4.656613e-10f, 0.0f, -4.656613e-10f, 0.5f}},
    {3, {32767, -32768, 16383, 0, -1, 1}, {1.0f, -1.0000305f, 0.49998474f, 0.0f, -3.0518509e-05f, 3.0518509e-05f}},
    {4, {127, -128, 64, 0, -1, 1}, {1.0f, -1.007874f, 0.503937f, 0.0f, -0.007874016f, 0.007874016f}},
};

void expect_samples(const std::vector<cf32> &got, const std::vector<float> &expected) {
    // Asserting the size first keeps the loop from indexing expected past its end when the reader
    // returns too many or too few samples.
    ASSERT_EQ(got.size() * 2, expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].re, expected[2 * i]) << "sample " << i;
        EXPECT_FLOAT_EQ(got[i].im, expected[2 * i + 1]) << "sample " << i;
    }
}

// CaptureDir supplies the scratch directory and the write_file, write_text, path and dir_ helpers
// used by every test below.
class ReaderTest : public CaptureDir {};

TEST_F(ReaderTest, RawFilesOfEveryTypeAndByteOrderConvertToUnitScale) {
    for (const WireCase &c : kWireCases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(c.stype) + (big ? " be" : " le"));
            Bytes b;
            // put_component encodes one code in the given wire type and byte order.
            for (double v : c.codes) put_component(b, c.stype, v, big);
            // A raw file has no header, so the type and byte order come only from the hints given
            // here.
            auto r = open(write_file("x.iq", b), c.stype, big);
            ASSERT_TRUE(r);
            EXPECT_EQ(tolvane_get_file_type(r.get()), TOLVANE_FTYPE_RAW);
            EXPECT_EQ(tolvane_get_endian(r.get()), big ? TOLVANE_ENDIAN_BE : TOLVANE_ENDIAN_LE);
            // Six codes make three samples.
            EXPECT_EQ(tolvane_get_num_samples(r.get()), 3u);
            // A chunk of 2 makes the third sample arrive in a second call.
            expect_samples(read_all(r.get(), 2), c.expected);
        }
    }
}

// Long captures of every wire type and byte order, read in calls of irregular sizes across
// the reader's internal blocks: every sample is its code at unit scale, bit for bit (integer
// codes times the unit in double, rounded once to float).
TEST_F(ReaderTest, LongCapturesConvertEverySampleExactlyWhateverTheCallSizes) {
    // 150003 is not a multiple of the call sizes, so the last call asks for more than is left.
    constexpr size_t kSamples = 150003;
    // Scale per type: 1 for the float types, the reciprocal of the largest positive code for the
    // integer types.
    const double units[] = {1.0, 1.0, 1.0 / 2147483647, 1.0 / 32767, 1.0 / 127};
    // Float types get amplitude 3, which is beyond unit scale. Integer types get their largest
    // code, so rounded codes reach both ends of the range.
    const double spans[] = {3.0, 3.0, 2147483647.0, 32767.0, 127.0};
    // Sizes below, at and above 65536, used in turn until all samples are read, so reads start and
    // end at many offsets within the reader's blocks.
    const size_t calls[] = {1, 70001, 65536, 3, 65537, 99999};
    for (int stype = 0; stype < 5; ++stype) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(stype) + (big ? " be" : " le"));
            Bytes b;
            std::vector<float> expected;
            for (size_t i = 0; i < 2 * kSamples; ++i) {
                // Codes over the whole range of the type, both signs, from a simple recurrence.
                const double x = std::sin(0.37 * static_cast<double>(i) + stype);
                // std::round of a small negative product gives -0.0. Adding 0.0 turns it into
                // +0.0, which matches the integer 0 the reader converts, so the bitwise compare
                // below does not fail on the sign of zero.
                const double code = stype < 2 ? x * spans[stype] : std::round(x * spans[stype]) + 0.0;  // +0, as on the wire
                put_component(b, stype, code, big);
                // Float codes are only narrowed. Integer codes are multiplied by the unit in
                // double and rounded once to float, which is the exact result the memcmp demands.
                expected.push_back(stype == 0   ? static_cast<float>(code)
                                   : stype == 1 ? static_cast<float>(code)
                                                : static_cast<float>(code * units[stype]));
            }
            auto r = open(write_file("long.iq", b), stype, big);
            ASSERT_TRUE(r);
            std::vector<cf32> got(kSamples);
            size_t done = 0;
            for (size_t call = 0; done < kSamples; ++call) {
                const size_t n = calls[call % std::size(calls)];
                // The capacity is what remains, so the final call is bounded by space and data
                // rather than by n.
                const size_t read = tolvane_read(r.get(), n, got.data() + done, kSamples - done);
                // Each call must return all it asked for, or all that remains. For example, with 3
                // samples left, a call of 65537 returns 3.
                ASSERT_EQ(read, std::min(n, kSamples - done));
                done += read;
            }
            // Compares got as raw floats, re then im for each sample, against the interleaved
            // expected list, so NaN bits and signed zeros must match too.
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)), 0);
            // After the last sample, a read returns 0.
            EXPECT_EQ(tolvane_read(r.get(), 5, got.data(), 5), 0u);
        }
    }
}

// Reads of a million samples and more are shared between threads; they must give exactly
// what small reads give, stop at a partial last sample or at the declared payload, and leave
// the stream where the next read, small or large, continues.
TEST_F(ReaderTest, LargeReadsEqualSmallReads) {
    // 2^21 + 70001 = 2167153 samples: enough for reads of over a million, with an odd remainder.
    constexpr size_t kSamples = (size_t{1} << 21) + 70001;
    struct Case {
        int stype;
        bool big;
        bool blue;  // a BLUE capture with an extended header after its samples
    };
    // Every type as little-endian raw, one big-endian ci16 raw, and BLUE captures of ci16 and
    // cf32.
    const Case cases[] = {{0, false, false}, {1, false, false}, {2, false, false}, {3, false, false},
                          {4, false, false}, {3, true, false},  {3, false, true},  {0, false, true}};
    // Generator state carried across cases, so each file gets different bytes.
    uint32_t x = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.stype) + (c.big ? " be" : " le") + (c.blue ? " blue" : " raw"));
        const size_t stride = complex_stride(c.stype);
        // A BLUE file starts with a header control block declaring kSamples; a raw file starts
        // empty. payload is then the offset where the samples begin.
        Bytes b = c.blue ? hcb(c.stype, c.big, kSamples, 0.0, 1e9) : Bytes{};
        const size_t payload = b.size();
        // Room for every whole sample plus one byte more.
        b.resize(payload + kSamples * stride + 1);  // and a partial sample
        // Random bytes from the top byte of a linear congruential step. Float types may come out
        // NaN or infinite, which is why the check compares bits.
        for (size_t i = payload; i < b.size(); ++i) b[i] = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
        // Records placed after the partial byte. The declared sample count must keep the reader
        // from taking either as a sample.
        if (c.blue) append_extended_header(b, kw_record("NAME", 'A', "x", 1, c.big), c.big);
        const std::string p = write_file(c.blue ? "large.blue" : "large.iq", b);

        auto small = open(p, c.stype, c.big);
        // The reference comes from reads of 65537 samples, which are below the size that is split
        // across threads.
        const std::vector<cf32> expected = read_all(small.get(), 65537);
        ASSERT_EQ(expected.size(), kSamples);

        auto large = open(p, c.stype, c.big);
        // Ten spare slots, so running out of data, not space, is what ends the last read.
        std::vector<cf32> got(kSamples + 10);
        // Three samples first, so the large read that follows starts with data already in the
        // stream's buffer.
        size_t done = tolvane_read(large.get(), 3, got.data(), got.size());  // through the stream's buffer
        done += tolvane_read(large.get(), (size_t{1} << 20) + 7, got.data() + done, got.size() - done);
        done += tolvane_read(large.get(), 5, got.data() + done, got.size() - done);
        // The last call may take everything left; only the partial sample and the extended header
        // should stop it.
        done += tolvane_read(large.get(), got.size(), got.data() + done, got.size() - done);
        // The four calls together must deliver exactly the whole samples, whatever each one
        // returned.
        ASSERT_EQ(done, kSamples);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), kSamples * sizeof(cf32)), 0);
        EXPECT_EQ(tolvane_read(large.get(), got.size(), got.data(), got.size()), 0u);
        // Reset rewinds to sample 0, so one call of got.size() must then return every sample
        // again.
        tolvane_reset(large.get());
        ASSERT_EQ(tolvane_read(large.get(), got.size(), got.data(), got.size()), kSamples);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), kSamples * sizeof(cf32)), 0);
    }
}

TEST_F(ReaderTest, BlueCapturesOfEveryTypeAndByteOrderCarryTheirMetadata) {
    for (const WireCase &c : kWireCases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(c.stype) + (big ? " be" : " le"));
            // The expectations below read these numbers back as fs from xdelta, fc from FREQ, and
            // t0 from the timecode.
            Bytes b = hcb(c.stype, big, 3, 2.4e6, 1.2e9, 1.7e9);
            for (double v : c.codes) put_component(b, c.stype, v, big);
            // The name .tmp and the zero hints leave the header as the only source; content
            // detection finds BLUE and its own type and byte order.
            auto r = open(write_file("x.tmp", b), 0, 0);  // the hints do not matter
            ASSERT_TRUE(r);
            ReaderInfo info;
            tolvane_info(r.get(), &info);
            EXPECT_EQ(info.file_type, TOLVANE_FTYPE_BLUE);
            EXPECT_EQ(info.sample_type, c.stype);
            EXPECT_EQ(info.mode, TOLVANE_MODE_COMPLEX);
            EXPECT_EQ(info.endian, big ? TOLVANE_ENDIAN_BE : TOLVANE_ENDIAN_LE);
            // fs is compared with a tolerance because it is derived from xdelta, while fc and t0
            // must come through exactly.
            EXPECT_DOUBLE_EQ(info.fs, 2.4e6);
            EXPECT_EQ(info.fs_source, TOLVANE_FS_XDELTA);
            EXPECT_EQ(info.fc, 1.2e9);
            EXPECT_EQ(info.fc_source, TOLVANE_FC_FREQ);
            EXPECT_EQ(info.t0, 1.7e9);
            EXPECT_EQ(info.t0_source, TOLVANE_T0_TIMECODE);
            EXPECT_EQ(info.num_samples, 3u);
            // The file ends exactly after the three declared samples, so no byte is left over.
            EXPECT_EQ(info.trailing_bytes, 0u);
            expect_samples(read_all(r.get()), c.expected);
            // After a reset, reads of 100 samples (more than the capture holds) must give the same
            // values.
            tolvane_reset(r.get());
            expect_samples(read_all(r.get(), 100), c.expected);
        }
    }
}

TEST_F(ReaderTest, HeaderFieldsAreExposedInHostOrder) {
    for (bool big : {false, true}) {
        // A BLUE header of ci16 with no samples, built in either byte order.
        Bytes b = hcb(3, big, 0, 1000.0, 0.0, 0.0);
        // A negative 16-bit value checks that the signed field is swapped to host order and kept
        // signed.
        patch<int16_t>(b, blue::kInlet, -7, big);
        // Writes the eighth double of the outbytes array, checking that array fields are swapped
        // element by element.
        patch<double>(b, blue::kOutbytes + 7 * 8, 2.5, big);
        auto r = open(write_file("h.blue", b));
        ASSERT_TRUE(r);
        // Header fields are listed in a fixed order of 26 tags, checked one by one below.
        ASSERT_EQ(tolvane_num_header_fields(r.get()), 26u);
        const char *names[] = {"version", "head_rep", "data_rep", "detached", "protected", "pipe", "ext_start",
                               "ext_size", "data_start", "data_size", "type", "format", "flagmask", "timecode",
                               "inlet", "outlets", "outmask", "pipeloc", "pipesize", "in_byte", "out_byte",
                               "outbytes", "keylength", "xstart", "xdelta", "xunits"};
        for (size_t i = 0; i < 26; ++i) EXPECT_STREQ(tolvane_header_tag(r.get(), i), names[i]);
        // Index 26 is one past the last field and gives nullptr.
        EXPECT_EQ(tolvane_header_field(r.get(), 26), nullptr);
        const KeywordEntry *rep = tolvane_find_header_field(r.get(), "head_rep");
        ASSERT_NE(rep, nullptr);
        EXPECT_EQ(rep->type, 'A');
        // head_rep is kept as its four raw characters: "IEEE" in big-endian headers, "EEEI" in
        // little-endian ones.
        EXPECT_EQ(std::memcmp(rep->data, big ? "IEEE" : "EEEI", 4), 0);
        const KeywordEntry *inlet = tolvane_find_header_field(r.get(), "inlet");
        EXPECT_EQ(inlet->type, 'I');
        EXPECT_EQ(*static_cast<const int16_t *>(inlet->data), -7);
        const KeywordEntry *outbytes = tolvane_find_header_field(r.get(), "outbytes");
        EXPECT_EQ(outbytes->count, 8u);
        EXPECT_EQ(static_cast<const double *>(outbytes->data)[7], 2.5);
        // An xdelta of 1e-3 corresponds to the 1000 Hz rate given to hcb.
        EXPECT_EQ(*static_cast<const double *>(tolvane_find_header_field(r.get(), "xdelta")->data), 1e-3);
        EXPECT_EQ(*static_cast<const int32_t *>(tolvane_find_header_field(r.get(), "type")->data), 1000);
        // Lookup matches header field tags only; a keyword tag such as FREQ is not a header field.
        EXPECT_EQ(tolvane_find_header_field(r.get(), "FREQ"), nullptr);
    }
}

TEST_F(ReaderTest, DetectionGoesByContentThenByName) {
    struct Case {
        const char *name;
        std::string content;
        int32_t ftype;
        uint64_t samples;
    };
    const Bytes blue = [] {
        Bytes b = hcb(0, false, 1);
        put<float>(b, 1.0f, false);
        put<float>(b, 2.0f, false);
        return b;
    }();
    // Content decides first: CSV text named .dat is CSV, and BLUE bytes named .csv are BLUE. Empty
    // files fall back to the name. An "I,Q" first row is a bad row, so it ends the CSV at 0
    // samples, while the same 8 bytes named .dat form one raw cf32 sample. Three columns or NUL
    // bytes are not CSV, so those files are read as raw: 6 bytes give 0 samples and 8 bytes give
    // 1.
    const Case cases[] = {
        {"capture.dat", "\r\n0.5,-0.5\n1, 2\n", TOLVANE_FTYPE_CSV, 2},
        {"capture.csv", std::string(blue.begin(), blue.end()), TOLVANE_FTYPE_BLUE, 1},
        {"x.csv", "", TOLVANE_FTYPE_CSV, 0},
        {"x.bin", "", TOLVANE_FTYPE_RAW, 0},
        {"header.csv", "I,Q\n1,2\n", TOLVANE_FTYPE_CSV, 0},
        {"header.dat", "I,Q\n1,2\n", TOLVANE_FTYPE_RAW, 1},
        {"spaced.txt", "  1e-3 \t,\t-2 \n", TOLVANE_FTYPE_CSV, 1},
        {"three.txt", "1,2,3\n", TOLVANE_FTYPE_RAW, 0},
        {"nul.txt", std::string("1,2\n\0\0\0\0", 8), TOLVANE_FTYPE_RAW, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No hints, so the type comes only from the name and the content.
        auto r = open(write_text(c.name, c.content));
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_file_type(r.get()), c.ftype);
        EXPECT_EQ(tolvane_get_num_samples(r.get()), c.samples);
    }
}

TEST_F(ReaderTest, RawPartialSampleIsTrailingNeverRead) {
    Bytes b;
    put<float>(b, 1.0f, false);
    put<float>(b, 2.0f, false);
    b.push_back(9);
    b.push_back(9);
    auto r = open(write_file("x.bin", b));
    // 10 bytes hold one 8-byte cf32 sample, leaving 2 trailing bytes.
    EXPECT_EQ(tolvane_get_num_samples(r.get()), 1u);
    EXPECT_EQ(tolvane_get_trailing_bytes(r.get()), 2u);
    cf32 out[4];
    // A request for 4 returns the single whole sample; the two trailing bytes never become a
    // sample.
    EXPECT_EQ(tolvane_read(r.get(), 4, out, 4), 1u);
    EXPECT_EQ(tolvane_read(r.get(), 4, out, 4), 0u);
    // A capacity of 0 returns 0 even though 4 were requested.
    EXPECT_EQ(tolvane_read(r.get(), 4, out, 0), 0u);
}

TEST_F(ReaderTest, CsvRowsScaleByHintAndStopAtTheFirstBadRow) {
    // Hint 3 (ci16) scales each value by 1/32767. The blank row is skipped, "bad,row" ends the
    // data, and "5,5" after it is never reached, which gives 3 samples.
    auto r = open(write_text("x.csv", "32767, -32767\n16384 ,0\n\n  1 , 1\nbad,row\n5,5\n"), 3);
    ASSERT_TRUE(r);
    cf32 out[8];
    // Only 1 of 8 slots is requested, so exactly one row is consumed.
    ASSERT_EQ(tolvane_read(r.get(), 1, out, 8), 1u);
    EXPECT_EQ(out[0].re, 1.0f);
    EXPECT_EQ(out[0].im, -1.0f);
    // Counting does not move the read position.
    EXPECT_EQ(tolvane_get_num_samples(r.get()), 3u);
    // The two rows left before the bad row.
    ASSERT_EQ(tolvane_read(r.get(), 8, out, 8), 2u);
    EXPECT_EQ(out[0].re, static_cast<float>(16384 * (1.0 / 32767)));
    EXPECT_EQ(out[1].im, static_cast<float>(1.0 / 32767));
    // Once the bad row is reached, each later read keeps returning 0.
    EXPECT_EQ(tolvane_read(r.get(), 8, out, 8), 0u);
    EXPECT_EQ(tolvane_read(r.get(), 8, out, 8), 0u);
    tolvane_reset(r.get());
    // Reset goes back to the first row, so all 3 samples come again.
    EXPECT_EQ(tolvane_read(r.get(), 8, out, 8), 3u);
}

TEST_F(ReaderTest, BlueDeclaredSizeBoundsReading) {
    Bytes b = hcb(3, false, 0);
    // Ten int16 values make 20 bytes, five ci16 samples, written after a header that declares
    // none.
    for (int i = 0; i < 10; ++i) put<int16_t>(b, static_cast<int16_t>(i), false);
    patch<double>(b, blue::kDataSize, 9.0, false);  // two whole samples and a byte
    auto r = open(write_file("x.blue", b));
    // The declared 9 bytes, not the 20 in the file, bound the capture: 9 / 4 gives 2 samples, and
    // 1 byte is left.
    EXPECT_EQ(tolvane_get_num_samples(r.get()), 2u);
    EXPECT_EQ(tolvane_get_trailing_bytes(r.get()), 1u);
    EXPECT_EQ(read_all(r.get()).size(), 2u);
}

TEST_F(ReaderTest, ScalarBlueHasZeroImaginaryParts) {
    Bytes b = hcb(3, true, 0);
    // Changing the mode letter of the format to S makes each int16 a whole real sample.
    b[blue::kFormat] = 'S';
    for (int16_t v : {32767, -16384, 0}) put<int16_t>(b, v, true);
    // 6 bytes declared: three 2-byte scalar samples.
    patch<double>(b, blue::kDataSize, 6.0, true);
    auto r = open(write_file("s.blue", b));
    ASSERT_TRUE(r);
    EXPECT_EQ(tolvane_get_mode(r.get()), TOLVANE_MODE_SCALAR);
    EXPECT_EQ(tolvane_get_num_samples(r.get()), 3u);
    const auto got = read_all(r.get());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].re, 1.0f);
    // -16384 / 32767 = -0.50001526.
    EXPECT_EQ(got[1].re, static_cast<float>(-16384 * (1.0 / 32767)));
    for (const cf32 &s : got) EXPECT_EQ(s.im, 0.0f);
}

// A header whose data_size is missing, damaged or 0 still gives the samples the file
// holds, stopping before an extended header; a data_start that is no file offset leaves
// the payload where the header control block ends.
TEST_F(ReaderTest, UntrustedHeaderNumbers) {
    struct Case {
        const char *what;
        double data_size, data_start, timecode, xdelta;
        // samples is the count the reader reports; reads is what read_all actually returns.
        uint64_t samples, reads;
        // The source codes expected for t0 and fs; 0 means neither was accepted.
        int32_t t0_source, fs_source;
    };
    // The 512 bytes of samples hold 128 ci16 samples. Every bad data_size falls back to those 128,
    // stopping where the extended header starts. A size of 8 gives 2 samples. A bad data_start
    // leaves the payload right after the 512-byte block, but one past the end of the file holds
    // none.
    const Case cases[] = {
        {"zero size", 0.0, 512, 0, 0, 128, 128, 0, 0},
        {"NaN size", kNan, 512, 0, 0, 128, 128, 0, 0},
        {"negative size", -8.0, 512, 0, 0, 128, 128, 0, 0},
        {"infinite size", kInf, 512, 0, 0, 128, 128, 0, 0},
        {"huge size", 1e300, 512, 0, 0, 128, 128, 0, 0},
        {"size running into the extended header", 1e6, 512, 0, 0, 128, 128, 0, 0},
        {"timecode of 1970", 8.0, 512, 631152000.0, 0, 2, 2, 1, 0},
        {"NaN timecode", 8.0, 512, kNan, kNan, 2, 2, 0, 0},
        {"infinite timecode", 8.0, 512, -kInf, 1e-320, 2, 2, 0, 0},
        {"NaN data_start", 8.0, kNan, 0, 0, 2, 2, 0, 0},
        {"negative data_start", 8.0, -512.0, 0, 0, 2, 2, 0, 0},
        {"infinite data_start", 8.0, kInf, 0, 0, 2, 2, 0, 0},
        {"huge data_start", 8.0, 1e30, 0, 0, 2, 2, 0, 0},
        {"data_start past the end", 8.0, 4096.0, 0, 0, 0, 0, 0, 0},  // declares 2, holds none
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = hcb(3, false, 0);
        patch<double>(b, blue::kDataSize, c.data_size, false);
        patch<double>(b, blue::kDataStart, c.data_start, false);
        patch<double>(b, blue::kTimecode, c.timecode, false);
        patch<double>(b, blue::kXdelta, c.xdelta, false);
        // 256 int16 values make 512 bytes, 128 ci16 samples, ending exactly where the extended
        // header begins.
        for (int i = 0; i < 256; ++i) put<int16_t>(b, 100, false);  // up to the extended header
        append_extended_header(b, kw_record("NOTE", 'A', "ext bytes", 9, false), false);
        auto r = open(write_file("u.blue", b));
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_num_samples(r.get()), c.samples);
        EXPECT_EQ(tolvane_get_t0_source(r.get()), c.t0_source);
        // t0 is 0.0 in every case. The timecode case still reports source 1, so that timecode maps
        // to time zero rather than being refused.
        EXPECT_EQ(tolvane_get_t0(r.get()), 0.0);
        EXPECT_EQ(tolvane_get_fs_source(r.get()), c.fs_source);
        // No case gives a rate: an xdelta of 0, NaN or the subnormal 1e-320 all leave fs at 0 with
        // no source.
        EXPECT_EQ(tolvane_get_fs(r.get()), 0.0);
        const auto got = read_all(r.get());
        EXPECT_EQ(got.size(), c.reads);
        // Each sample must be the written value of 100, so no byte of the extended header is read
        // as a sample.
        for (const cf32 &s : got) EXPECT_EQ(s.re, static_cast<float>(100 * (1.0 / 32767)));
    }
}

TEST_F(ReaderTest, DamagedHeadersAreRefused) {
    Bytes good = hcb(0, false, 0);
    // 511 bytes, one short of the 512-byte header control block.
    Bytes short_header(good.begin(), good.begin() + 511);
    // Each copy breaks one letter of the format: the mode letter or the element letter.
    Bytes bad_mode = good, bad_element = good;
    bad_mode[blue::kFormat] = 'X';
    bad_element[blue::kFormat + 1] = 'X';
    EXPECT_FALSE(open(write_file("a.blue", short_header)));
    EXPECT_FALSE(open(write_file("b.blue", bad_mode)));
    EXPECT_FALSE(open(write_file("c.blue", bad_element)));
    EXPECT_FALSE(open(path("missing.blue")));
    // A directory is not a readable capture.
    EXPECT_FALSE(open(dir_));
    EXPECT_FALSE(tolvane_create(nullptr, 0, 0));
    // A raw file opened with sample type hint 14 is refused.
    EXPECT_FALSE(open(write_file("d.bin", {1, 2, 3}), 14));
    // The unmodified header opens, so each refusal above comes from its single change.
    EXPECT_TRUE(open(write_file("e.blue", good)));
}

TEST_F(ReaderTest, KeywordAreaEntries) {
    struct Case {
        const char *what;
        std::string area;
        int32_t keylength;
        std::vector<std::pair<std::string, std::string>> keywords;
    };
    // 92 characters: area strings built from this fill the keyword area up to its last byte.
    const std::string full(92, 'Z');
    // An empty value becomes one NUL byte. Entries with no tag, with no '=', or that are empty are
    // skipped. The first '=' splits, so "A=b=c" has value "b=c". A negative length gives no
    // entries. A length of 200 is cut back to the area. A '=' in the final byte still gives an
    // empty value.
    const Case cases[] = {
        {"text and empty value", std::string("FREQ=1e9\0NAME=\0", 15), 15, {{"FREQ", "1e9"}, {"NAME", std::string(1, '\0')}}},
        {"entries without = or tag", std::string("=x\0JUNK\0\0A=b=c\0", 15), 15, {{"A", "b=c"}}},
        {"negative length", std::string("FREQ=1\0", 7), -5, {}},
        {"length capped at the area", "K=" + full.substr(2), 200, {{"K", full.substr(2)}}},
        {"empty value at the end of a full area", full.substr(0, 91) + "=", 92, {{full.substr(0, 91), std::string(1, '\0')}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = hcb(0, true, 0);
        // With the later cases filling the area to its end, any byte the reader took beyond it
        // would show up as a Y in a value.
        std::fill(b.begin() + blue::kXstart, b.begin() + blue::kXstart + 8, 'Y');  // must never leak in
        set_keyword_area(b, c.area, c.keylength, true);
        auto r = open(write_file("k.blue", b));
        ASSERT_TRUE(r);
        ASSERT_EQ(tolvane_num_keywords(r.get()), c.keywords.size());
        for (size_t i = 0; i < c.keywords.size(); ++i) {
            const KeywordEntry *e = tolvane_keyword(r.get(), i);
            EXPECT_EQ(e->tag, c.keywords[i].first);
            EXPECT_EQ(e->type, 'A');
            // The value is compared over count bytes, so an empty value must be exactly one NUL
            // byte.
            EXPECT_EQ(std::string(static_cast<const char *>(e->data), e->count), c.keywords[i].second);
        }
    }
}

TEST_F(ReaderTest, CentreFrequencyFromKeywords) {
    struct Case {
        const char *what;
        std::string area;
        bool typed_freq;
        double fc;
        int32_t source;
    };
    // A typed FREQ record in the extended header overrides FREQ text. Text that does not parse is
    // skipped, so F_C then gives 7, with trailing space, CR or LF accepted. Junk right after the
    // number rejects it, leaving no fc. Of repeated tags, the last one counts.
    const Case cases[] = {
        {"typed keyword beats text", std::string("FREQ=1e9\0", 9), true, 2e9, TOLVANE_FC_FREQ},
        {"text only", std::string("FREQ=1e9\0", 9), false, 1e9, TOLVANE_FC_FREQ},
        {"later tag", std::string("RF_FREQ=5\0", 10), false, 5.0, TOLVANE_FC_RF_FREQ},
        {"text that is no number", std::string("FREQ=abc\0F_C=7 \0", 16), false, 7.0, TOLVANE_FC_F_C},
        {"number with junk", std::string("FREQ=1e9x\0", 10), false, 0.0, TOLVANE_FC_NONE},
        {"last text wins", std::string("CENTER_FREQ=1\0CENTER_FREQ=2\r\n\0", 30), false, 2.0, TOLVANE_FC_CENTER_FREQ},
    };
    for (bool big : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            Bytes b = hcb(0, big, 0);
            // keylength is the exact area size, so the area text ends where each case's string
            // ends.
            set_keyword_area(b, c.area, static_cast<int32_t>(c.area.size()), big);
            if (c.typed_freq) {
                const double v = 2e9;
                // A typed double record, the only way the extended header can give a FREQ that
                // competes with the text.
                append_extended_header(b, kw_record("FREQ", 'D', &v, 1, big), big);
            }
            auto r = open(write_file("f.blue", b));
            ASSERT_TRUE(r);
            // Compared exactly: parsing must give the same double the literal gives.
            EXPECT_EQ(tolvane_get_fc(r.get()), c.fc);
            EXPECT_EQ(tolvane_get_fc_source(r.get()), c.source);
        }
    }
}

TEST_F(ReaderTest, ExtendedHeaderRecordsAndLyingLengths) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "be" : "le");
        const int16_t pair[] = {1, 2};
        const int32_t one = 7;
        // A two-element 'I' record; the checks below read back its second int16.
        Bytes records = kw_record("PAIR", 'I', pair, 2, big);
        Bytes skipped = kw_record("ODD", 'L', &one, 1, big);
        skipped[7] = 'C';  // unsupported type: stepped over
        records.insert(records.end(), skipped.begin(), skipped.end());
        // A record after the skipped one. If LAST is found, stepping over the unsupported record
        // kept the walk in step.
        Bytes last = kw_record("LAST", 'L', &one, 1, big);
        records.insert(records.end(), last.begin(), last.end());
        Bytes liar = kw_record("LIAR", 'L', &one, 1, big);
        store_field<int32_t>(liar.data(), 4096, big);  // runs past the extended header
        records.insert(records.end(), liar.begin(), liar.end());

        // One ci32 sample, followed by the extended header holding the four records.
        Bytes b = hcb(2, big, 1);
        put<int32_t>(b, 5, big);
        put<int32_t>(b, 6, big);
        append_extended_header(b, records, big);
        auto r = open(write_file("e.blue", b));
        ASSERT_TRUE(r);
        // Only PAIR and LAST survive. ODD is skipped for its type, and LIAR is dropped because its
        // length runs past the extended header.
        ASSERT_EQ(tolvane_num_keywords(r.get()), 2u);
        const KeywordEntry *p = tolvane_find_keyword(r.get(), "PAIR");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->count, 2u);
        EXPECT_EQ(static_cast<const int16_t *>(p->data)[1], 2);
        // Keywords keep file order, so LAST is at index 1 and index 2 is past the end.
        EXPECT_STREQ(tolvane_keyword_tag(r.get(), 1), "LAST");
        EXPECT_EQ(tolvane_keyword_tag(r.get(), 2), nullptr);
        // Bad records do not affect the sample data.
        EXPECT_EQ(read_all(r.get()).size(), 1u);
    }
}

TEST_F(ReaderTest, ExtendedHeaderPlacementIsCheckedAgainstTheFile) {
    struct Case {
        const char *what;
        int32_t ext_start, ext_size;
        size_t keywords;
    };
    // With ext_start 2 and a size beyond the file, the one FREQ record is still found, so the
    // records are read within what the file holds. A start past the file, a negative start or
    // size, a start of 0, or a size of 7 yield no keywords. Since the type byte sits at offset 7,
    // a size of 7 cannot hold even one record header.
    const Case cases[] = {
        {"size beyond the file", 2, 1 << 30, 1},
        {"start beyond 4 GiB", 0x7fffffff, 24, 0},
        {"negative start", -1, 24, 0},
        {"size of 7", 2, 7, 0},
        {"negative size", 2, -24, 0},
        {"zero start", 0, 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double v = 3.0;
        Bytes b = hcb(0, false, 1);
        put<float>(b, 1.0f, false);
        put<float>(b, 1.0f, false);
        append_extended_header(b, kw_record("FREQ", 'D', &v, 1, false), false);
        // The placement is patched after append_extended_header, replacing the start and size it
        // wrote.
        patch<int32_t>(b, blue::kExtStart, c.ext_start, false);
        patch<int32_t>(b, blue::kExtSize, c.ext_size, false);
        auto r = open(write_file("p.blue", b));
        // Bad placement only drops keywords; the capture itself still opens.
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_num_keywords(r.get()), c.keywords);
    }
}

TEST_F(ReaderTest, DetachedCapturesByPayloadOrByHeader) {
    Bytes det;
    // Four big-endian int16 values make two ci16 samples, stored with no header in the data file.
    for (int16_t v : {32767, 0, 0, -32767}) put<int16_t>(det, v, true);
    write_file("cap.det", det);
    // A nonzero return from write_blue_header would mean the header file was not written.
    ASSERT_EQ(write_blue_header(path("cap.prm").c_str(), 3, 1, 2, 1, 1e3, 5e6, 0.0, 0.0), 0);
    const std::vector<float> expected = {1, 0, 0, -1};
    // Opening either the data file or its header file must give the same capture, with the
    // header's fc and count.
    for (const char *name : {"cap.det", "cap.prm"}) {
        SCOPED_TRACE(name);
        auto r = open(path(name));
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_file_type(r.get()), TOLVANE_FTYPE_BLUE);
        EXPECT_EQ(tolvane_get_fc(r.get()), 5e6);
        EXPECT_EQ(tolvane_get_num_samples(r.get()), 2u);
        expect_samples(read_all(r.get()), expected);
    }
    // .hdr is preferred over .prm
    ASSERT_EQ(write_blue_header(path("cap.hdr").c_str(), 3, 1, 1, 1, 1e3, 0.0, 0.0, 0.0), 0);
    // Once cap.hdr exists, its declared count of 1 limits cap.det, even though the data holds 2
    // samples.
    EXPECT_EQ(tolvane_get_num_samples(open(path("cap.det")).get()), 1u);
    // A detached capture never consults data_start: a NaN there refuses nothing.
    write_file("nan.det", det);
    // The header for nan.det, built with NaN in data_start; both files must still open and read
    // their two samples.
    Bytes nan_header = hcb(3, true, 2, 1e3, 0.0, 0.0, 1);
    patch<double>(nan_header, blue::kDataStart, kNan, true);
    write_file("nan.hdr", nan_header);
    for (const char *name : {"nan.det", "nan.hdr"}) {
        SCOPED_TRACE(name);
        auto r = open(path(name));
        ASSERT_TRUE(r);
        expect_samples(read_all(r.get()), expected);
    }
    // A data file with no header beside it is refused.
    EXPECT_FALSE(open(write_file("lonely.det", det)));
    // A 100-byte header is too short, so the data file that pairs with it is refused.
    write_file("short.hdr", Bytes(100, 0));
    EXPECT_FALSE(open(write_file("short.det", det)));
}

// A capture whose writer died before writing all it declared counts what is present, and
// tells the declared count apart; attached and detached alike.
TEST_F(ReaderTest, CutBlueCapturesCountWhatIsPresent) {
    struct Case {
        const char *name;
        bool detached;
        uint64_t declared;  // in the header; 0 declares none
        size_t present;     // whole ci16 samples in the file, then one byte of the next
        uint64_t num_samples, declared_samples;
    };
    // Cut files count only their whole samples but still report the declared count. Data longer
    // than declared stops at the declared count. A declared count of 0 takes what is present and
    // reports that as declared too. A detached capture cut to nothing opens with 0 samples.
    const Case cases[] = {
        {"cut attached", false, 1000, 400, 400, 1000},  {"cut detached", true, 1000, 300, 300, 1000},
        {"whole attached", false, 400, 400, 400, 400},  {"longer than declared", false, 300, 400, 300, 300},
        {"nothing declared", false, 0, 250, 250, 250},  {"cut to nothing", true, 1000, 0, 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes samples;
        for (size_t i = 0; i < 2 * c.present; ++i) put<int16_t>(samples, static_cast<int16_t>(i), false);
        // One byte of a further sample, which is never counted.
        samples.push_back(7);
        std::string opened;
        if (c.detached) {
            write_file("cut.det", samples);
            // The header is written beside cut.det, and the capture is opened by the header's
            // name.
            opened = write_file("cut.hdr", hcb(3, false, c.declared, 0.0, 0.0, 0.0, 1, 0.0));
        } else {
            Bytes b = hcb(3, false, c.declared);
            b.insert(b.end(), samples.begin(), samples.end());
            opened = write_file("cut.blue", b);
        }
        auto r = open(opened);
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_num_samples(r.get()), c.num_samples);
        EXPECT_EQ(tolvane_get_declared_samples(r.get()), c.declared_samples);
        EXPECT_EQ(read_all(r.get(), 64).size(), c.num_samples);
        // A cut capture sets no error; it reads what it has and stops.
        EXPECT_EQ(tolvane_get_error(r.get()), 0);
    }
}

// Interleaved channels: each chosen channel reads its own samples, whole frames only, and the
// choices that cannot be read are refused saying why.
TEST_F(ReaderTest, SigmfChannelsAreReadOneAtATime) {
    write_text("ch.sigmf-meta", R"({"global":{"core:datatype":"ci8","core:num_channels":3}})");
    Bytes frames;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) frames.insert(frames.end(), {static_cast<unsigned char>(10 * c + k), 127});
    // One byte of a fifth frame, counted as trailing in every channel.
    frames.push_back(1);  // a partial frame
    const std::string data = write_file("ch.sigmf-data", frames);
    for (int64_t channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        const TolvaneOpenOptions options{0, 0, channel, nullptr};
        // No rate or other overrides are given, and no message buffer, since these opens succeed.
        ReaderPtr r(tolvane_open_with(data.c_str(), &options, nullptr, nullptr, 0));
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_num_channels(r.get()), 3u);
        EXPECT_EQ(tolvane_get_channel(r.get()), static_cast<uint32_t>(channel));
        EXPECT_EQ(tolvane_get_num_samples(r.get()), 4u);
        EXPECT_EQ(tolvane_get_trailing_bytes(r.get()), 1u);
        const auto got = read_all(r.get());
        ASSERT_EQ(got.size(), 4u);
        for (int k = 0; k < 4; ++k) {
            // re is (10*channel + k) / 127, and im is 127 / 127 = 1.
            EXPECT_EQ(got[k].re, static_cast<float>((10 * channel + k) * (1.0 / 127)));
            EXPECT_EQ(got[k].im, 1.0f);
        }
    }
    struct Refusal {
        const char *meta;
        int64_t channel;
        const char *why;
    };
    // Three channels need a choice of channel, and out-of-range choices are named with the valid
    // range. With no num_channels, one channel is assumed. 0 or a fraction is refused as a channel
    // count.
    const Refusal refusals[] = {
        {R"({"global":{"core:datatype":"ci8","core:num_channels":3}})", -1,
         "this SigMF recording interleaves 3 channels: choose one with channel=K (0 to 2)"},
        {R"({"global":{"core:datatype":"ci8","core:num_channels":3}})", 3,
         "channel 3 is beyond the 3 channels of this capture (0 to 2)"},
        {R"({"global":{"core:datatype":"ci8"}})", 1, "channel 1 is beyond the 1 channel of this capture (0 to 0)"},
        {R"({"global":{"core:datatype":"ci8","core:num_channels":0}})", -1,
         "core:num_channels must be a whole number from 1 to 65536"},
        {R"({"global":{"core:datatype":"ci8","core:num_channels":2.5}})", 0,
         "core:num_channels must be a whole number from 1 to 65536"},
    };
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.meta);
        write_text("ch.sigmf-meta", c.meta);
        const TolvaneOpenOptions options{0, 0, c.channel, nullptr};
        // Pre-filled so the check sees that the message overwrote it.
        char why[128] = "stale";
        EXPECT_FALSE(ReaderPtr(tolvane_open_with(data.c_str(), &options, nullptr, why, sizeof why)));
        EXPECT_STREQ(why, c.why);
        char cut[8];
        // An 8-byte buffer gets the first 7 characters of the message and its terminator.
        EXPECT_FALSE(ReaderPtr(tolvane_open_with(data.c_str(), &options, nullptr, cut, sizeof cut)));
        EXPECT_EQ(std::string(cut), std::string(c.why).substr(0, 7));
    }
}

// The start time: the first captures segment's datetime (moved back to sample 0 at the
// sample rate), else the one "global" gives; a text that is no time declares none.
TEST_F(ReaderTest, SigmfStartTimeFromCoreDatetime) {
    const double kNanosecondTime = 0x1.954fc4007e6b8p+30;  // the first double not before ...20.123456789
    struct Case {
        const char *meta;
        double t0;
        int32_t source;
    };
    // The first segment's datetime wins over a later one. sample_start 2 at 4 samples per second
    // moves the time back by 0.5 s. Without a rate, that shift is unknown, so there is no t0. The
    // global datetime serves when no capture has one, but a capture datetime that does not parse
    // declares none even so. A number instead of a string, or no datetime at all, also declares
    // none.
    const Case cases[] = {
        {R"({"global":{"core:datatype":"ci8"},"captures":[{"core:sample_start":0,
            "core:datetime":"2023-11-14T22:13:20.123456789Z"},{"core:sample_start":2,
            "core:datetime":"2030-01-01T00:00:00Z"}]})",
         kNanosecondTime, TOLVANE_T0_SIGMF},
        {R"({"global":{"core:datatype":"ci8","core:sample_rate":4},"captures":[{"core:sample_start":2,
            "core:datetime":"2023-11-14T22:13:20Z"}]})",
         1700000000.0 - 0.5, TOLVANE_T0_SIGMF},
        {R"({"global":{"core:datatype":"ci8"},"captures":[{"core:sample_start":2,
            "core:datetime":"2023-11-14T22:13:20Z"}]})",
         0.0, TOLVANE_T0_NONE},  // no rate: the time of sample 0 is not known
        {R"({"global":{"core:datatype":"ci8","core:datetime":"2023-11-14T22:13:20.5Z"},
            "captures":[{"core:sample_start":0}]})",
         1700000000.5, TOLVANE_T0_SIGMF},
        {R"({"global":{"core:datatype":"ci8","core:datetime":"2023-11-14T22:13:20Z"},
            "captures":[{"core:sample_start":0,"core:datetime":"14 Nov 2023"}]})",
         0.0, TOLVANE_T0_NONE},
        {R"({"global":{"core:datatype":"ci8"},"captures":[{"core:datetime":17e8}]})", 0.0, TOLVANE_T0_NONE},
        {R"({"global":{"core:datatype":"ci8"}})", 0.0, TOLVANE_T0_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meta);
        write_text("t.sigmf-meta", c.meta);
        // Eight zero bytes of data; only the metadata matters here.
        auto r = open(write_file("t.sigmf-data", Bytes(8, 0)));
        ASSERT_TRUE(r);
        EXPECT_EQ(tolvane_get_t0(r.get()), c.t0);
        EXPECT_EQ(tolvane_get_t0_source(r.get()), c.source);
        ReaderInfo info;
        // The info record must agree with the single getters.
        tolvane_info(r.get(), &info);
        EXPECT_EQ(info.t0, c.t0);
        EXPECT_EQ(info.t0_source, c.source);
    }
}

// Every captures entry is a segment; members it lacks or gives wrongly are absent.
TEST_F(ReaderTest, SigmfCapturesAreListedAsSegments) {
    // The third entry has a negative start, a string frequency and an index too large to hold; the
    // fourth is not an object and is left out, which gives 3 segments.
    write_text("seg.sigmf-meta", R"({"global":{"core:datatype":"ci8"},"captures":[
        {"core:sample_start":0,"core:frequency":1e9,"core:datetime":"2024-01-02T03:04:05Z","core:global_index":7},
        {"core:sample_start":40000,"core:frequency":1.1e9},
        {"core:sample_start":-5,"core:frequency":"fast","core:global_index":1.5e30},
        "not an object"]})");
    auto r = open(write_file("seg.sigmf-data", Bytes(8, 0)));
    ASSERT_TRUE(r);
    ASSERT_EQ(tolvane_num_captures(r.get()), 3u);
    const CaptureSegment *first = tolvane_capture(r.get(), 0), *second = tolvane_capture(r.get(), 1),
                         *third = tolvane_capture(r.get(), 2);
    EXPECT_EQ(tolvane_capture(r.get(), 3), nullptr);
    EXPECT_EQ(first->sample_start, 0u);
    EXPECT_EQ(first->frequency, 1e9);
    EXPECT_STREQ(first->datetime, "2024-01-02T03:04:05Z");
    EXPECT_EQ(first->global_index, 7);
    EXPECT_EQ(second->sample_start, 40000u);
    EXPECT_EQ(second->frequency, 1.1e9);
    EXPECT_EQ(second->datetime, nullptr);
    EXPECT_EQ(second->global_index, -1);
    // A negative sample_start reads as 0, a non-number frequency as NaN, and an unusable
    // global_index as -1, the same as a missing one.
    EXPECT_EQ(third->sample_start, 0u);
    EXPECT_TRUE(std::isnan(third->frequency));
    EXPECT_EQ(third->global_index, -1);
    // A BLUE capture is one segment, tuned as its keywords say; a raw one has none.
    auto blue = open(write_file("one.blue", hcb(0, false, 0)));
    ASSERT_TRUE(blue);
    ASSERT_EQ(tolvane_num_captures(blue.get()), 1u);
    // An untuned BLUE capture still has its one segment, with NaN frequency.
    EXPECT_TRUE(std::isnan(tolvane_capture(blue.get(), 0)->frequency));
    auto tuned = open(write_file("tuned.blue", hcb(0, false, 0, 0.0, 5e8)));
    ASSERT_TRUE(tuned);
    EXPECT_EQ(tolvane_capture(tuned.get(), 0)->frequency, 5e8);
    EXPECT_EQ(tolvane_num_captures(open(write_file("x.bin", Bytes(8, 0))).get()), 0u);
}

TEST_F(ReaderTest, SigmfDatatypeRateAndFrequency) {
    struct Case {
        const char *meta;
        bool opens;
        int32_t stype, endian;
        double fs, fc;
        int32_t fc_source;
        // 0 means the stride is derived from the type below; only the non-ci types give their own.
        uint64_t stride = 0;
    };
    // The datatype gives type and byte order. Scalar types and unsigned complex types open with
    // their own strides. cf16, a missing datatype, broken JSON, text that is not JSON, and an
    // empty file are all refused. A frequency of 0 still counts as given by SigMF, but an empty
    // captures list gives no fc.
    const Case cases[] = {
        {R"({"global":{"core:datatype":"cf32_be","core:sample_rate":48000},"captures":[{"core:frequency":0}]})",
         true, 0, 1, 48000, 0, TOLVANE_FC_SIGMF},
        {R"({"global":{"core:datatype":"ci8"},"captures":[{"core:frequency":1.5e9}]})", true, 4, 0, 0, 1.5e9,
         TOLVANE_FC_SIGMF},
        {R"({"global":{"core:datatype":"ci16_le"},"captures":[]})", true, 3, 0, 0, 0, TOLVANE_FC_NONE},
        {R"({"global":{"core:datatype":"rf32_le"}})", true, TOLVANE_STYPE_RF32, 0, 0, 0, 0, 4},
        {R"({"global":{"core:datatype":"ru16_be"}})", true, TOLVANE_STYPE_RU16, 1, 0, 0, 0, 2},
        {R"({"global":{"core:datatype":"cu8"}})", true, TOLVANE_STYPE_CU8, 0, 0, 0, 0, 2},
        {R"({"global":{"core:datatype":"cu16_le"}})", true, TOLVANE_STYPE_CU16, 0, 0, 0, 0, 4},
        {R"({"global":{"core:datatype":"cf16_le"}})", false, 0, 0, 0, 0, 0},
        {R"({"global":{}})", false, 0, 0, 0, 0, 0},
        {R"({"global":{"core:datatype":"cf32_le")", false, 0, 0, 0, 0, 0},
        {"not json at all", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.meta);
        write_text("rec.sigmf-meta", c.meta);
        // 17 bytes of data. The hints of ci32, big-endian, are overridden by the metadata, as the
        // expected types and orders show.
        auto r = open(write_file("rec.sigmf-data", Bytes(17, 0)), 2, 1);
        ASSERT_EQ(static_cast<bool>(r), c.opens);
        if (!r) continue;
        EXPECT_EQ(tolvane_get_file_type(r.get()), TOLVANE_FTYPE_SIGMF);
        EXPECT_EQ(tolvane_get_sample_type(r.get()), c.stype);
        EXPECT_EQ(tolvane_get_endian(r.get()), c.endian);
        EXPECT_EQ(tolvane_get_fs(r.get()), c.fs);
        EXPECT_EQ(tolvane_get_fs_source(r.get()), c.fs != 0 ? TOLVANE_FS_SIGMF : TOLVANE_FS_NONE);
        EXPECT_EQ(tolvane_get_fc(r.get()), c.fc);
        EXPECT_EQ(tolvane_get_fc_source(r.get()), c.fc_source);
        // ci8 samples take 2 bytes, ci16 take 4, and cf32 take 8.
        const uint64_t stride = c.stride != 0 ? c.stride : c.stype == 4 ? 2 : c.stype == 3 ? 4 : 8;
        EXPECT_EQ(tolvane_get_mode(r.get()), c.stype >= TOLVANE_STYPE_RF32 ? TOLVANE_MODE_SCALAR : TOLVANE_MODE_COMPLEX);
        // For example, cf32: 17 / 8 gives 2 samples, with 17 % 8 = 1 trailing byte.
        EXPECT_EQ(tolvane_get_num_samples(r.get()), 17 / stride);
        EXPECT_EQ(tolvane_get_trailing_bytes(r.get()), 17 % stride);
    }
    std::remove(path("rec.sigmf-meta").c_str());
    // Without its metadata file, the .sigmf-data file is refused rather than read as raw.
    EXPECT_FALSE(open(path("rec.sigmf-data")));
}

TEST_F(ReaderTest, ResetReplaysEveryFileType) {
    Bytes blue = hcb(0, false, 2);
    for (float v : {1.f, 2.f, 3.f, 4.f}) put<float>(blue, v, false);
    // The 16 sample bytes after the 512-byte header block: two cf32 samples, with no header.
    Bytes raw(blue.begin() + 512, blue.end());
    write_text("s.sigmf-meta", R"({"global":{"core:datatype":"cf32_le"}})");
    const std::string paths[] = {write_file("a.blue", blue), write_file("a.raw", raw),
                                 write_file("s.sigmf-data", raw), write_text("a.csv", "1,2\n3,4\n")};
    for (const std::string &p : paths) {
        SCOPED_TRACE(p);
        auto r = open(p);
        ASSERT_TRUE(r);
        const auto first = read_all(r.get());
        ASSERT_EQ(first.size(), 2u);
        tolvane_reset(r.get());
        const auto again = read_all(r.get());
        ASSERT_EQ(again.size(), 2u);
        // The second sample's im is 4, so the replay starts from the beginning and not part way
        // through.
        EXPECT_EQ(again[1].im, 4.0f);
    }
    // Both calls accept a null reader.
    tolvane_reset(nullptr);
    tolvane_destroy(nullptr);
}

}  // namespace
