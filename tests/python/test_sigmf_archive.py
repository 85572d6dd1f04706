"""SigMF archives (tar files of .sigmf-meta and .sigmf-data members): those quennel writes read
by sigmf-python, those sigmf-python writes read by quennel, several recordings in one archive,
and the clear refusal of every damaged one."""

import io
import json
import os
import tarfile
import threading
from types import SimpleNamespace

import numpy as np
import pytest
import sigmf
from quennel.capture import Writer
from quennel.cli import main

import tolvane

CODES = np.array([[c, -c] for c in range(-32767, 32768, 97)], dtype=np.int16)


def sigmf_pair(folder, name, samples, datatype="ci16_le", fc=1e9):
    """A recording sigmf-python writes from samples (interleaved components)."""
    data = folder / f"{name}.sigmf-data"
    samples.tofile(data)
    meta = sigmf.SigMFFile(data_file=str(data), global_info={sigmf.DATATYPE_KEY: datatype,
                                                             sigmf.SAMPLE_RATE_KEY: 2e6})
    meta.add_capture(0, metadata={sigmf.FREQUENCY_KEY: fc})
    return meta


def add_member(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))


def codes_read(path, **options):
    """The ci16 codes of a capture, and what its reader declares."""
    with tolvane.Reader(str(path), **options) as reader:
        samples = reader.read(reader.num_samples + 1)
        facts = SimpleNamespace(file_type=reader.file_type, fs=reader.fs, fc=reader.fc, num_samples=reader.num_samples)
    return np.rint(samples.view(np.float32) * 32767).astype(np.int16).reshape(-1, 2), facts


def as_samples(codes):
    """Samples the writer stores as exactly these ci16 codes (it truncates toward zero)."""
    return ((codes + np.sign(codes) * 0.25) / 32767).astype(np.float32).view(np.complex64).ravel()


def test_archive_quennel_writes_reads_in_sigmf_python_exactly(tmp_path):
    writer = Writer(str(tmp_path / "rx.sigmf"), "sigmf", "ci16", fs=2e6, fc=433.92e6, hw="RTL-SDR")
    writer.write(as_samples(CODES))
    writer.close()
    assert tarfile.open(tmp_path / "rx.sigmf").getnames() == ["rx", "rx/rx.sigmf-data", "rx/rx.sigmf-meta"]
    recording = sigmf.sigmffile.fromfile(str(tmp_path / "rx.sigmf"), autoscale=False)
    assert np.array_equal(recording.read_samples().view(np.float32).reshape(-1, 2), CODES)
    assert recording.get_global_field("core:hw") == "RTL-SDR"
    assert recording.get_captures()[0][sigmf.FREQUENCY_KEY] == 433.92e6
    codes, reader = codes_read(tmp_path / "rx.sigmf")
    assert np.array_equal(codes, CODES) and (reader.file_type, reader.fs, reader.fc) == ("sigmf", 2e6, 433.92e6)
    assert tolvane.recordings(str(tmp_path / "rx.sigmf")) == ["rx"]


def test_archive_sigmf_python_writes_reads_in_place_by_content(tmp_path):
    sigmf_pair(tmp_path, "cap", CODES).tofile(str(tmp_path / "cap"), toarchive=True)
    os.rename(tmp_path / "cap.sigmf", tmp_path / "cap.tar")  # found by content, not by name
    codes, reader = codes_read(tmp_path / "cap.tar")
    assert np.array_equal(codes, CODES) and reader.fc == 1e9 and reader.num_samples == len(CODES)


def test_archive_of_several_recordings_opens_each_by_name(tmp_path):
    pairs = {"first": CODES[:50], "second": CODES[50:]}
    with tarfile.open(tmp_path / "two.sigmf", "w", format=tarfile.GNU_FORMAT) as tar:
        for name, samples in pairs.items():
            meta = sigmf_pair(tmp_path, name, samples, fc=len(samples))
            # A long folder name takes a GNU long-name record.
            folder = "f" * 120 if name == "second" else name
            add_member(tar, f"{folder}/{name}.sigmf-meta", json.dumps(meta._metadata).encode())
            add_member(tar, f"{folder}/{name}.sigmf-data", samples.tobytes())
    assert tolvane.recordings(str(tmp_path / "two.sigmf")) == ["first", "second"]
    for name, samples in pairs.items():
        codes, reader = codes_read(tmp_path / "two.sigmf", recording=name)
        assert np.array_equal(codes, samples) and reader.fc == len(samples)
    assert np.array_equal(codes_read(tmp_path / "two.sigmf")[0], pairs["first"])
    with pytest.raises(ValueError, match="holds no recording named 'third' \\(it holds first, second\\)"):
        tolvane.Reader(str(tmp_path / "two.sigmf"), recording="third")


def test_pax_names_and_sizes_are_read(tmp_path):
    with tarfile.open(tmp_path / "pax.sigmf", "w", format=tarfile.PAX_FORMAT) as tar:
        meta = sigmf_pair(tmp_path, "é" * 60, CODES)
        add_member(tar, "é" * 60 + ".sigmf-meta", json.dumps(meta._metadata).encode())
        add_member(tar, "é" * 60 + ".sigmf-data", CODES.tobytes())
    assert tolvane.recordings(str(tmp_path / "pax.sigmf")) == ["é" * 60]
    assert np.array_equal(codes_read(tmp_path / "pax.sigmf")[0], CODES)


def archive_bytes(tmp_path, members):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in members:
            add_member(tar, name, data)
    return bytearray(buffer.getvalue())


def damaged(tmp_path, kind):
    meta = json.dumps(sigmf_pair(tmp_path, "x", CODES)._metadata).encode()
    whole = archive_bytes(tmp_path, [("x.sigmf-meta", meta), ("x.sigmf-data", CODES.tobytes())])
    data_header = 512 + (len(meta) + 511) // 512 * 512
    if kind == "truncated":
        return whole[: data_header + 512 + 1000]
    if kind == "checksum":
        whole[data_header + 3] ^= 1
        return whole
    if kind == "size":
        whole[data_header + 124: data_header + 136] = b"9" * 12
        return whole
    if kind == "no recording":
        return archive_bytes(tmp_path, [("notes.txt", b"hello")])
    if kind == "no data":
        return archive_bytes(tmp_path, [("x.sigmf-meta", meta)])
    if kind == "not tar":
        return bytearray(b"\x01" * 2048)
    return archive_bytes(tmp_path, [("x.sigmf-meta", b"{not json"), ("x.sigmf-data", CODES.tobytes())])


@pytest.mark.parametrize("kind, message", [
    ("truncated", "tar member x.sigmf-data is truncated: it declares 2704 bytes, the archive holds 1000"),
    ("checksum", "damaged tar header at byte 1024 \\(its checksum does not match\\)"),
    ("size", "damaged tar header at byte 1024"),
    ("no recording", "a tar archive that holds no SigMF recording \\(no .sigmf-meta member\\)"),
    ("no data", "the SigMF archive's x.sigmf-meta has no x.sigmf-data beside it"),
    ("not tar", "not a tar archive"),
    ("bad meta", "the SigMF archive's x.sigmf-meta is not SigMF metadata quennel can read"),
])
def test_damaged_archives_are_refused_saying_why(tmp_path, kind, message):
    path = tmp_path / "bad.sigmf"
    path.write_bytes(bytes(damaged(tmp_path, kind)))
    with pytest.raises(ValueError, match=message):
        tolvane.Reader(str(path))
    if kind not in ("no data", "bad meta"):  # those list their recording
        with pytest.raises(ValueError, match=message):
            tolvane.recordings(str(path))


def test_an_archive_through_a_pipe_is_refused(tmp_path):
    archive = tmp_path / "a.sigmf"
    Writer(str(archive), "sigmf", "ci16").close()
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    feeder = threading.Thread(target=lambda: fifo.write_bytes(archive.read_bytes()))
    feeder.start()
    with pytest.raises(ValueError, match="a SigMF archive cannot be read from a pipe"):
        tolvane.Reader(str(fifo))
    feeder.join()


def test_following_an_archive_reads_it_to_its_end(tmp_path):
    writer = Writer(str(tmp_path / "f.sigmf"), "sigmf", "ci16")
    writer.write(as_samples(CODES))
    writer.close()
    with tolvane.Reader(str(tmp_path / "f.sigmf")) as reader:
        assert len(reader.read_follow(10000)) == len(CODES)
        assert len(reader.read_follow(10)) == 0 and reader.ending == "eof"


def test_render_and_convert_write_archives(tmp_path, capsys):
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({"segments": [{"type": "bpsk", "fs": 1e6, "sps": 8, "num_samples": 4000}]}))
    assert main(["render", str(scene), "-o", str(tmp_path / "s.sigmf"), "--fc", "1e9", "--author", "me", "-q"]) == 0
    assert sorted(os.listdir(tmp_path)) == ["s.sigmf", "scene.json"]
    recording = sigmf.sigmffile.fromfile(str(tmp_path / "s.sigmf"))  # checks core:sha512 too
    assert len(recording.get_annotations()) == 1 and recording.get_global_field("core:author") == "me"
    assert recording.get_global_field("core:sha512")
    assert main(["verify", str(tmp_path / "s.sigmf"), "-q"]) == 0  # the recipe and checksum of the member
    assert main(["convert", str(tmp_path / "s.sigmf"), str(tmp_path / "t.sigmf-data"), "-q"]) == 0
    with tolvane.Reader(str(tmp_path / "s.sigmf")) as archived:
        assert archived.data_offset == 4096 and json.loads(archived.metadata)["annotations"] == json.loads(
            (tmp_path / "t.sigmf-meta").read_text())["annotations"]  # carried by convert
    assert main(["convert", str(tmp_path / "t.sigmf-data"), str(tmp_path / "u.sigmf"), "-q"]) == 0
    with tolvane.Reader(str(tmp_path / "s.sigmf")) as a, tolvane.Reader(str(tmp_path / "u.sigmf")) as b:
        assert np.array_equal(a.read(5000), b.read(5000))
    assert tolvane.recordings(str(tmp_path / "u.sigmf")) == ["u"]
