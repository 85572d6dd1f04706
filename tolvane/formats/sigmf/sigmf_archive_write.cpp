// Writing SigMF archives: a tar file whose data member takes the samples as they come and
// whose header is completed at close, followed by the metadata member.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "capture_format.hpp"
#include "tar_archive.hpp"
#include "writer.hpp"

using namespace tolvane;
using namespace tolvane::writer;

namespace {

// Archives end with two zero blocks and are padded to whole records of 20 blocks, as tar
// writes them.
constexpr uint64_t kRecordBytes = 20 * tar::kBlock;

std::string member(const std::string &recording, std::string_view suffix) {
    return recording + "/" + recording + std::string(suffix);
}

// A recording name that makes a usable folder and member names.
bool usable_recording(const std::string &recording) {
    unsigned char block[tar::kBlock];
    return !recording.empty() && recording != "." && recording != ".." && recording.find('/') == std::string::npos &&
           tar::format_header(block, member(recording, kSigmfMetaSuffix), 0, '0') &&
           tar::format_header(block, member(recording, kSigmfDataSuffix), 0, '0');
}

bool write_zeros(FILE *f, uint64_t count) {
    static const unsigned char zeros[tar::kBlock] = {};
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof zeros));
        if (std::fwrite(zeros, 1, n, f) != n) return false;
        count -= n;
    }
    return true;
}

bool write_header(FILE *f, const std::string &name, uint64_t size, char type) {
    unsigned char block[tar::kBlock];
    return tar::format_header(block, name, size, type) && std::fwrite(block, 1, sizeof block, f) == sizeof block;
}

}  // namespace

namespace tolvane::writer {

bool start_archive(Writer &w) {
    // A pax comment before the data member puts its samples at a page boundary of the file,
    // where reading them in place is as fast as reading a plain data file.
    const uint64_t comment_bytes = kArchiveDataStart - 3 * tar::kBlock;
    const std::string head = std::to_string(comment_bytes) + " comment=";
    std::string comment = head + std::string(comment_bytes - head.size() - 1, ' ') + "\n";
    // The data member's header is written again at close, with its size.
    return write_header(w.file, w.archive_recording + "/", 0, '5') &&
           write_header(w.file, w.archive_recording + "/PaxHeader", comment.size(), 'x') &&
           std::fwrite(comment.data(), 1, comment.size(), w.file) == comment.size() &&
           write_header(w.file, member(w.archive_recording, kSigmfDataSuffix), 0, '0');
}

bool finish_archive(Writer &w) {
    FILE *f = w.file;
    const uint64_t data_bytes = w.samples_written * w.stride();
    std::unique_ptr<char, decltype(&std::free)> meta(final_meta_json(w), std::free);
    if (!meta || fseeko(f, static_cast<off_t>(kArchiveDataStart + data_bytes), SEEK_SET) != 0) return false;
    const size_t meta_bytes = std::strlen(meta.get());
    bool ok = write_zeros(f, tar::padding(data_bytes)) &&
              write_header(f, member(w.archive_recording, kSigmfMetaSuffix), meta_bytes, '0') &&
              std::fwrite(meta.get(), 1, meta_bytes, f) == meta_bytes && write_zeros(f, tar::padding(meta_bytes));
    const off_t end = ftello(f);
    ok = ok && end >= 0 && write_zeros(f, 2 * tar::kBlock + (kRecordBytes - (static_cast<uint64_t>(end) + 2 * tar::kBlock) % kRecordBytes) % kRecordBytes);
    ok = ok && fseeko(f, static_cast<off_t>(kArchiveDataStart - tar::kBlock), SEEK_SET) == 0 &&
         write_header(f, member(w.archive_recording, kSigmfDataSuffix), data_bytes, '0');
    return ok && fseeko(f, 0, SEEK_END) == 0;
}

}  // namespace tolvane::writer

extern "C" Writer *wfm_writer_create_archive(const char *path, const char *recording, int32_t sample_type,
                                             int32_t big_endian, double fs, double fc, double atten_db, double t0) {
    if (!path || !ends_with(path, kSigmfArchiveSuffix) || !writable_sample_type(sample_type, TOLVANE_FTYPE_SIGMF))
        return nullptr;
    try {
        const std::string file_name = path;
        const size_t slash = file_name.rfind('/');
        const std::string base = slash == std::string::npos ? file_name : file_name.substr(slash + 1);
        const std::string name = recording ? recording : base.substr(0, base.size() - kSigmfArchiveSuffix.size());
        if (!usable_recording(name)) return nullptr;  // checked before the file is created
        FILE *file = std::fopen(path, "wb");
        if (!file) return nullptr;
        std::unique_ptr<Writer> w(open_writer(file, nullptr, TOLVANE_FTYPE_SIGMF, sample_type, big_endian, 0, fs, fc, t0));
        if (!w) {
            std::fclose(file);
            return nullptr;
        }
        w->owns_file = true;
        w->archive_recording = name;
        set_attenuation(*w, atten_db);
        if (!start_archive(*w)) {
            std::fclose(file);
            return nullptr;
        }
        return w.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
