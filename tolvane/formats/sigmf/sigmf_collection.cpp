// SigMF collections: a ".sigmf-collection" document whose "core:streams" name the recordings
// it gathers, each a file pair beside it.
#include "sigmf_collection.hpp"

#include <cjson/cJSON.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "container_readers.hpp"
#include "sigmf_recordings.hpp"
#include "tolvane_core.hpp"

namespace tolvane {
namespace {

// Reads a ".sigmf-collection" document from a regular file no larger than kMaxSigmfMetaBytes and
// parses it with cJSON. It collects the names in "collection"/"core:streams", in order.
// open_sigmf_collection picks one with choose_recording and opens that name's ".sigmf-data" file,
// found in the folder of the collection, through open_sigmf. A failed open or read is reported as
// an errno, and anything else as a refusal text.
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}


}  // namespace

std::optional<std::vector<std::string>> collection_streams(const std::string &path, std::string &why, int &error) {
    FilePtr f = open_file(path, "rb");
    if (!f) {
        error = errno;
        return std::nullopt;
    }
    const auto length = file_length(f.get());
    // No length (a stream) or a length over the limit is refused, with error left at 0.
    if (!length || *length > kMaxSigmfMetaBytes) {
        why = "a SigMF collection is read from a file of at most 256 MiB";
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(*length), '\0');
    if (read_at(f.get(), 0, text.data(), text.size(), &error) != text.size()) return std::nullopt;
    // If parsing fails, doc is null, the lookups below yield null, and the array check refuses it.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    const cJSON *streams =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc.get(), "collection"), "core:streams");
    if (!cJSON_IsArray(streams)) {
        why = "not a SigMF collection: no \"collection\" object with a \"core:streams\" list";
        return std::nullopt;
    }
    std::vector<std::string> names;
    const cJSON *stream = nullptr;
    cJSON_ArrayForEach(stream, streams) {
        // Each stream is {"name": ..., "hash": ...}; a bare name is taken too.
        const cJSON *name = cJSON_IsString(stream) ? stream : cJSON_GetObjectItemCaseSensitive(stream, "name");
        if (!cJSON_IsString(name) || name->valuestring[0] == '\0') {
            // names.size() is the zero-based index of the failing entry, because every earlier
            // entry was added.
            why = "the SigMF collection's core:streams entry " + std::to_string(names.size()) + " has no name";
            return std::nullopt;
        }
        names.emplace_back(name->valuestring);
    }
    if (names.empty()) {
        why = "the SigMF collection names no recording (its core:streams is empty)";
        return std::nullopt;
    }
    return names;
}

bool open_sigmf_collection(Reader &r, const std::string &path) {
    int error = 0;
    const auto streams = collection_streams(path, r.refusal, error);
    if (!streams) return error != 0 ? r.failed_io(error) : false;
    std::vector<RecordingName> names;
    // A stream's listed name and full name are both the name as written in the collection.
    for (const std::string &name : *streams) names.push_back({name, name});
    const auto index = choose_recording(names, r.wanted_recording, "SigMF collection", r.refusal);
    if (!index) return false;
    const std::string *chosen = &(*streams)[*index];
    // For "caps/set.sigmf-collection" and the stream "rec1", this gives "caps/rec1.sigmf-data";
    // with no slash in path, the name is used as it stands.
    const std::string data = folder_of(path) + *chosen + std::string(kSigmfDataSuffix);
    if (open_sigmf(r, data)) return true;
    // An errno from open_sigmf without a reason is turned into a refusal that names the recording
    // and its files.
    if (r.error != 0 && r.refusal.empty())
        r.refusal = "the SigMF collection's recording " + *chosen + " cannot be read: " + std::strerror(r.error) +
                    " (" + data + " and its .sigmf-meta)";
    r.error = 0;  // the collection itself was read: the reason names the recording's files
    return false;
}

}  // namespace tolvane
