// The recordings a SigMF path holds: the members of an archive, the streams of a collection,
// or the one recording of a data or metadata file.
#include <cerrno>
#include <cstring>

#include "sigmf_archive.hpp"
#include "sigmf_collection.hpp"
#include "sigmf_recordings.hpp"
#include "tolvane_core.hpp"

namespace tolvane {

// Everything after the last '/', or the whole path when it has none; "a/b/" gives "".
std::string last_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<size_t> choose_recording(const std::vector<RecordingName> &names, const std::string &wanted,
                                       std::string_view holder, std::string &why) {
    // Returns 0 without looking at names, even when names is empty.
    if (wanted.empty()) return 0;
    std::string listed;
    for (size_t i = 0; i < names.size(); ++i) {
        const RecordingName &n = names[i];
        // The first name matching in any of the three forms wins, e.g. full "dir/x" is found by
        // "x".
        if (wanted == n.listed || wanted == n.full || wanted == last_part(n.full)) return i;
        listed += (listed.empty() ? "" : ", ") + n.listed;
    }
    why = "this " + std::string(holder) + " holds no recording named '" + wanted + "' (it holds " + listed + ")";
    return std::nullopt;
}

}  // namespace tolvane

using namespace tolvane;

namespace {

// Tried in order: a collection by its suffix, then an archive when the first block is a tar header
// or the suffix says so, then a single data or metadata file.
std::optional<std::vector<std::string>> list_recordings(const std::string &path, std::string &why, int &error) {
    if (ends_with(path, kSigmfCollectionSuffix)) return collection_streams(path, why, error);
    FilePtr file = open_file(path, "rb");
    if (!file) {
        error = errno;
        return std::nullopt;
    }
    unsigned char head[tar::kBlock] = {};
    const size_t n = read_at(file.get(), 0, head, sizeof head, &error);
    if (error != 0) return std::nullopt;
    // A file shorter than one tar block is still read as an archive when its suffix says so.
    if ((n == sizeof head && tar::is_header(head)) || ends_with(path, kSigmfArchiveSuffix)) {
        const auto recordings = archive_recordings(file.get(), why, error);
        if (!recordings) return std::nullopt;
        std::vector<std::string> names;
        for (const ArchiveRecording &rec : *recordings) names.push_back(rec.name.listed);
        return names;
    }
    if (is_sigmf_data_path(path) || ends_with(path, kSigmfMetaSuffix)) {
        return std::vector<std::string>{last_part(base_of(path))};
    }
    why = "not a SigMF archive, collection or recording";
    return std::nullopt;
}

}  // namespace

// Packs the names as consecutive NUL-terminated strings and returns the bytes all of them need, so
// a call with names null and size 0 measures. Once one name does not fit, no later one is copied:
// "a" and "bc" need 5 bytes, and with size 4 only "a\0" is written while 5 is returned. Failure
// returns 0 with error and why set.
extern "C" size_t tolvane_recordings(const char *path, char *names, size_t size, int32_t *error, char *why,
                                     size_t why_size) {
    if (error != nullptr) *error = 0;
    if (why != nullptr && why_size > 0) why[0] = '\0';
    if (path == nullptr || (names == nullptr && size != 0)) return 0;
    try {
        std::string reason;
        int failure = 0;
        const auto recordings = list_recordings(path, reason, failure);
        if (!recordings) {
            if (error != nullptr) *error = failure;
            if (why != nullptr && why_size > 0) std::snprintf(why, why_size, "%s", reason.c_str());
            return 0;
        }
        size_t used = 0;
        bool fits = true;
        for (const std::string &name : *recordings) {
            fits = fits && used + name.size() + 1 <= size;
            if (fits) std::memcpy(names + used, name.c_str(), name.size() + 1);
            used += name.size() + 1;
        }
        return used;
    } catch (const std::exception &) {
        return 0;
    }
}
