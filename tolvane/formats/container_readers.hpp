// The containers a capture can come in, as the reader opens them. Detection decides which
// container a capture is; each container's reader then fills in the Reader from its file.
#pragma once

#include <string>

#include "tolvane_core.hpp"

namespace tolvane {

// Decides the container of the capture at path (by name where that alone says it, else
// by content) and opens it with that container's reader; false when it cannot be read.
bool open_reader(Reader &r, const std::string &path);

// Each container's reader. file stands at the first byte of the capture.
void open_raw(Reader &r, FilePtr file);
void open_csv(Reader &r, FilePtr file);
// An attached capture whose header control block is hcb, or the header of a detached one.
// A stream (a pipe) is refused with ESPIPE when the capture needs seeking.
bool open_blue(Reader &r, const std::string &path, FilePtr file, const unsigned char *hcb);
// A ".det" payload whose header file sits beside it.
bool open_detached_blue(Reader &r, const std::string &path);
// A ".sigmf-data" file with its ".sigmf-meta" document beside it.
bool open_sigmf(Reader &r, const std::string &path);
// The recording a SigMF metadata document describes, into r (not its samples); false when
// the document is not one this reader can use.
bool load_sigmf_meta(Reader &r, const std::string &text);
// Following a SigMF file pair. The metadata at meta_path was provisional (its writer still
// writing) or final when the capture was opened; the final metadata, found then or later by
// refresh_sigmf_marker, ends the capture at the data file's length.
void start_sigmf_follow(Reader &r, const std::string &meta_path, bool provisional);
void refresh_sigmf_marker(Reader &r);
// A recording inside a SigMF archive (a tar file) at path, file standing at its start: the
// first, or the one r.wanted_recording names. Its data member is read in place.
bool open_sigmf_archive(Reader &r, FilePtr file);
// A recording of the SigMF collection at path: its first stream, or the one
// r.wanted_recording names.
bool open_sigmf_collection(Reader &r, const std::string &path);

// CSV rows of the whole capture, counted once and kept.
uint64_t count_csv_rows(Reader &r);

// Bytes of a partial last sample, once the payload file is open at payload_start.
void compute_trailing(Reader &r);
// Whole samples from payload_start to the end of the file.
uint64_t samples_in_file(Reader &r);

}  // namespace tolvane
