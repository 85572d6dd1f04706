// The recordings a SigMF collection names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// The stream names of the collection at path, in order (at least one): each the path of a
// recording's files without their suffix, relative to the collection's folder. Nothing when
// it cannot be read (error holds the errno), or is no SigMF collection or names no recording
// (why says what is wrong).
std::optional<std::vector<std::string>> collection_streams(const std::string &path, std::string &why, int &error);

}  // namespace tolvane
