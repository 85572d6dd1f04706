// The Python extension module tolvane: the capture reader as tolvane.Reader.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
// Defining PY_ARRAY_UNIQUE_SYMBOL before including numpy's header names the table of numpy C-API
// pointers that import_array in PyInit_tolvane fills. Every numpy call in this file goes through
// that table.
#define PY_ARRAY_UNIQUE_SYMBOL tolvane_ARRAY_API
#include <numpy/arrayobject.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "capture_format.hpp"
#include "qn_interrupt.h"
#include "tolvane_core.h"

namespace {

// Used only when the open fails with no errno and the reader left its `why` buffer empty. If the
// reader wrote a reason, that text is raised instead.
constexpr const char *kOpenFailed =
    "cannot open capture: no such file, unrecognised file type, or an unsupported BLUE format "
    "mode (only S and C are supported)";
// Appended after the system's words for ESPIPE, so the OSError says why a pipe could not serve
// this capture rather than just "Illegal seek".
constexpr const char *kPipeRefused =
    " (a pipe cannot deliver this capture: it needs seeking for a detached BLUE payload or an extended header)";
// Both type checks in output_array raise this one message. A non-array, a wrong dtype, a swapped
// byte order, a non-contiguous layout or a read-only array all give the same TypeError.
constexpr const char *kOutTypeError = "out must be a writable, C-contiguous ndarray of the output dtype";

// Ties an enum getter's integer to its name table. `property` and `enum_name` only feed the
// out-of-range message in enum_value. `count` bounds the valid indices to 0..count-1 before
// `names[value]` is read.
struct EnumTable {
    const char *property;
    const char *enum_name;
    const char *const *names;
    long count;
};

// Each count must equal the length of its names array, because enum_value indexes `names` after
// checking only against `count`.
constexpr EnumTable kFileTypeEnum{"file_type", "ftype", _enum_Reader_ftype, 4};
// 14 is also the count Reader_init passes to parse_name for the sample_type argument, and the
// fourteen names listed in its error message; the three must stay in step.
constexpr EnumTable kSampleTypeEnum{"sample_type", "stype", _enum_Reader_stype, 14};
constexpr EnumTable kModeEnum{"mode", "sample_mode", _enum_Reader_sample_mode, 2};
// The same names parse the `endian` argument in Reader_init (count 2), so index 0 and 1 double as
// the `big` flag passed in TolvaneOpenOptions.
constexpr EnumTable kEndianEnum{"endian", "endian", _enum_Reader_endian, 2};
constexpr EnumTable kFsSourceEnum{"fs_source", "fs_source", _enum_Reader_fs_source, 3};
constexpr EnumTable kFcSourceEnum{"fc_source", "fc_source", _enum_Reader_fc_source, 6};
constexpr EnumTable kT0SourceEnum{"t0_source", "t0_source", _enum_Reader_t0_source, 3};
// Five names for the values tolvane_get_ending can report; a value of 5 or above raises ValueError
// instead of indexing past the table.
constexpr EnumTable kEndingEnum{"ending", "follow_end", _enum_Reader_follow_end, 5};

// `reader` is null before construction and after close. Reads run without the
// interpreter lock (a pipe may block them): closing the object meanwhile only detaches
// the reader, which the read destroys when it returns.
struct ReaderObject {
    // PyObject_HEAD comes first so a ReaderObject pointer can be cast to PyObject. reader_spec
    // sizes instances as sizeof(ReaderObject), and PyType_GenericNew zero-fills the rest, so every
    // field below starts null or 0.
    PyObject_HEAD
    Reader *reader;
    // Set only by close_reader while `reading` is 1. run_read destroys it as soon as the read
    // returns, so a Reader is never freed while a read is using it.
    Reader *detached;  // closed while a read was using it
    // Written only by run_read, with the interpreter lock held on both sides of the unlocked read.
    // Any other thread holding the lock therefore sees a consistent value.
    int reading;       // 1 while a read runs without the interpreter lock
    // Owned reference, replaced by Reader_init through Py_XSETREF and cleared in Reader_dealloc.
    // It stays set after close so later error messages can still name the file.
    PyObject *path;    // the capture's path as str, for the errors that name it
};

// Idempotent: a second close finds `reader` null and returns. Closing during a read moves the
// pointer to `detached` instead of destroying it, and the read frees it afterwards.
void close_reader(ReaderObject *self) {
    if (!self->reader) return;
    if (self->reading)
        self->detached = self->reader;
    else
        tolvane_destroy(self->reader);
    // Cleared in both branches, so from here on live_reader raises "destroyed" for every member,
    // even while the detached read is still running.
    self->reader = nullptr;
}

// Every caller returns null (or -1) straight away on a null result, leaving this RuntimeError as
// the exception the Python caller sees.
Reader *live_reader(ReaderObject *self) {
    if (!self->reader) PyErr_SetString(PyExc_RuntimeError, "destroyed");
    return self->reader;
}

// Reading methods share the file position with a running follow-read, so they wait their turn.
Reader *idle_reader(ReaderObject *self) {
    Reader *reader = live_reader(self);
    // `reading` can only be 1 here if another thread is inside run_read, because that function
    // releases the interpreter lock. A second read, or a reset, would move the shared file
    // position under it.
    if (reader && self->reading) {
        PyErr_SetString(PyExc_RuntimeError, "a read is running on this Reader in another thread");
        return nullptr;
    }
    return reader;
}

// Exact, case-sensitive comparison in table order. For example, "ci16" returns its index in the
// table, while "CI16" returns -1. The index is passed on unchanged as the enum value.
int parse_name(const char *value, const char *const *names, int count) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(value, names[i]) == 0) return i;
    return -1;
}

// Why the file system would refuse the reader the file at path, as an errno, or 0.
int file_refusal(const char *path) {
    struct stat st;
    // A missing file gives ENOENT here, which raise_os_error turns into FileNotFoundError. A
    // missing parent directory or a non-directory in the path gives its own errno the same way.
    if (stat(path, &st) != 0) return errno;
    // stat succeeds on a directory, and access(R_OK) would too if the directory is readable. The
    // directory case is therefore reported explicitly as EISDIR, which becomes IsADirectoryError.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // access checks with the process's real user and group IDs. A denial gives EACCES, which
    // becomes PermissionError; 0 means no objection.
    return access(path, R_OK) != 0 ? errno : 0;
}

// Raises the OSError subclass of errno `code` naming `filename`, with `text` after the
// system's words for the code; null.
PyObject *raise_os_error(int code, PyObject *filename, const char *text = "") {
    // OSError called with (errno, message, filename) constructs the subclass matching the errno,
    // such as FileNotFoundError for ENOENT. The message is strerror(code) followed by `text`, for
    // example "No such file or directory (reading sample 42)". If construction fails, its own
    // exception is left set.
    PyObject *error = PyObject_CallFunction(PyExc_OSError, "isO", code, (std::strerror(code) + std::string(text)).c_str(),
                                            filename);
    if (error) {
        // Raising with the instance's own type keeps the errno subclass. Raising PyExc_OSError
        // with this value would also work, but this way the type is explicit.
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
    // Always null, so callers can write `return raise_os_error(...)` or ignore the result.
    return nullptr;
}

PyObject *fs_name(const std::string &path) {
    // The reverse of PyUnicode_FSConverter used on the arguments, so the filename in an error
    // decodes the same bytes the caller's path was encoded to.
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

// Raises the error of a file the reader could not open, naming the file the file system
// refused: the capture itself, or the metadata file of a SigMF data file. False when
// the file system has no objection.
bool refused_by_file_system(const std::string &path, PyObject *name) {
    // The comma operator raises first and then yields true, so the caller only has to return on
    // true.
    if (const int code = file_refusal(path.c_str())) return raise_os_error(code, name), true;
    // Only a SigMF data path gets the second check, because the reader must also open its metadata
    // file.
    if (!tolvane::is_sigmf_data_path(path)) return false;
    // base_of(path) with the metadata suffix appended names the metadata file whose refusal is
    // reported instead of the data file's.
    const std::string meta = tolvane::base_of(path) + std::string(tolvane::kSigmfMetaSuffix);
    const int code = file_refusal(meta.c_str());
    if (code == 0) return false;
    PyObject *meta_name = fs_name(meta);
    // Decoding failed and its exception stands. Returning true still tells the caller an error is
    // set.
    if (!meta_name) return true;
    raise_os_error(code, meta_name, " (the metadata of this SigMF data file)");
    Py_DECREF(meta_name);
    return true;
}

// tolvane_open_with without the interpreter lock: opening a FIFO waits for its writer, and
// detection for its first bytes. A signal that breaks the wait runs its Python handler: an
// exception it raises (KeyboardInterrupt) is the result, otherwise the open is tried again.
Reader *open_interruptibly(const char *path, const TolvaneOpenOptions &options, int32_t *error, char *why,
                           size_t why_size) {
    // The loop repeats only when the open was broken by a signal (EINTR) and the Python handlers
    // raised nothing, so a handled SIGWINCH, for instance, just retries the wait.
    for (;;) {
        Reader *reader = nullptr;
        Py_BEGIN_ALLOW_THREADS
        reader = tolvane_open_with(path, &options, error, why, why_size);
        Py_END_ALLOW_THREADS
        if (reader || *error != EINTR) return reader;
        // PyErr_CheckSignals runs the pending Python handlers with the lock held again. A nonzero
        // result means one raised, and that exception becomes the open's result.
        if (PyErr_CheckSignals() != 0) return nullptr;
    }
}

// The channel argument: None for none, else a whole number from 0.
bool parse_channel(PyObject *value, int64_t &channel) {
    // None leaves `channel` untouched, so the -1 set in Reader_init's options stays and means "no
    // channel chosen".
    if (value == Py_None) return true;
    // A non-integer raises TypeError and a value beyond long long raises OverflowError. Either way
    // the error shows as -1 with an exception set.
    const long long k = PyLong_AsLongLong(value);
    if (k == -1 && PyErr_Occurred()) return false;
    // A genuine -1 has no exception set, so it passes the check above and is rejected here
    // together with every other negative number.
    if (k < 0) {
        PyErr_SetString(PyExc_ValueError, "channel must not be negative");
        return false;
    }
    channel = k;
    return true;
}

int Reader_init(ReaderObject *self, PyObject *args, PyObject *kwargs) {
    // The format "O&|ssOz" takes path through PyUnicode_FSConverter, sample_type and endian as
    // str, channel as any object, and recording as str or None (None gives nullptr).
    static const char *kwlist[] = {"path", "sample_type", "endian", "channel", "recording", nullptr};
    PyObject *path = nullptr;
    const char *sample_type = "cf32";
    const char *endian = "le";
    PyObject *channel_arg = Py_None;
    const char *recording = nullptr;
    // PyUnicode_FSConverter hands back a new bytes reference in `path`, and rejects embedded NUL
    // bytes. That reference must be dropped on every path after success, as both branches below
    // do.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|ssOz", const_cast<char **>(kwlist),
                                     PyUnicode_FSConverter, &path, &sample_type, &endian, &channel_arg, &recording))
        return -1;
    // The counts 14 and 2 match kSampleTypeEnum and kEndianEnum. parse_name returns the enum value
    // or -1.
    const int stype = parse_name(sample_type, _enum_Reader_stype, 14);
    const int big = parse_name(endian, _enum_Reader_endian, 2);
    // When both names are bad, only sample_type is reported; endian is named only when sample_type
    // parsed.
    if (stype < 0 || big < 0) {
        if (stype < 0)
            PyErr_Format(PyExc_ValueError,
                         "sample_type must be one of \"cf32\", \"cf64\", \"ci32\", \"ci16\", \"ci8\", \"cu8\", \"cu16\", "
                         "\"rf32\", \"rf64\", \"ri32\", \"ri16\", \"ri8\", \"ru8\", \"ru16\", got '%s'",
                         sample_type);
        else
            PyErr_Format(PyExc_ValueError, "endian must be one of \"le\", \"be\", got '%s'", endian);
        Py_DECREF(path);
        return -1;
    }
    // The bytes are copied into `file` before the reference is released, so `file` stays valid for
    // the rest of the call.
    const std::string file(PyBytes_AS_STRING(path), static_cast<size_t>(PyBytes_GET_SIZE(path)));
    Py_DECREF(path);
    // The fields are sample type, big-endian flag, channel (-1 until parse_channel sets one) and
    // recording. `recording` points into the argument tuple's string and is only used during this
    // call.
    TolvaneOpenOptions options{stype, big, -1, recording};
    if (!parse_channel(channel_arg, options.channel)) return -1;
    PyObject *name = fs_name(file);
    if (!name) return -1;
    // The file system is checked before the reader opens anything. A missing or unreadable
    // capture, or its SigMF metadata, therefore raises the errno subclass naming that exact file,
    // and it is already raised when this returns true.
    if (refused_by_file_system(file, name)) {
        Py_DECREF(name);
        return -1;
    }
    int32_t error = 0;
    // The reader writes a NUL-terminated reason here when it refuses a capture for what it holds;
    // why[0] tells whether it did.
    char why[512];
    Reader *reader = open_interruptibly(file.c_str(), options, &error, why, sizeof why);
    if (!reader) {
        // An exception set here can only come from a signal handler run by open_interruptibly, and
        // it is kept unchanged.
        if (PyErr_Occurred()) {
            // the signal handler's exception stands
        } else if (error == ESPIPE) {
            raise_os_error(error, name, kPipeRefused);
        } else if (error != 0) {
            raise_os_error(error, name);
        } else {
            // errno 0 means the reader rejected the content. Its own reason is raised when it gave
            // one, else the generic kOpenFailed text.
            PyErr_SetString(PyExc_ValueError, why[0] != '\0' ? why : kOpenFailed);
        }
        Py_DECREF(name);
        return -1;
    }
    // With qn_interrupted as the stop function, the reader's follow waits poll the process-wide
    // interrupt state adopted in PyInit_tolvane.
    tolvane_set_stop_fn(reader, qn_interrupted);
    // __init__ can run again on a live object. The previous reader is closed first (or detached,
    // if a read is still using it) so it is not leaked.
    close_reader(self);
    self->reader = reader;
    // Py_XSETREF takes over the reference in `name` and drops the previous path, if any.
    Py_XSETREF(self->path, name);
    return 0;
}

void Reader_dealloc(ReaderObject *self) {
    // The type is read before tp_free, since `self` is invalid afterwards. Instances of a type
    // made by PyType_FromSpec hold a reference to it, which the final Py_DECREF releases.
    PyTypeObject *type = Py_TYPE(self);
    // A reader detached by an unfinished read is not touched here. Only the live pointer is
    // closed.
    close_reader(self);
    Py_CLEAR(self->path);
    type->tp_free(reinterpret_cast<PyObject *>(self));
    Py_DECREF(type);
}

// The caller's `out` as a contiguous writeable complex64 array (a new reference), or null.
PyArrayObject *output_array(PyObject *out) {
    if (!PyArray_Check(out)) {
        PyErr_SetString(PyExc_TypeError, kOutTypeError);
        return nullptr;
    }
    auto *array = reinterpret_cast<PyArrayObject *>(out);
    // PyArray_ISNOTSWAPPED rejects complex64 arrays in non-native byte order, whose bytes the
    // reader's samples would not match.
    if (PyArray_TYPE(array) != NPY_COMPLEX64 || !PyArray_ISNOTSWAPPED(array) ||
        !PyArray_IS_C_CONTIGUOUS(array) || !PyArray_ISWRITEABLE(array)) {
        PyErr_SetString(PyExc_TypeError, kOutTypeError);
        return nullptr;
    }
    // The checks above already ensure what these flags require. PyArray_FromAny consumes the
    // descriptor reference from PyArray_DescrFromType, and the returned reference is the caller's
    // to release.
    return reinterpret_cast<PyArrayObject *>(
        PyArray_FromAny(out, PyArray_DescrFromType(NPY_COMPLEX64), 0, 0,
                        NPY_ARRAY_CARRAY | NPY_ARRAY_WRITEABLE, nullptr));
}

// The read error a reader keeps: its errno (0 for none) and the sample it stopped at.
struct ReadError {
    // 0 means the reader keeps no error; otherwise this is an errno value.
    int code = 0;
    // Index of the first sample the error kept from being read.
    unsigned long long sample = 0;
};

// Raises the OSError of a read error, naming the capture and the sample; null.
PyObject *raise_read_error(ReaderObject *self, const ReadError &failure) {
    // For a failure at sample 1000 the text is " (reading sample 1000)", appended after the
    // errno's system words.
    const std::string text = " (reading sample " + std::to_string(failure.sample) + ")";
    // Falls back to None as the filename when no path was ever stored.
    PyObject *name = self->path ? self->path : Py_None;
    raise_os_error(failure.code, name, text.c_str());
    // The exception set by raise_os_error is an instance, so `value` is the OSError the caller
    // will see. The `sample` attribute is set on it before it is restored.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject *sample = PyLong_FromUnsignedLongLong(failure.sample);
    if (value && sample) PyObject_SetAttrString(value, "sample", sample);
    Py_XDECREF(sample);
    PyErr_Restore(type, value, traceback);
    return nullptr;
}

// Runs one read into `data` (capacity `cap`) without the interpreter lock (a pipe whose
// writer is a thread of this process must be able to run meanwhile), and takes the read
// error the reader then keeps.
size_t run_read(ReaderObject *self, Reader *reader, bool follow, size_t count, cf32 *data, size_t cap,
                ReadError &failure) {
    // Set before the lock is released, so a close_reader from another thread meanwhile detaches
    // the reader rather than destroying it mid-read.
    self->reading = 1;
    size_t got;
    Py_BEGIN_ALLOW_THREADS
    got = follow ? tolvane_read_follow(reader, count, data, cap) : tolvane_read(reader, count, data, cap);
    Py_END_ALLOW_THREADS
    self->reading = 0;
    // The reader's kept error is read after every read, so a call that delivered samples and then
    // failed is still reported.
    failure = {tolvane_get_error(reader), tolvane_get_error_sample(reader)};
    // A close during the read left the reader here, and it is destroyed now that nothing uses it.
    // After this, callers must not touch `reader` again; read_samples uses only the returned count
    // and `failure`.
    if (self->detached) {
        tolvane_destroy(self->detached);
        self->detached = nullptr;
    }
    return got;
}

PyObject *read_samples(ReaderObject *self, PyObject *args, PyObject *kwargs, bool follow) {
    static const char *kwlist[] = {"count", "out", nullptr};
    // Default request of one sample; `out` defaults to None, meaning a new array is allocated.
    Py_ssize_t count = 1;
    PyObject *out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|nO", const_cast<char **>(kwlist), &count, &out))
        return nullptr;
    // A closed reader, or a read running in another thread, is reported before the count is
    // validated.
    Reader *reader = idle_reader(self);
    if (!reader) return nullptr;
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "count must not be negative");
        return nullptr;
    }
    // The reader's per-call bound for `count`. It sizes the new array and sets the minimum length
    // of a caller's `out`.
    const size_t wanted = follow ? tolvane_read_follow_max_out(reader, static_cast<size_t>(count))
                                 : tolvane_read_max_out(reader, static_cast<size_t>(count));

    if (out == Py_None) {
        // The array is allocated at full `wanted` length and shrunk below when fewer samples
        // arrive.
        npy_intp size = static_cast<npy_intp>(wanted);
        PyObject *result = PyArray_SimpleNew(1, &size, NPY_COMPLEX64);
        if (!result) return nullptr;
        auto *array = reinterpret_cast<PyArrayObject *>(result);
        ReadError failure;
        const size_t got = run_read(self, reader, follow, wanted,
                                    static_cast<cf32 *>(PyArray_DATA(array)), wanted, failure);
        // On a read error the new array is released along with whatever this call put into it. The
        // raised exception carries the sample index where reading stopped.
        if (failure.code != 0) {
            Py_DECREF(result);
            return raise_read_error(self, failure);
        }
        // For example, with wanted 1024 and got 300, the array is resized in place to 300
        // elements. A refcheck of 0 is acceptable because nothing else references the fresh array
        // yet.
        if (got < wanted) {
            npy_intp shrunk = static_cast<npy_intp>(got);
            PyArray_Dims dims{&shrunk, 1};
            // PyArray_Resize returns None on success, which is only released here.
            PyObject *none = PyArray_Resize(array, &dims, 0, NPY_CORDER);
            if (!none) {
                Py_DECREF(result);
                return nullptr;
            }
            Py_DECREF(none);
        }
        return result;
    }

    PyArrayObject *array = output_array(out);
    if (!array) return nullptr;
    const size_t elements = static_cast<size_t>(PyArray_SIZE(array));
    // For example, an `out` of 512 elements with a count of 1024 raises ValueError before anything
    // is read.
    if (elements < wanted) {
        PyErr_Format(PyExc_ValueError, "out has %zu elements, need >= %zu", elements, wanted);
        Py_DECREF(array);
        return nullptr;
    }
    // Samples are written straight into the caller's memory, with the array's full length as the
    // capacity.
    cf32 *data = static_cast<cf32 *>(PyArray_DATA(array));
    ReadError failure;
    npy_intp got = static_cast<npy_intp>(run_read(self, reader, follow, wanted, data, elements, failure));
    // On error, the samples already written into `out` stay there; only the reference taken by
    // output_array is dropped.
    if (failure.code != 0) {
        Py_DECREF(array);
        return raise_read_error(self, failure);
    }
    // A one-dimensional view of the first `got` elements over the same memory. A read that returns
    // 300 into a 1024-element `out` yields a 300-element view.
    PyObject *view = PyArray_New(&PyArray_Type, 1, &got, NPY_COMPLEX64, nullptr, data, 0,
                                 NPY_ARRAY_CARRAY, nullptr);
    if (!view) {
        Py_DECREF(array);
        return nullptr;
    }
    // The reference from output_array passes to the view as its base, keeping the caller's array
    // alive as long as the view.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(view), reinterpret_cast<PyObject *>(array)) < 0) {
        Py_DECREF(view);
        return nullptr;
    }
    return view;
}

PyObject *ReaderObj_read(ReaderObject *self, PyObject *args, PyObject *kwargs) {
    return read_samples(self, args, kwargs, false);
}

PyObject *ReaderObj_read_follow(ReaderObject *self, PyObject *args, PyObject *kwargs) {
    return read_samples(self, args, kwargs, true);
}

// live_reader, not idle_reader, is used because computing a bound does not move the file position,
// so it may run during a read in another thread.
PyObject *max_out(ReaderObject *self, PyObject *arg, size_t (*bound)(const Reader *, size_t)) {
    Reader *reader = live_reader(self);
    if (!reader) return nullptr;
    // PyLong_AsSize_t raises OverflowError for a negative or too-large number and TypeError for a
    // non-integer.
    const size_t n = PyLong_AsSize_t(arg);
    if (n == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    return PyLong_FromSize_t(bound(reader, n));
}

PyObject *ReaderObj_read_max_out(ReaderObject *self, PyObject *arg) {
    return max_out(self, arg, tolvane_read_max_out);
}

PyObject *ReaderObj_read_follow_max_out(ReaderObject *self, PyObject *arg) {
    return max_out(self, arg, tolvane_read_follow_max_out);
}

PyObject *ReaderObj_reset(ReaderObject *self, PyObject *) {
    // reset moves the shared file position, so it waits for any running read just as the read
    // methods do.
    Reader *reader = idle_reader(self);
    if (!reader) return nullptr;
    tolvane_reset(reader);
    Py_RETURN_NONE;
}

PyObject *ReaderObj_close(ReaderObject *self, PyObject *) {
    // close is allowed during a read in another thread; close_reader then detaches the reader
    // instead of destroying it.
    close_reader(self);
    Py_RETURN_NONE;
}

PyObject *ReaderObj_enter(ReaderObject *self, PyObject *) {
    // A new reference to the Reader itself, as the `as` target.
    Py_INCREF(self);
    return reinterpret_cast<PyObject *>(self);
}

PyObject *ReaderObj_exit(ReaderObject *self, PyObject *) {
    // The exception arguments are ignored and None (false) is returned, so any exception in the
    // `with` body propagates.
    close_reader(self);
    Py_RETURN_NONE;
}

// ---- properties ----------------------------------------------------------------------

PyObject *enum_value(long value, const EnumTable &table) {
    // For example, an `ending` table of count 5 and a value of 5 raise "ending holds out-of-range
    // follow_end value 5 (valid: 0..4)".
    if (value < 0 || value >= table.count) {
        PyErr_Format(PyExc_ValueError, "%s holds out-of-range %s value %ld (valid: 0..%ld)", table.property,
                     table.enum_name, value, table.count - 1);
        return nullptr;
    }
    return PyUnicode_FromString(table.names[value]);
}

// Getter and Table are template parameters, so each property gets its own instantiation and the
// getset closure pointer stays unused.
template <auto Getter, const EnumTable &Table>
PyObject *Reader_getprop_enum(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    // The cast to long happens before the range check, so a negative enum value from the getter is
    // caught rather than used as an index.
    return reader ? enum_value(static_cast<long>(Getter(reader)), Table) : nullptr;
}

template <auto Getter>
PyObject *Reader_getprop_float(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    return reader ? PyFloat_FromDouble(Getter(reader)) : nullptr;
}

template <auto Getter>
PyObject *Reader_getprop_count(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    // Counts and offsets are returned unsigned, so they are never negative in Python.
    return reader ? PyLong_FromUnsignedLongLong(Getter(reader)) : nullptr;
}

PyObject *Reader_getprop_metadata(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    if (!reader) return nullptr;
    const char *text = tolvane_get_sigmf_meta(reader);
    // A null text means the capture has no SigMF document, and the property reads as None.
    if (!text) Py_RETURN_NONE;
    // "replace" turns invalid UTF-8 bytes into U+FFFD instead of raising, so reading the property
    // never fails on bad bytes.
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

template <auto Getter>
PyObject *Reader_getprop_budget(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    // The cast keeps the low 32 bits before conversion, matching what the setter stores.
    return reader ? PyLong_FromUnsignedLong(static_cast<uint32_t>(Getter(reader))) : nullptr;
}

// Budgets keep the low 32 bits of the value, so -1 reads back as 4294967295.
template <auto Setter>
int Reader_setprop_budget(ReaderObject *self, PyObject *value, void *) {
    Reader *reader = live_reader(self);
    if (!reader) return -1;
    // A null value means `del reader.follow_timeout_ms` (or the grace budget), which is refused.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete a follow budget");
        return -1;
    }
    // The Mask conversion never raises OverflowError but wraps. For example, -1 becomes all ones
    // and then 4294967295 after the cast, and 2**32 + 5 becomes 5. A non-integer raises TypeError.
    const unsigned long ms = PyLong_AsUnsignedLongMask(value);
    if (ms == static_cast<unsigned long>(-1) && PyErr_Occurred()) return -1;
    Setter(reader, static_cast<uint32_t>(ms));
    return 0;
}

template <typename T>
PyObject *element_list(const KeywordEntry *entry, PyObject *(*convert)(T)) {
    // `data` must hold `count` elements of T, chosen by the type code in Reader_decode_keywords.
    const T *values = static_cast<const T *>(entry->data);
    // A single element comes back as a bare number rather than a one-item list. A count of 0 gives
    // an empty list.
    if (entry->count == 1) return convert(values[0]);
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(entry->count));
    if (!list) return nullptr;
    for (uint64_t i = 0; i < entry->count; ++i) {
        PyObject *item = convert(values[i]);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over `item`, so it is not released here.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Every integer width widens to int64 through this function before becoming a Python int.
PyObject *from_int(int64_t v) { return PyLong_FromLongLong(v); }
PyObject *from_i8(int8_t v) { return from_int(v); }
PyObject *from_i16(int16_t v) { return from_int(v); }
PyObject *from_i32(int32_t v) { return from_int(v); }
PyObject *from_f32(float v) { return PyFloat_FromDouble(v); }

// Text keeps every byte: invalid UTF-8 becomes surrogate escapes instead of an error.
PyObject *Reader_decode_keywords(const KeywordEntry *entry) {
    switch (entry->type) {
    case 'A':
        // For "A" entries, `count` is the byte length, so the text need not be NUL-terminated.
        return PyUnicode_DecodeUTF8(static_cast<const char *>(entry->data),
                                    static_cast<Py_ssize_t>(entry->count), "surrogateescape");
    case 'B': return element_list<int8_t>(entry, from_i8);
    case 'I': return element_list<int16_t>(entry, from_i16);
    // "L" and "T" entries are both read as 32-bit signed integers.
    case 'L':
    case 'T': return element_list<int32_t>(entry, from_i32);
    case 'X': return element_list<int64_t>(entry, from_int);
    case 'F': return element_list<float>(entry, from_f32);
    case 'D': return element_list<double>(entry, PyFloat_FromDouble);
    // A type code outside this set raises ValueError, which fails the whole keywords or header
    // property.
    default: PyErr_Format(PyExc_ValueError, "unknown code '%c'", entry->type); return nullptr;
    }
}

// `what` and `tag_fn` only feed the error message. The three function pointers are the reader's
// count and per-index accessors, called for each index below `count`.
struct EntryAccess {
    const char *what;
    const char *tag_fn;
    size_t (*count)(const Reader *);
    const char *(*tag)(const Reader *, size_t);
    const KeywordEntry *(*entry)(const Reader *, size_t);
};

// Entries are inserted in index order. A tag that repeats overwrites the earlier value, since
// PyDict_SetItemString replaces existing keys.
PyObject *entries_dict(ReaderObject *self, const EntryAccess &access) {
    Reader *reader = live_reader(self);
    if (!reader) return nullptr;
    PyObject *dict = PyDict_New();
    if (!dict) return nullptr;
    const size_t n = access.count(reader);
    for (size_t i = 0; i < n; ++i) {
        const char *tag = access.tag(reader, i);
        const KeywordEntry *entry = access.entry(reader, i);
        // A null tag or entry at an index below the count raises RuntimeError naming the accessor
        // and the index, and discards the partial dict.
        if (!tag || !entry) {
            PyErr_Format(PyExc_RuntimeError, "%s: %s returned NULL at index %zu", access.what, access.tag_fn, i);
            Py_DECREF(dict);
            return nullptr;
        }
        PyObject *value = Reader_decode_keywords(entry);
        // PyDict_SetItemString does not take over `value`, so it is released after insertion and
        // on failure.
        if (!value || PyDict_SetItemString(dict, tag, value) < 0) {
            Py_XDECREF(value);
            Py_DECREF(dict);
            return nullptr;
        }
        Py_DECREF(value);
    }
    return dict;
}

PyObject *Reader_getprop_keywords(ReaderObject *self, void *) {
    // Built once as a constant, binding this property to the keyword accessors.
    static constexpr EntryAccess access{"keywords", "tolvane_keyword_tag", tolvane_num_keywords,
                                        tolvane_keyword_tag, tolvane_keyword};
    return entries_dict(self, access);
}

// A number, or None for the value that stands for "not given".
PyObject *float_or_none(double v) { return std::isnan(v) ? Py_NewRef(Py_None) : PyFloat_FromDouble(v); }

PyObject *segment_dict(const CaptureSegment &c) {
    // A null datetime becomes None. Invalid UTF-8 is kept as surrogate escapes, as with "A"
    // keywords.
    PyObject *datetime = c.datetime ? PyUnicode_DecodeUTF8(c.datetime, static_cast<Py_ssize_t>(std::strlen(c.datetime)),
                                                           "surrogateescape")
                                    : Py_NewRef(Py_None);
    // A negative global_index means none is given, and it reads as None.
    PyObject *index = c.global_index >= 0 ? PyLong_FromLongLong(c.global_index) : Py_NewRef(Py_None);
    // "N" takes over the float_or_none result, while "O" adds its own references to datetime and
    // index, which are therefore released afterwards whether or not the dict was built.
    PyObject *dict = datetime && index ? Py_BuildValue("{s:K,s:N,s:O,s:O}", "sample_start",
                                                       static_cast<unsigned long long>(c.sample_start), "frequency",
                                                       float_or_none(c.frequency), "datetime", datetime,
                                                       "global_index", index)
                                       : nullptr;
    Py_XDECREF(datetime);
    Py_XDECREF(index);
    return dict;
}

PyObject *Reader_getprop_captures(ReaderObject *self, void *) {
    Reader *reader = live_reader(self);
    if (!reader) return nullptr;
    const size_t n = tolvane_num_captures(reader);
    // If the list cannot be allocated, the loop never runs and null is returned with the
    // allocation error set.
    PyObject *list = PyList_New(static_cast<Py_ssize_t>(n));
    for (size_t i = 0; list && i < n; ++i) {
        // Each segment pointer is taken for an index below tolvane_num_captures and dereferenced
        // directly.
        PyObject *item = segment_dict(*tolvane_capture(reader, i));
        if (!item) {
            // On a failed segment, the partial list is dropped and null is returned with that
            // segment's error.
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject *Reader_getprop_header(ReaderObject *self, void *) {
    static constexpr EntryAccess access{"header", "tolvane_header_tag", tolvane_num_header_fields,
                                        tolvane_header_tag, tolvane_header_field};
    return entries_dict(self, access);
}

// ---- type and module -------------------------------------------------------------------

PyMethodDef reader_methods[] = {
    {"reset", reinterpret_cast<PyCFunction>(ReaderObj_reset), METH_NOARGS,
     "reset($self)\n--\n\nSeek back to the first sample (512 bytes into an attached BLUE file written by the\n"
     "writer, byte 0 of a .det, raw or SigMF payload) and restore the remaining-sample count.\n"
     "Metadata and keywords are unchanged."},
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ReaderObj_read)),
     METH_VARARGS | METH_KEYWORDS,
     "read($self, count=1, out=None)\n--\n\nRead up to `count` samples as complex64 at unit scale.\n\n"
     "Float wire types are reinterpreted, integer types divided by their full scale. Fewer\n"
     "samples come back at the end and an empty array once the capture is exhausted, so a\n"
     "loop on the length terminates. Never returns bytes past the declared payload.\n\n"
     "A read error is not the end: it raises OSError with the errno, the capture's path as\n"
     "filename and the index of the first sample it kept from being read as `sample` (every\n"
     "sample before it was returned, by earlier calls or, with `out`, into `out`). Later\n"
     "reads raise it again until reset().\n\n"
     "Parameters\n----------\ncount : int\n    Samples wanted (not negative).\n"
     "out : numpy.ndarray, optional\n    A writable, C-contiguous complex64 array of at least `count` elements;\n"
     "    the result is then a view of its first elements.\n\n"
     "Returns\n-------\nnumpy.ndarray\n    One-dimensional complex64 array of the samples read."},
    {"read_max_out", reinterpret_cast<PyCFunction>(ReaderObj_read_max_out), METH_O,
     "read_max_out($self, n, /)\n--\n\nThe per-call bound of read for a request of n samples: n. Buffers are sized per call,\n"
     "never for the whole capture."},
    {"read_follow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ReaderObj_read_follow)),
     METH_VARARGS | METH_KEYWORDS,
     "read_follow($self, count=1, out=None)\n--\n\nRead a capture that is still being written.\n\n"
     "Blocks (without holding the interpreter lock) until whole samples arrive and returns them\n"
     "like read; never consumes a partial sample. An empty result means the capture ended, and\n"
     "`ending` says how: \"eof\" once the writer closed and said so (a BLUE capture's end marker,\n"
     "the final metadata replacing a SigMF capture's provisional one, the end of an archive),\n"
     "\"timeout\" or \"interrupted\" when a bounded wait expired. With the default budgets (0) it waits forever. Closing the\n"
     "Reader from another thread meanwhile takes effect when this call returns. A read error\n"
     "raises OSError as in read."},
    {"read_follow_max_out", reinterpret_cast<PyCFunction>(ReaderObj_read_follow_max_out), METH_O,
     "read_follow_max_out($self, n, /)\n--\n\nThe per-call bound of read_follow for a request of n samples: n."},
    {"close", reinterpret_cast<PyCFunction>(ReaderObj_close), METH_NOARGS,
     "close($self)\n--\n\nRelease the capture now instead of at collection. Idempotent; every other member\n"
     "raises RuntimeError afterwards."},
    {"destroy", reinterpret_cast<PyCFunction>(ReaderObj_close), METH_NOARGS,
     "destroy($self)\n--\n\nSame as close()."},
    {"__enter__", reinterpret_cast<PyCFunction>(ReaderObj_enter), METH_NOARGS,
     "Context-manager entry: the Reader itself."},
    {"__exit__", reinterpret_cast<PyCFunction>(ReaderObj_exit), METH_VARARGS,
     "Context-manager exit: close(); never suppresses an exception."},
    {nullptr, nullptr, 0, nullptr},
};

// Casts the typed getter and setter templates to the generic getset signatures; ReaderObject
// starts with PyObject_HEAD, so the first parameter matches.
#define GETTER(fn) reinterpret_cast<getter>(fn)
#define SETTER(fn) reinterpret_cast<setter>(fn)

// Properties with a null setter are read-only. Only the two follow budgets can be assigned.
PyGetSetDef reader_getset[] = {
    {"follow_timeout_ms", GETTER(Reader_getprop_budget<tolvane_get_follow_timeout_ms>),
     SETTER(Reader_setprop_budget<tolvane_set_follow_timeout_ms>),
     "Budget in ms for waiting for data in read_follow; 0 waits forever. Stored as an unsigned\n"
     "32-bit value (the low 32 bits of what is set). An expired wait leaves `ending` at \"timeout\".",
     nullptr},
    {"follow_grace_ms", GETTER(Reader_getprop_budget<tolvane_get_follow_grace_ms>),
     SETTER(Reader_setprop_budget<tolvane_set_follow_grace_ms>),
     "Budget in ms for waiting for the end-of-capture marker after a stop request (the interrupt\n"
     "flag); 0 waits forever. It trades an unlikely hang for not losing the tail while the writer\n"
     "patches its header; an expired grace leaves `ending` at \"interrupted\".",
     nullptr},
    {"ending", GETTER((Reader_getprop_enum<tolvane_get_ending, kEndingEnum>)), nullptr,
     "How the last read_follow ended: \"none\" while live, \"eof\", \"timeout\", \"interrupted\", or\n"
     "\"truncated\" when the file became shorter than the position read (its writer cut it or began\n"
     "it anew, so what follows would not continue what was read).", nullptr},
    {"file_type", GETTER((Reader_getprop_enum<tolvane_get_file_type, kFileTypeEnum>)), nullptr,
     "\"raw\", \"csv\", \"blue\" or \"sigmf\", detected from content. \"raw\" is also the fallback for\n"
     "anything unrecognised (headerless interleaved I/Q at the sample_type passed).", nullptr},
    {"sample_type", GETTER((Reader_getprop_enum<tolvane_get_sample_type, kSampleTypeEnum>)), nullptr,
     "Wire sample type: authoritative for BLUE and SigMF, the echoed hint for raw and CSV.", nullptr},
    {"mode", GETTER((Reader_getprop_enum<tolvane_get_mode, kModeEnum>)), nullptr,
     "\"complex\" or \"scalar\"; only BLUE carries scalar samples, which come back with imaginary part 0.",
     nullptr},
    {"endian", GETTER((Reader_getprop_enum<tolvane_get_endian, kEndianEnum>)), nullptr,
     "\"le\" or \"be\": from head_rep for BLUE, the datatype suffix for SigMF, the hint for raw;\n"
     "CSV ignores it.", nullptr},
    {"fs", GETTER(Reader_getprop_float<tolvane_get_fs>), nullptr,
     "Sample rate in Hz: BLUE 1/xdelta, SigMF core:sample_rate; raw and CSV 0.0.", nullptr},
    {"fc", GETTER(Reader_getprop_float<tolvane_get_fc>), nullptr,
     "Centre frequency in Hz; see fc_source, which tells \"not found\" from a real 0 Hz.", nullptr},
    {"fs_source", GETTER((Reader_getprop_enum<tolvane_get_fs_source, kFsSourceEnum>)), nullptr,
     "Where fs came from: \"none\", \"xdelta\" or \"core:sample_rate\".", nullptr},
    {"t0", GETTER(Reader_getprop_float<tolvane_get_t0>), nullptr,
     "Start time in UNIX seconds (t = t0 + n/fs): the BLUE timecode (1950 base) converted (a zero\n"
     "timecode means unset), or the SigMF core:datetime of the first captures segment (else of\n"
     "global), any RFC 3339 form, read to the nanosecond as far as a float holds it. 0.0 when\n"
     "none is declared or the text is not a time; see t0_source.", nullptr},
    {"t0_source", GETTER((Reader_getprop_enum<tolvane_get_t0_source, kT0SourceEnum>)), nullptr,
     "Where t0 came from: \"none\", \"timecode\" (BLUE) or \"core:datetime\" (SigMF).", nullptr},
    {"num_samples", GETTER(Reader_getprop_count<tolvane_get_num_samples>), nullptr,
     "Samples in the capture: BLUE from data_size (or fewer, when the file holds fewer), raw and\n"
     "SigMF from the file length, CSV counted once on first access without moving the read\n"
     "position.", nullptr},
    {"declared_samples", GETTER(Reader_getprop_count<tolvane_get_declared_samples>), nullptr,
     "Samples the capture declares: a BLUE header's count, else num_samples. Above num_samples\n"
     "for a cut capture (a writer that died before writing all it declared).", nullptr},
    {"num_channels", GETTER(Reader_getprop_count<tolvane_get_num_channels>), nullptr,
     "Channels interleaved in the capture's frames: SigMF core:num_channels, else 1.", nullptr},
    {"channel", GETTER(Reader_getprop_count<tolvane_get_channel>), nullptr,
     "The channel read: the one chosen with channel=K, else 0.", nullptr},
    {"fc_source", GETTER((Reader_getprop_enum<tolvane_get_fc_source, kFcSourceEnum>)), nullptr,
     "Where fc came from: \"none\", \"FREQ\", \"RF_FREQ\", \"CENTER_FREQ\", \"F_C\" (BLUE keywords, in\n"
     "that order of preference) or \"core:frequency\" (SigMF).", nullptr},
    {"trailing_bytes", GETTER(Reader_getprop_count<tolvane_get_trailing_bytes>), nullptr,
     "Bytes after the last whole sample; non-zero means a wrong hint or a truncated capture.\n"
     "Always 0 for CSV.", nullptr},
    {"keywords", GETTER(Reader_getprop_keywords), nullptr,
     "The keyword area and extended header as {tag: value} in file order: str for \"A\", a number\n"
     "for a single element, a list for several. For a detached capture they come from the header file.",
     nullptr},
    {"captures", GETTER(Reader_getprop_captures), nullptr,
     "The capture's segments as dicts: sample_start, frequency (Hz), datetime (the text the capture\n"
     "gives) and global_index, None where a segment gives none. A SigMF recording has one per\n"
     "captures entry (a retune starts a new one), a BLUE capture one, raw and CSV none.", nullptr},
    {"metadata", GETTER(Reader_getprop_metadata), nullptr,
     "The SigMF metadata document (JSON text) of a SigMF capture as it was read: from its\n"
     ".sigmf-meta file, its archive member or the recording its collection names; None for\n"
     "other captures.", nullptr},
    {"data_offset", GETTER(Reader_getprop_count<tolvane_get_data_offset>), nullptr,
     "Offset in its file of the first sample: 512 after a BLUE header, the data member's in a\n"
     "SigMF archive, else 0.", nullptr},
    {"header", GETTER(Reader_getprop_header), nullptr,
     "Every BLUE header field under its name, raw; empty for other file types.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first lines up to "--" form the text signature that inspect and help() read for Reader's
// constructor.
constexpr const char *kReaderDoc =
    "Reader(path, sample_type=\"cf32\", endian=\"le\", channel=None, recording=None)\n--\n\n"
    "A capture opened for reading; the file type is detected from content.\n\n"
    "For a detached BLUE capture the path is normally the header file (<base>.tmp, <base>.prm\n"
    "or the writer's <base>.hdr) whose detached field points at <base>.det; passing the .det\n"
    "directly also works. A .sigmf-data path resolves its .sigmf-meta. sample_type and endian\n"
    "are hints for headerless files only; a wrong hint does not fail (see trailing_bytes).\n"
    "A SigMF recording of several interleaved channels (core:num_channels) is read one channel\n"
    "at a time: channel=K chooses it, and without one the recording is refused.\n"
    "A SigMF archive (a tar file, detected by content or by the name NAME.sigmf) opens its first\n"
    "recording, or the one recording=NAME names (see recordings()); its data member is read in\n"
    "place. An archive is complete: following it reads to its end and ends \"eof\".\n\n"
    "Raises\n------\nFileNotFoundError, IsADirectoryError, PermissionError\n"
    "    When the file system refuses the file, with its path as filename: the capture, or the\n"
    "    .sigmf-meta of a .sigmf-data path.\n"
    "OSError\n    When reading the capture's headers or metadata fails (its errno, the path).\n"
    "ValueError\n    For an unknown sample_type or endian, a negative channel, or a capture refused for\n"
    "    what it holds (saying why, when the reader can).";

// PyType_GenericNew zero-fills the object, so `reader`, `detached`, `reading` and `path` start
// null or 0 before Reader_init. close_reader and live_reader rely on that.
PyType_Slot reader_slots[] = {
    {Py_tp_doc, const_cast<char *>(kReaderDoc)},
    {Py_tp_dealloc, reinterpret_cast<void *>(Reader_dealloc)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {Py_tp_init, reinterpret_cast<void *>(Reader_init)},
    {Py_tp_new, reinterpret_cast<void *>(PyType_GenericNew)},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE: the type cannot be subclassed.
PyType_Spec reader_spec = {"tolvane.Reader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, reader_slots};

// recordings(path): the names tolvane_recordings lists, as a list of str.
PyObject *tolvane_recordings_py(PyObject *, PyObject *args, PyObject *kwargs) {
    // Only `path` is accepted, converted through PyUnicode_FSConverter like Reader's.
    static const char *kwlist[] = {"path", nullptr};
    PyObject *path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&", const_cast<char **>(kwlist), PyUnicode_FSConverter, &path))
        return nullptr;
    const std::string file(PyBytes_AS_STRING(path), static_cast<size_t>(PyBytes_GET_SIZE(path)));
    Py_DECREF(path);
    int32_t error = 0;
    char why[512];
    std::string names;
    size_t size = 0;
    Py_BEGIN_ALLOW_THREADS
    size = tolvane_recordings(file.c_str(), nullptr, 0, &error, why, sizeof why);
    if (size > 0) {
        names.resize(size);
        // The second call fills `names`. Its result is checked against the buffer size just after
        // the lock is retaken.
        size = tolvane_recordings(file.c_str(), names.data(), names.size(), &error, why, sizeof why);
    }
    Py_END_ALLOW_THREADS
    if (size == 0 || size > names.size()) {
        PyObject *name = fs_name(file);
        if (!name) return nullptr;
        // A nonzero errno becomes the matching OSError naming the path. Otherwise ValueError
        // carries the reader's reason or the default text.
        if (error != 0)
            raise_os_error(error, name, why[0] != '\0' ? why : "");
        else
            PyErr_Format(PyExc_ValueError, "%U: %s", name, why[0] != '\0' ? why : "holds no SigMF recording");
        Py_DECREF(name);
        return nullptr;
    }
    PyObject *list = PyList_New(0);
    // `names` holds NUL-terminated names back to back. For "a\0bc\0" (size 5), `at` goes 0, 2, 5,
    // yielding "a" and "bc" and then stopping.
    for (size_t at = 0; list && at < names.size(); at = names.find('\0', at) + 1) {
        PyObject *item = PyUnicode_DecodeFSDefault(names.c_str() + at);
        // Py_CLEAR nulls `list`, which ends the loop at its next test, and null is returned with
        // the error set.
        if (!item || PyList_Append(list, item) < 0) Py_CLEAR(list);
        Py_XDECREF(item);
    }
    return list;
}

PyMethodDef module_methods[] = {
    {"recordings", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tolvane_recordings_py)),
     METH_VARARGS | METH_KEYWORDS,
     "recordings(path)\n--\n\n"
     "The names of the recordings at path, in order: the members of a SigMF archive (a tar file,\n"
     "NAME.sigmf; each NAME.sigmf-meta member with its NAME.sigmf-data, NAME without the member's\n"
     "folder), the streams of a SigMF collection (NAME.sigmf-collection, its core:streams), or\n"
     "the one recording of a SigMF data or metadata file. Reader(path, recording=NAME) opens one.\n\n"
     "Raises OSError when path cannot be read, ValueError when it holds no SigMF recording\n"
     "(saying why)."},
    {nullptr, nullptr, 0, nullptr},
};

// A state size of -1 means the module keeps its state in globals rather than per module object.
PyModuleDef tolvane_module = {
    PyModuleDef_HEAD_INIT, "tolvane", "Tolvane module.", -1, module_methods, nullptr, nullptr, nullptr, nullptr,
};

// Every native module of the process polls the one interrupt state that the Python
// package holds, so a signal caught through any of them stops the waits of all.
int adopt_interrupt_state() {
    // An import failure leaves its ImportError set and fails module initialisation.
    PyObject *holder = PyImport_ImportModule("quennel.interrupt.interrupt");
    if (!holder) return -1;
    PyObject *capsule = PyObject_GetAttrString(holder, "_tq_pg_qn_interrupt_guard");
    Py_DECREF(holder);
    if (!capsule) return -1;
    // PyCapsule_GetPointer checks the capsule's name, raising an exception when it differs, so
    // only a capsule created under this name is adopted.
    void *state = PyCapsule_GetPointer(capsule, "quennel.qn_interrupt_guard._tq_procglobal");
    Py_DECREF(capsule);
    if (!state) return -1;
    // Once adopted, the qn_interrupted stop function installed on every Reader sees the stops
    // recorded by any native module sharing this state.
    qn_interrupt_guard_state_adopt(static_cast<InterruptState *>(state));
    return 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_tolvane(void) {
    // import_array must run before any numpy call. On failure it returns null from this function
    // with ImportError set.
    import_array();
    // A heap type created from reader_spec. Its instances hold references to it, released in
    // Reader_dealloc.
    PyObject *reader_type = PyType_FromSpec(&reader_spec);
    if (!reader_type) return nullptr;

    PyObject *module = PyModule_Create(&tolvane_module);
    if (!module) {
        Py_DECREF(reader_type);
        return nullptr;
    }
    // PyModule_AddObject takes over the reference only on success, so the type is released here on
    // failure.
    if (PyModule_AddObject(module, "Reader", reader_type) < 0) {
        Py_DECREF(reader_type);
        Py_DECREF(module);
        return nullptr;
    }
    // The interrupt state is adopted after Reader is added. On failure, releasing the module also
    // drops the type it holds.
    if (adopt_interrupt_state() != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
