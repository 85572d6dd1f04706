// POSIX tar archives: walking the member headers of an archive (every number and checksum
// checked, every member bounded by the archive's length) and formatting ustar headers.
#include "tar_archive.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "tolvane_core.hpp"

namespace tolvane::tar {
namespace {

// Offsets and sizes of the header fields used here.
enum Field : size_t {
    // The fields lie back to back, each starting where the one before ends: the name runs from 0
    // to 99 and the mode starts at 100. The prefix, at 345 and 155 bytes long, ends at byte 500.
    kName = 0, kNameSize = 100,
    kMode = 100, kUid = 108, kGid = 116,
    kSize = 124, kSizeSize = 12,
    kMtime = 136,
    kChecksum = 148, kChecksumSize = 8,
    kType = 156,
    kMagic = 257,
    kPrefix = 345, kPrefixSize = 155,
};

// An octal number field (leading blanks, digits, then a blank or NUL), or a base-256 one
// (GNU: first byte 0x80, then the value big-endian); nothing when it is neither or too large.
std::optional<uint64_t> number_field(const unsigned char *p, size_t width) {
    // A first byte of exactly 0x80 marks base-256. The remaining width - 1 bytes are shifted in
    // big-endian, so a 12-byte size field carries 11 value bytes.
    if (p[0] == 0x80) {
        uint64_t v = 0;
        for (size_t i = 1; i < width; ++i) {
            // Refused once v reaches 2^55, before the next 8-bit shift could push bits off the top
            // of the 64-bit value.
            if (v >> 55) return std::nullopt;
            v = (v << 8) | p[i];
        }
        // Results of 2^62 or more give nothing, so a base-256 value always comes back below 2^62.
        return v >> 62 ? std::nullopt : std::optional{v};
    }
    // Octal form: leading blanks are skipped first, so " 644" reads the same as "0000644".
    size_t i = 0;
    while (i < width && p[i] == ' ') ++i;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < width && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
        // Refusing at 2^60 keeps v * 8 + 7 below 2^63, so the next digit can never wrap the value.
        if (v >> 60) return std::nullopt;
        v = v * 8 + (p[i] - '0');
    }
    // A field of only blanks or NULs has no digits and gives nothing, not 0.
    if (digits == 0) return std::nullopt;
    // After the digits only blanks and NULs may follow: "0000644\0" reads as 420, while "64x"
    // gives nothing.
    for (; i < width; ++i)
        if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
    return v;
}

// The sum tar's checksum is: every byte, the checksum field counted as blanks.
uint64_t header_sum(const unsigned char *block) {
    uint64_t sum = 0;
    // The eight checksum bytes count as blanks, 8 × 32 = 256, so a block whose other bytes are all
    // zero sums to 256.
    for (size_t i = 0; i < kBlock; ++i) sum += i >= kChecksum && i < kChecksum + kChecksumSize ? ' ' : block[i];
    return sum;
}

// Old writers summed signed bytes; both sums are accepted, as tar readers do.
int64_t signed_header_sum(const unsigned char *block) {
    int64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i)
        sum += i >= kChecksum && i < kChecksum + kChecksumSize ? ' ' : static_cast<signed char>(block[i]);
    return sum;
}

// The text runs up to the first NUL, or fills the whole width when there is none, as with a name
// of exactly 100 bytes.
std::string text_field(const unsigned char *p, size_t width) {
    const auto *end = static_cast<const unsigned char *>(std::memchr(p, 0, width));
    return std::string(reinterpret_cast<const char *>(p), end ? static_cast<size_t>(end - p) : width);
}

// The sixth byte must be NUL. is_header only checks the first five bytes, so headers that pass it
// can still fail this test.
bool is_posix_ustar(const unsigned char *block) { return std::memcmp(block + kMagic, "ustar\0", 6) == 0; }

std::string header_name(const unsigned char *block) {
    std::string name = text_field(block + kName, kNameSize);
    if (!is_posix_ustar(block)) return name;  // GNU headers keep other fields where the prefix is
    const std::string prefix = text_field(block + kPrefix, kPrefixSize);
    // Prefix "a/b" and name "c.sigmf-data" give "a/b/c.sigmf-data"; an empty prefix leaves the
    // name unchanged.
    return prefix.empty() ? name : prefix + "/" + name;
}

bool all_zero(const unsigned char *block) {
    return std::all_of(block, block + kBlock, [](unsigned char b) { return b == 0; });
}

// The "path" and "size" records of a pax extended header ("LEN KEY=VALUE\n" each).
bool parse_pax(const std::string &text, std::optional<std::string> &path, std::optional<uint64_t> &size) {
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 0, i = at;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            length = length * 10 + static_cast<size_t>(text[i] - '0');
            // Failing as soon as length passes the text size stops the digits from ever
            // overflowing size_t.
            if (length > text.size()) return false;
        }
        // A record needs at least one digit and a blank, a length longer than those digits and the
        // blank, room in the text, and a final newline. For "11 path=ab\n" at 0: i = 2, 11 > 3,
        // and byte 10 is '\n'.
        if (i == at || i >= text.size() || text[i] != ' ' || length <= i - at + 1 || at + length > text.size() ||
            text[at + length - 1] != '\n')
            return false;
        // The bytes between the blank and the newline: substr(3, 7) gives "path=ab".
        const std::string record = text.substr(i + 1, at + length - 1 - (i + 1));
        const size_t eq = record.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        // A later record with the same key overwrites an earlier one.
        if (key == "path") path = value;
        if (key == "size") {
            // At most 18 decimal digits keeps v below 10^18, well under 2^64. An empty or
            // non-digit size fails the whole header.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return false;
            uint64_t v = 0;
            for (char c : value) v = v * 10 + static_cast<uint64_t>(c - '0');
            size = v;
        }
        at += length;
    }
    return true;
}

// value as width - 1 octal digits and a NUL (value must fit).
void put_octal(unsigned char *p, size_t width, uint64_t value) {
    // The digits are written from the right and zero-padded: width 8 and 0644 give "0000644\0".
    // High digits that do not fit are dropped without notice.
    p[width - 1] = '\0';
    for (size_t i = width - 1; i-- > 0; value >>= 3) p[i] = static_cast<unsigned char>('0' + (value & 7));
}

// Gives suffixes such as " at byte 1024" for the failure messages.
std::string at_byte(uint64_t offset) { return " at byte " + std::to_string(offset); }

}  // namespace

bool is_header(const unsigned char *block) {
    if (std::memcmp(block + kMagic, "ustar", 5) != 0) return false;
    const auto stored = number_field(block + kChecksum, kChecksumSize);
    // The stored value is compared as signed with the signed sum, because that sum can be
    // negative.
    return stored && (*stored == header_sum(block) || static_cast<int64_t>(*stored) == signed_header_sum(block));
}

// A GNU 'L' or pax 'x' record sets long_name and pax_size for the next regular member only. Any
// member other than 'g' clears them once it has been handled.
std::optional<std::vector<Member>> read_members(FILE *f, uint64_t length, std::string &why, int &error) {
    std::vector<Member> members;
    std::optional<std::string> long_name;
    std::optional<uint64_t> pax_size;
    uint64_t offset = 0;
    auto fail = [&](std::string text) -> std::optional<std::vector<Member>> {
        why = std::move(text);
        return std::nullopt;
    };
    while (offset < length) {
        unsigned char block[kBlock];
        // This also keeps content at or below length, so the subtractions length - content below
        // cannot wrap.
        if (length - offset < kBlock) return fail("truncated tar header" + at_byte(offset));
        if (read_at(f, offset, block, kBlock, &error) != kBlock) return fail("cannot read the tar header" + at_byte(offset));
        // The first all-zero block ends the walk; bytes after it are not looked at.
        if (all_zero(block)) break;  // the end-of-archive blocks
        if (!is_header(block))
            return fail(offset == 0 ? "not a tar archive"
                                    : "damaged tar header" + at_byte(offset) + " (its checksum does not match)");
        const auto declared = number_field(block + kSize, kSizeSize);
        if (!declared) return fail("tar header" + at_byte(offset) + " has an unreadable size");
        const char type = static_cast<char>(block[kType]);
        // '0', NUL and '7' all count as regular files.
        const bool regular = type == '0' || type == '\0' || type == '7';
        // The pending pax size and long name apply only to regular members; an 'L' or 'x' record
        // is sized by its own header.
        const uint64_t size = regular && pax_size ? *pax_size : *declared;
        const std::string name = regular && long_name ? *long_name : header_name(block);
        const uint64_t content = offset + kBlock;
        if (size > length - content)
            return fail("tar member " + name + " is truncated: it declares " + std::to_string(size) +
                        " bytes, the archive holds " + std::to_string(length - content) + " after its header");
        if (type == 'L' || type == 'x') {
            // The size is checked against the cap before the string is allocated.
            if (size > kMaxRecordBytes) return fail("tar member" + at_byte(offset) + " has an oversized name record");
            std::string text(static_cast<size_t>(size), '\0');
            if (read_at(f, content, text.data(), text.size(), &error) != text.size())
                return fail("cannot read the tar header" + at_byte(offset));
            if (type == 'L') {
                long_name = text.substr(0, text.find('\0'));
            } else {
                std::optional<std::string> path;
                if (!parse_pax(text, path, pax_size)) return fail("damaged pax header" + at_byte(offset));
                // A pax path replaces a pending GNU long name. parse_pax has already stored any
                // size in pax_size.
                if (path) long_name = path;
            }
        } else {
            // Folders, links and other types are skipped, yet they still use up the pending name
            // and size.
            if (regular) members.push_back({name, content, size});
            if (type != 'g') long_name.reset(), pax_size.reset();
        }
        // Size 100 at offset 0 gives content 512 and padding 412, so the next header is at 1024.
        // The min lets a last member without its padding end the walk exactly at length.
        offset = content + size + std::min(padding(size), length - content - size);
    }
    return members;
}

// A name of 100 bytes or fewer goes whole into the name field. A longer one splits at its last "/"
// within the first 155 bytes: a 150-byte name with "/" at 60 gives a 60-byte prefix and an 89-byte
// name.
bool format_header(unsigned char (&block)[kBlock], const std::string &name, uint64_t size, char type) {
    std::memset(block, 0, kBlock);
    std::string prefix, rest = name;
    if (name.size() > kNameSize) {
        const size_t slash = name.rfind('/', kPrefixSize);
        // Refused when there is no usable "/", when the part after it is over 100 bytes, or when
        // the prefix would be empty.
        if (slash == std::string::npos || name.size() - slash - 1 > kNameSize || slash == 0) return false;
        prefix = name.substr(0, slash);
        rest = name.substr(slash + 1);
    }
    std::memcpy(block + kName, rest.data(), rest.size());
    std::memcpy(block + kPrefix, prefix.data(), prefix.size());
    put_octal(block + kMode, 8, type == '5' ? 0755 : 0644);
    put_octal(block + kUid, 8, 0);
    put_octal(block + kGid, 8, 0);
    // Below 2^33 the size fits 11 octal digits. Larger sizes get 0x80 and then the value
    // big-endian in the last 8 bytes, which number_field reads back.
    if (size < (uint64_t{1} << 33)) {
        put_octal(block + kSize, kSizeSize, size);
    } else {  // beyond 11 octal digits: base-256
        block[kSize] = 0x80;
        for (size_t i = 0; i < 8; ++i) block[kSize + kSizeSize - 1 - i] = static_cast<unsigned char>(size >> (8 * i));
    }
    // A negative clock reads as 0, and the time is capped at 2^33 - 1 so it fits 11 octal digits.
    const uint64_t now = static_cast<uint64_t>(std::max<time_t>(std::time(nullptr), 0));
    put_octal(block + kMtime, 12, std::min<uint64_t>(now, (uint64_t{1} << 33) - 1));
    block[kType] = static_cast<unsigned char>(type);
    std::memcpy(block + kMagic, "ustar\0" "00", 8);
    // The sum counts the checksum field as blanks, as readers do. It is written as 6 digits, a NUL
    // and a blank; the largest possible sum, 512 × 255 = 130560, stays below 8^6.
    put_octal(block + kChecksum, 7, header_sum(block));
    block[kChecksum + 7] = ' ';
    return true;
}

}  // namespace tolvane::tar
