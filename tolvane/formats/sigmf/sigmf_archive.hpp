// The recordings of a SigMF archive: which members hold each one's metadata and data.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sigmf_recordings.hpp"
#include "tar_archive.hpp"

namespace tolvane {

struct ArchiveRecording {
    RecordingName name;  // listed: the member's file name without folder and suffix; full: its path without suffix
    tar::Member meta;
    std::optional<tar::Member> data;  // none when the archive lacks it
};

// Every ".sigmf-meta" member of the tar archive f, in archive order, with its ".sigmf-data"
// member; at least one. Nothing when it holds none, f is no well-formed tar archive or a stream, which cannot be read at
// offsets (why says what is wrong), or cannot be read (error holds the errno).
std::optional<std::vector<ArchiveRecording>> archive_recordings(FILE *f, std::string &why, int &error);

}  // namespace tolvane
