// Captures written by the capture writer read back by the reader: every file type, sample
// type and byte order, and a writer process followed while it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "capture_files.hpp"
#include "reader_ptr.hpp"
#include "wfm_writer_core.h"

namespace {

// Five samples with every component in [-1, 1], so no integer type clips them; 3.0e-5 is well
// under half a ci8 step (3.0e-5 × 127 ≈ 0.004, code 0) but about one ci16 code (≈ 0.98, code 1).
const std::vector<cf32> kSamples = {{0.5f, -0.25f}, {-1.0f, 1.0f}, {0.123f, -0.987f}, {0.0f, 3.0e-5f}, {-0.75f, 0.0625f}};
// Full-scale code indexed by sample type: ci32, ci16 and ci8 at indices 2 to 4; the zeros for the
// two float types are never used, because through_wire returns those values first.
constexpr double kScale[] = {0, 0, 2147483647.0, 32767.0, 127.0};

// What a component becomes on the wire and back at unit scale.
float through_wire(float v, int stype) {
    if (stype < 2) return v;
    // Only the negative side is clamped, so -1 gives -S and never the most negative code;
    // std::round takes halves away from zero, e.g. 0.5 at ci16 is 16383.5, code 16384.
    const double code = std::round(std::max<double>(v, -1.0) * kScale[stype]);
    // The code is scaled back by the reciprocal in double and then narrowed to float; the
    // zero-tolerance checks below need the reader to return this very float.
    return static_cast<float>(code * (1.0 / kScale[stype]));
}

class RoundTrip : public CaptureDir {};

// Runs 35 captures: four file types by five sample types by two byte orders, less the five
// big-endian CSV ones.
TEST_F(RoundTrip, EveryFileTypeSampleTypeAndByteOrder) {
    struct Kind {
        const char *name;
        int32_t ftype;
    };
    const Kind kinds[] = {{"c.raw", 0}, {"c.csv", 1}, {"c.blue", 2}, {"c.sigmf-data", 3}};
    for (const Kind &k : kinds) {
        for (int32_t stype = 0; stype < 5; ++stype) {
            for (int32_t big : {0, 1}) {
                if (k.ftype == 1 && big) continue;  // text has no byte order
                SCOPED_TRACE(std::string(k.name) + " stype " + std::to_string(stype) + (big ? " be" : " le"));
                const std::string p = path(k.name);
                // The 2.4e6, 1.2e9 and 1.7e9 are the sample rate, centre frequency and start time
                // checked below for the headered types.
                Writer *w = wfm_writer_create(p.c_str(), k.ftype, stype, big, 0, 0, 2.4e6, 1.2e9, 0.0, 1.7e9);
                ASSERT_NE(w, nullptr);
                ASSERT_EQ(wfm_writer_write(w, kSamples.data(), kSamples.size()), kSamples.size());
                ASSERT_EQ(wfm_writer_close(w), 0);

                // The sample type and byte order given here are the writer's; the live test below
                // passes 0, 0 for a BLUE file and still reads its ci16 samples.
                ReaderPtr r(tolvane_create(p.c_str(), stype, big));
                ASSERT_TRUE(r);
                ReaderInfo info;
                tolvane_info(r.get(), &info);
                EXPECT_EQ(info.file_type, k.ftype);
                EXPECT_EQ(info.sample_type, stype);
                EXPECT_EQ(info.endian, k.ftype == 3 && stype == 4 ? 0 : big);  // SigMF "ci8" has no byte order
                EXPECT_EQ(info.num_samples, kSamples.size());
                // Zero means the file length is a whole number of samples.
                EXPECT_EQ(info.trailing_bytes, 0u);
                // Only BLUE (2) and SigMF (3) carry rate, frequency and start time; the source
                // codes tell which record each value came from.
                if (k.ftype >= 2) {
                    EXPECT_DOUBLE_EQ(info.fs, 2.4e6);
                    EXPECT_EQ(info.fc, 1.2e9);
                    EXPECT_EQ(info.fc_source, k.ftype == 2 ? TOLVANE_FC_FREQ : TOLVANE_FC_SIGMF);
                }
                if (k.ftype >= 2) {
                    EXPECT_DOUBLE_EQ(info.t0, 1.7e9);
                    EXPECT_EQ(info.t0_source, k.ftype == 2 ? TOLVANE_T0_TIMECODE : TOLVANE_T0_SIGMF);
                }
                // Three spare slots, so the read is offered more than the file holds and must stop
                // at the five written.
                std::vector<cf32> got(kSamples.size() + 3);
                ASSERT_EQ(tolvane_read(r.get(), got.size(), got.data(), got.size()), kSamples.size());
                for (size_t i = 0; i < kSamples.size(); ++i) {
                    // CSV prints floats with 9 decimals; every binary path is exact.
                    const float tol = k.ftype == 1 && stype < 2 ? 1e-9f : 0.0f;
                    EXPECT_NEAR(got[i].re, through_wire(kSamples[i].re, stype), tol) << i;
                    EXPECT_NEAR(got[i].im, through_wire(kSamples[i].im, stype), tol) << i;
                }
            }
        }
    }
}

TEST_F(RoundTrip, FollowingALiveWriterReturnsItsSamplesThenEnds) {
    const std::string p = path("live.blue");
    std::vector<cf32> samples(300);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = {static_cast<float>(i) / 512.0f, -0.5f};

    const pid_t pid = fork();
    if (pid == 0) {
        // BLUE (2), ci16 (3), big-endian, sample rate 1e6 and centre frequency 1.2e9.
        Writer *w = wfm_writer_create(p.c_str(), 2, 3, 1, 0, 0, 1e6, 1.2e9, 0.0, 0.0);
        bool ok = w != nullptr;
        // Chunk sizes run 1, 4, 13, 40, 24, 73, 26, 79, reaching 260 samples, so the follower sees
        // uneven appends.
        for (size_t at = 0, n = 1; ok && at < samples.size(); at += n, n = n * 3 % 97 + 1) {
            // The next chunk would be 44 and is cut to the 40 left.
            n = std::min(n, samples.size() - at);
            // Each chunk is flushed so it is on disk before the pause.
            ok = wfm_writer_write(w, &samples[at], n) == n && wfm_writer_flush(w) == 0;
            usleep(15000);
        }
        // A keyword added after the last sample is written behind the data at close; the follower
        // must not return those bytes as samples.
        ok = ok && wfm_writer_add_keyword(w, "COMMENT", 'A', "after the samples", 17) == 0;
        // _exit skips the forked copy's atexit handlers and stdio flushes; status 0 means every
        // write, flush, keyword and close worked.
        _exit(wfm_writer_close(w) == 0 && ok ? 0 : 1);
    }
    // The writer puts its header out at open.
    const auto header_written = [&] {
        std::error_code missing;
        // The error_code overload gives a flag instead of throwing while the child has not yet
        // made the file.
        const auto size = std::filesystem::file_size(p, missing);
        return !missing && size >= 512;
    };
    // Polls for up to 1000 × 2 ms = 2 s; if the header never appears, the creation below fails the
    // test.
    for (int i = 0; i < 1000 && !header_written(); ++i) usleep(2000);
    ReaderPtr r(tolvane_create(p.c_str(), 0, 0));
    ASSERT_TRUE(r);
    tolvane_set_follow_timeout_ms(r.get(), 10000);  // a safety net, never reached
    std::vector<cf32> got, buf(64);
    // A zero count ends the loop; the check after it expects that only once the writer has
    // finished.
    while (size_t n = tolvane_read_follow(r.get(), buf.size(), buf.data(), buf.size()))
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    EXPECT_EQ(tolvane_get_ending(r.get()), TOLVANE_END_EOF);
    // Exactly 300: the keyword bytes after the data are not returned as samples.
    ASSERT_EQ(got.size(), samples.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].re, through_wire(samples[i].re, 3)) << i;
        EXPECT_EQ(got[i].im, through_wire(samples[i].im, 3)) << i;
    }
    int status = 0;
    // Reaps the child so its exit status can be checked.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
