// Following a SigMF capture: its writer leaves provisional metadata (marked
// "quennel:writing") while it writes and puts the final metadata in its place at close, after
// the last sample; the final metadata is the end-of-capture marker.
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>

#include "container_readers.hpp"
#include "tolvane_core.hpp"

namespace tolvane {
namespace {

// The data file's whole length is the payload once the final metadata is there.
void end_at_data_length(Reader &r) {
    const auto length = file_length(r.file.get());
    if (!length) return;
    r.payload_bytes = *length > r.payload_start ? *length - r.payload_start : 0;
    r.end_known = true;
}

}  // namespace

bool sigmf_meta_provisional(const cJSON *global) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(global, kSigmfWritingKey));
}

void start_sigmf_follow(Reader &r, const std::string &meta_path, bool provisional) {
    struct stat st;
    if (!provisional) return end_at_data_length(r);
    if (stat(meta_path.c_str(), &st) != 0) return;
    r.sigmf_meta_path = meta_path;
    r.sigmf_meta_inode = st.st_ino;
}

void refresh_sigmf_marker(Reader &r) {
    struct stat st;
    // The writer replaces the metadata whole (a new file renamed into place).
    if (r.end_known || r.sigmf_meta_path.empty() || stat(r.sigmf_meta_path.c_str(), &st) != 0 ||
        st.st_ino == r.sigmf_meta_inode)
        return;
    FilePtr f = open_file(r.sigmf_meta_path, "rb");
    const auto length = f ? file_length(f.get()) : std::nullopt;
    if (!length || *length == 0 || *length > kMaxSigmfMetaBytes) return;
    std::string text(static_cast<size_t>(*length), '\0');
    if (read_at(f.get(), 0, text.data(), text.size()) != text.size()) return;
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> meta(cJSON_ParseWithLength(text.data(), text.size()),
                                                        cJSON_Delete);
    const cJSON *global = cJSON_GetObjectItemCaseSensitive(meta.get(), "global");
    if (!cJSON_IsObject(global)) return;  // not yet readable: the next poll looks again
    r.sigmf_meta_inode = st.st_ino;
    if (!sigmf_meta_provisional(global)) end_at_data_length(r);
}

}  // namespace tolvane
