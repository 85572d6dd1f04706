/*
 * Tests the tar member reader and header writer used for SigMF archives. header() formats a ustar
 * header with format_header, and reseal() recomputes the checksum after bytes are changed by hand.
 * TarMembers writes an archive to a file and lists it with read_members, which gives each member's
 * name, size and data offset, or no value and a reason. The cases cover older field forms, names
 * split into a prefix, base-256 sizes, damaged or short input, and names too long to write.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture_files.hpp"
#include "tar_archive.hpp"
#include "tolvane_core.hpp"

namespace {

using tolvane::tar::kBlock;
using Block = std::vector<unsigned char>;

Block header(const std::string &name, uint64_t size, char type = '0') {
    unsigned char block[kBlock];
    EXPECT_TRUE(tolvane::tar::format_header(block, name, size, type)) << name;
    return Block(block, block + kBlock);
}

// Recomputes the checksum of a header changed by hand, as a writer of that form would.
void reseal(Block &h, bool signed_sum = false) {
    // Tar sums the checksum field, bytes 148 to 155, as eight spaces.
    std::memset(h.data() + 148, ' ', 8);
    int sum = 0;  // at most 512 x 255
    // With signed_sum, bytes add as signed char, so a byte above 127 counts negative.
    for (unsigned char b : h) sum += signed_sum ? static_cast<signed char>(b) : b;
    // Six octal digits and a NUL fill 7 of the field's 8 bytes. The mask keeps a negative signed
    // sum to six digits.
    std::snprintf(reinterpret_cast<char *>(h.data() + 148), 8, "%06o", static_cast<unsigned>(sum) & 0777777u);
}

class TarMembers : public CaptureDir {
protected:
    std::optional<std::vector<tolvane::tar::Member>> members(const Block &archive, std::string &why) {
        const std::string p = write_file("a.tar", archive);
        tolvane::FilePtr f = tolvane::open_file(p, "rb");
        int error = 0;
        // The whole archive size is passed, so a member running past the end is detected.
        return tolvane::tar::read_members(f.get(), archive.size(), why, error);
    }
};

void append(Block &archive, const Block &more) { archive.insert(archive.end(), more.begin(), more.end()); }

TEST_F(TarMembers, FieldFormsWritersUse) {
    Block archive;
    // Octal with leading blanks and a blank terminator, and a checksum of signed bytes.
    Block old = header("old.sigmf-data", 0);
    // Octal 12 is a size of 10 bytes, written with leading blanks and a blank terminator.
    std::memcpy(old.data() + 124, "         12 ", 12);
    old[0x60] = 0xE9;  // a byte above 127 in the name area makes the two sums differ
    reseal(old, true);
    append(archive, old);
    // The 10 data bytes take one block, so the next header is at 2*kBlock and its data at
    // 3*kBlock.
    append(archive, Block(kBlock, 7));
    // A name split into the ustar prefix and name fields.
    Block prefixed = header(std::string(120, 'p') + "/long.sigmf-meta", 3);
    append(archive, prefixed);
    append(archive, Block{'{', '}', ' '});
    archive.resize(archive.size() + kBlock - 3);
    // Two zero blocks mark the end of the archive.
    append(archive, Block(2 * kBlock, 0));
    std::string why;
    const auto got = members(archive, why);
    ASSERT_TRUE(got) << why;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].name, "old.sigmf-data");
    EXPECT_EQ((*got)[0].size, 10u);
    EXPECT_EQ((*got)[0].offset, kBlock);
    EXPECT_EQ((*got)[1].name, std::string(120, 'p') + "/long.sigmf-meta");
    EXPECT_EQ((*got)[1].offset, 3 * kBlock);

    // A size beyond 11 octal digits goes base-256; one the archive does not hold is refused.
    Block huge = header("huge.sigmf-data", uint64_t{1} << 40);
    // 2^40 needs 14 octal digits, more than 11, so the size is written base-256 with 0x80 as its
    // lead byte.
    EXPECT_EQ(huge[124], 0x80);
    why.clear();
    EXPECT_FALSE(members(huge, why));
    EXPECT_EQ(why, "tar member huge.sigmf-data is truncated: it declares 1099511627776 bytes, the archive holds 0 "
                   "after its header");
}

TEST_F(TarMembers, Refusals) {
    const struct {
        const char *what;
        Block archive;
        const char *why;
    } cases[] = {
        {"zeros only", Block(kBlock, 0), nullptr},
        {"short", Block(100, 'x'), "truncated tar header at byte 0"},
        {"no magic", Block(kBlock, 'x'), "not a tar archive"},
        {"bad size", [] {
             Block h = header("a", 0);
             // 8 is not an octal digit.
             std::memcpy(h.data() + 124, "0000000008\0\0", 12);
             reseal(h);
             return h;
         }(), "tar header at byte 0 has an unreadable size"},
        {"bad pax", [] {
             Block h = header("x", 6, 'x');
             // The record claims 9 bytes, but "9 a=b\n" is 6.
             append(h, Block{'9', ' ', 'a', '=', 'b', '\n'});
             h.resize(2 * kBlock);
             return h;
         }(), "damaged pax header at byte 0"},
    };
    for (const auto &c : cases) {
        std::string why;
        const auto got = members(c.archive, why);
        if (c.why == nullptr) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_TRUE(got->empty()) << c.what;
        } else {
            EXPECT_FALSE(got) << c.what;
            EXPECT_EQ(why, c.why) << c.what;
        }
    }
}

TEST(TarHeaders, NamesThatDoNotFitAreRefused) {
    unsigned char block[kBlock];
    // 100 characters fill the name field exactly. 101 have no slash to split at. A 156-character
    // prefix exceeds the 155-byte prefix field.
    EXPECT_TRUE(tolvane::tar::format_header(block, std::string(100, 'n'), 0, '0'));
    EXPECT_FALSE(tolvane::tar::format_header(block, std::string(101, 'n'), 0, '0'));
    EXPECT_FALSE(tolvane::tar::format_header(block, std::string(156, 'p') + "/n", 0, '0'));
}

}  // namespace
