"""SigMF collections: those sigmf-python writes read through tolvane (every recording, by
name), those quennel writes read by sigmf-python (stream hashes checked), and the refusals."""

import json
import os

import numpy as np
import pytest
import sigmf
from quennel.capture import Writer, write_collection
from quennel.errors import CaptureError

import tolvane

CODES = np.array([[c, -c] for c in range(-30000, 30000, 1111)], dtype=np.int16)


def as_samples(codes):
    """Samples the writer stores as exactly these ci16 codes (it truncates toward zero)."""
    return ((codes + np.sign(codes) * 0.25) / 32767).astype(np.float32).view(np.complex64).ravel()


def read_codes(path, **options):
    with tolvane.Reader(str(path), **options) as reader:
        return np.rint(reader.read(reader.num_samples + 1).view(np.float32) * 32767).astype(np.int16).reshape(-1, 2)


def test_a_collection_sigmf_python_writes_reads_recording_by_recording(tmp_path):
    parts = {"low": CODES[:20], "high": CODES[20:]}
    metafiles = []
    for name, codes in parts.items():
        codes.tofile(tmp_path / f"{name}.sigmf-data")
        meta = sigmf.SigMFFile(data_file=str(tmp_path / f"{name}.sigmf-data"),
                               global_info={sigmf.DATATYPE_KEY: "ci16_le", sigmf.SAMPLE_RATE_KEY: 1e6})
        meta.add_capture(0, metadata={sigmf.FREQUENCY_KEY: 1e9})
        meta.tofile(str(tmp_path / f"{name}.sigmf-meta"))
        metafiles.append(f"{name}.sigmf-meta")
    sigmf.SigMFCollection(metafiles=metafiles, base_path=str(tmp_path)).tofile(str(tmp_path / "band.sigmf-collection"))
    path = tmp_path / "band.sigmf-collection"
    assert tolvane.recordings(str(path)) == ["low", "high"]
    assert np.array_equal(read_codes(path), parts["low"])
    assert np.array_equal(read_codes(path, recording="high"), parts["high"])
    with pytest.raises(ValueError, match="holds no recording named 'mid' \\(it holds low, high\\)"):
        tolvane.Reader(str(path), recording="mid")


def test_a_collection_quennel_writes_reads_in_sigmf_python(tmp_path):
    os.mkdir(tmp_path / "night")
    for name, codes in (("day", CODES[:10]), ("night/late", CODES[10:])):
        writer = Writer(str(tmp_path / f"{name}.sigmf-data"), "sigmf", "ci16", fs=2e6)
        writer.write(as_samples(codes))
        writer.close()
    path = tmp_path / "all.sigmf-collection"
    write_collection(str(path), [str(tmp_path / "day.sigmf-data"), str(tmp_path / "night" / "late")],
                     description="two captures", license="CC0-1.0")
    document = json.loads(path.read_text())["collection"]
    assert [s["name"] for s in document["core:streams"]] == ["day", "night/late"]
    assert (document["core:description"], document["core:license"]) == ("two captures", "CC0-1.0")
    collection = sigmf.sigmffile.fromfile(str(path))  # checks each stream's hash
    assert collection.get_stream_names() == ["day", "night/late"]
    late = collection.get_SigMFFile(stream_name="night/late")
    assert np.allclose(late.read_samples().view(np.float32).reshape(-1, 2) * 32768, CODES[10:], atol=0)
    assert tolvane.recordings(str(path)) == ["day", "night/late"]
    assert np.array_equal(read_codes(path, recording="late"), CODES[10:])


def test_bad_collections_are_refused_saying_why(tmp_path):
    (tmp_path / "empty.sigmf-collection").write_text('{"collection": {"core:version": "1.2.0"}}')
    with pytest.raises(ValueError, match="not a SigMF collection: no \"collection\" object with a \"core:streams\""):
        tolvane.Reader(str(tmp_path / "empty.sigmf-collection"))
    (tmp_path / "gone.sigmf-collection").write_text('{"collection": {"core:streams": [{"name": "gone"}]}}')
    assert tolvane.recordings(str(tmp_path / "gone.sigmf-collection")) == ["gone"]
    with pytest.raises(ValueError, match="recording gone cannot be read: No such file or directory"):
        tolvane.Reader(str(tmp_path / "gone.sigmf-collection"))
    with pytest.raises(CaptureError, match="no such recording"):
        write_collection(str(tmp_path / "x.sigmf-collection"), [str(tmp_path / "gone")])
    with pytest.raises(CaptureError, match="lie in the collection's folder or below it"):
        write_collection(str(tmp_path / "night.sigmf-collection"), [str(tmp_path.parent / "elsewhere")])
    assert not (tmp_path / "x.sigmf-collection").exists()
