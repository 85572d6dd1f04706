/*
 * Tests tolvane_recordings, which lists the recording names in a SigMF collection or metadata
 * file. It writes the names back to back, each with its NUL, into a caller buffer and returns the
 * bytes all of them need. When nothing is listed it returns 0 and reports an errno value and a
 * reason text. Recordings writes its inputs through CaptureDir.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "capture_files.hpp"
#include "tolvane_core.h"

namespace {

class Recordings : public CaptureDir {};

TEST_F(Recordings, NamesEachWithItsNulWhileTheyFit) {
    const std::string p = write_text("set.sigmf-collection", R"({"collection":{"core:streams":[{"name":"a"},"bb"]}})");
    // Without a buffer the call still returns 5, the bytes "a\0bb\0" needs, so a caller can size a
    // buffer first.
    EXPECT_EQ(tolvane_recordings(p.c_str(), nullptr, 0, nullptr, nullptr, 0), 5u);
    char names[8];
    std::memset(names, '#', sizeof names);
    // With 3 bytes, "a\0" fits and "bb\0" would need 3 more, so none of it is written and the
    // third byte keeps its '#'.
    EXPECT_EQ(tolvane_recordings(p.c_str(), names, 3, nullptr, nullptr, 0), 5u);
    EXPECT_EQ(std::string(names, 3), std::string("a\0#", 3));  // "bb" does not fit: not cut
    EXPECT_EQ(tolvane_recordings(p.c_str(), names, sizeof names, nullptr, nullptr, 0), 5u);
    EXPECT_EQ(std::string(names, 5), std::string("a\0bb\0", 5));

    // A lone metadata file lists its name without the .sigmf-meta suffix: "x" and its NUL make 2
    // bytes.
    EXPECT_EQ(tolvane_recordings(write_text("x.sigmf-meta", "{}").c_str(), names, sizeof names, nullptr, nullptr, 0),
              2u);
    EXPECT_STREQ(names, "x");
}

TEST_F(Recordings, WhyNothingIsListed) {
    const struct {
        std::string path;
        int32_t error;
        const char *why;
    } cases[] = {
        {write_text("plain.iq", "1234"), 0, "not a SigMF archive, collection or recording"},
        {path("missing.sigmf"), ENOENT, ""},
        {write_text("bare.sigmf-collection", "[]"), 0,
         "not a SigMF collection: no \"collection\" object with a \"core:streams\" list"},
        {write_text("none.sigmf-collection", R"({"collection":{"core:streams":[]}})"), 0,
         "the SigMF collection names no recording (its core:streams is empty)"},
        {write_text("unnamed.sigmf-collection", R"({"collection":{"core:streams":[{"hash":"0"}]}})"), 0,
         "the SigMF collection's core:streams entry 0 has no name"},
    };
    for (const auto &c : cases) {
        // error starts at -1, so a case expecting 0 shows that the call wrote it.
        int32_t error = -1;
        char why[160];
        // A missing file reports ENOENT with an empty reason; the other refusals report 0 and a
        // text.
        EXPECT_EQ(tolvane_recordings(c.path.c_str(), nullptr, 0, &error, why, sizeof why), 0u) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_STREQ(why, c.why) << c.path;
    }
}

}  // namespace
