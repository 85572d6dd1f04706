// Choosing one of the recordings an archive or a collection holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A recording as it is listed (tolvane_recordings) and its whole name (a member's path, a
// stream's name) without suffix.
struct RecordingName {
    std::string listed;
    std::string full;
};

// The last part of a path.
std::string last_part(const std::string &path);

// The index of the recording wanted names (as listed, in full, or by the last part of its
// full name), the first when wanted is empty; nothing, with why, when none is. holder is
// what holds them ("SigMF archive").
std::optional<size_t> choose_recording(const std::vector<RecordingName> &names, const std::string &wanted,
                                       std::string_view holder, std::string &why);

}  // namespace tolvane
