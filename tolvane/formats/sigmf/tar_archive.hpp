// POSIX tar archives, as far as SigMF archives use them: the regular-file members of an
// archive (ustar, GNU long names, pax path and size records) and the headers a writer needs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tar {

inline constexpr size_t kBlock = 512;
// Pax and GNU long-name records beyond this are refused, not read.
inline constexpr uint64_t kMaxRecordBytes = 1 << 20;

// A regular file in the archive: its path and where its bytes lie.
struct Member {
    std::string name;
    uint64_t offset = 0;  // of the first content byte, from the start of the archive
    uint64_t size = 0;
};

// True when the 512 bytes are a tar header: the ustar magic and a checksum that matches.
bool is_header(const unsigned char *block);

// The regular-file members of the archive that f holds (length bytes long), in archive
// order. Nothing when it is not a whole, well-formed archive: why then says what is wrong,
// and error holds the errno of a read that failed (0 when the content was at fault).
std::optional<std::vector<Member>> read_members(FILE *f, uint64_t length, std::string &why, int &error);

// A ustar header of a member; false when the name does not fit (100 bytes, or a 155-byte
// prefix and a 100-byte name split at a "/"). type is '0' for a file, '5' for a folder.
bool format_header(unsigned char (&block)[kBlock], const std::string &name, uint64_t size, char type);

// Bytes of zeros that pad content of size bytes to a whole block.
inline uint64_t padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace tolvane::tar
