// SigMF archives: tar files whose members are the ".sigmf-meta" and ".sigmf-data" files of
// one or more recordings. A recording's data member is read in place, at its offset in the
// archive, so reading it costs what reading a plain data file does.
#include "sigmf_archive.hpp"

#include <cerrno>

#include "container_readers.hpp"
#include "tar_archive.hpp"
#include "tolvane_core.hpp"

namespace tolvane {
namespace {

// Lists the recordings in a SigMF tar archive and opens one of them. Each ".sigmf-meta" member is
// paired with the ".sigmf-data" member that has the same stem, and choose_recording picks among
// them by r.wanted_recording. The chosen metadata member is read at its offset and loaded into the
// Reader. The Reader is then pointed at the data member's byte range in the same file. Every
// member is read at its offset, so the archive needs a known length.
std::string stem_of(const std::string &member, std::string_view suffix) {
    return member.substr(0, member.size() - suffix.size());
}


}  // namespace

std::optional<std::vector<ArchiveRecording>> archive_recordings(FILE *f, std::string &why, int &error) {
    const auto length = file_length(f);
    // With no length from file_length, the archive is refused with a reason and error stays 0.
    if (!length) {
        why = "a SigMF archive cannot be read from a pipe: its members are read where they lie";
        return std::nullopt;
    }
    const auto members = tar::read_members(f, *length, why, error);
    if (!members) return std::nullopt;
    std::vector<ArchiveRecording> recordings;
    for (const tar::Member &meta : *members) {
        if (!ends_with(meta.name, kSigmfMetaSuffix)) continue;
        const std::string stem = stem_of(meta.name, kSigmfMetaSuffix);
        ArchiveRecording rec{{last_part(stem), stem}, meta, std::nullopt};
        // Every member is checked against the stem, so if several members share the data name, the
        // last one wins. For example, the stem "a/rec" matches only "a/rec.sigmf-data".
        for (const tar::Member &data : *members)
            if (data.name == stem + std::string(kSigmfDataSuffix)) rec.data = data;
        recordings.push_back(std::move(rec));
    }
    if (recordings.empty()) {
        why = "a tar archive that holds no SigMF recording (no .sigmf-meta member)";
        return std::nullopt;
    }
    return recordings;
}

bool open_sigmf_archive(Reader &r, FilePtr file) {
    int error = 0;
    const auto recordings = archive_recordings(file.get(), r.refusal, error);
    // A nonzero error means a read failed and is recorded through failed_io; otherwise why already
    // holds the reason for refusing.
    if (!recordings) return error != 0 ? r.failed_io(error) : false;
    std::vector<RecordingName> names;
    for (const ArchiveRecording &rec : *recordings) names.push_back(rec.name);
    const auto chosen = choose_recording(names, r.wanted_recording, "SigMF archive", r.refusal);
    if (!chosen) return false;
    const ArchiveRecording *rec = &(*recordings)[*chosen];
    const std::string meta_name = rec->name.full + std::string(kSigmfMetaSuffix);
    if (!rec->data) {
        r.refusal = "the SigMF archive's " + meta_name + " has no " + rec->name.full + std::string(kSigmfDataSuffix) +
                    " beside it";
        return false;
    }
    if (rec->meta.size > kMaxSigmfMetaBytes) {
        r.refusal = "the SigMF archive's " + meta_name + " is too large for metadata";
        return false;
    }
    // The size check above keeps this buffer at most kMaxSigmfMetaBytes.
    std::string text(static_cast<size_t>(rec->meta.size), '\0');
    if (read_at(file.get(), rec->meta.offset, text.data(), text.size(), &error) != text.size())
        return r.failed_io(error);
    if (!load_sigmf_meta(r, text)) {
        if (r.refusal.empty()) r.refusal = "the SigMF archive's " + meta_name + " is not SigMF metadata quennel can read";
        return false;
    }
    // The data member is the whole payload; an archive is complete, so following it ends there.
    r.file = std::move(file);
    r.payload_start = rec->data->offset;
    r.payload_limited = true;
    r.readable_bytes = rec->data->size;
    r.payload_bytes = rec->data->size;
    r.end_known = true;
    // For ci16 (stride 4), a 10-byte data member gives 2 samples and 2 trailing bytes.
    r.num_samples = rec->data->size / r.stride();
    r.trailing_bytes = rec->data->size % r.stride();
    // Leaves the stream at the first payload byte; a failed seek is reported through failed_io.
    return fseeko(r.file.get(), static_cast<off_t>(r.payload_start), SEEK_SET) == 0 || r.failed_io(errno);
}

}  // namespace tolvane
