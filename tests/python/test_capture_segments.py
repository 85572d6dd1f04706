"""Capture segments: every SigMF captures entry (a retune starts one) and the one segment of a
BLUE capture, as the reader, quennel info and GNU Radio's capture source report them."""

import datetime
import json

import numpy as np
import pytest
import sigmf
from quennel.capture import Writer
from quennel.cli.info import capture_facts
from sigmf.utils import SIGMF_DATETIME_ISO8601_FMT
from test_cli import quennel

import tolvane

RETUNED = [
    {"sample_start": 0, "frequency": 1e9, "datetime": "2024-05-06T07:08:09.500000Z", "global_index": 0},
    {"sample_start": 40000, "frequency": 1.2e9, "datetime": None, "global_index": None},
    {"sample_start": 70000, "frequency": None, "datetime": None, "global_index": 12},
]


def retuned_recording(tmp_path):
    """A recording sigmf-python writes with a retune at sample 40000 and a third segment."""
    data_file = tmp_path / "retuned.sigmf-data"
    np.zeros(80000, np.complex64).tofile(data_file)
    meta = sigmf.SigMFFile(data_file=str(data_file), global_info={sigmf.DATATYPE_KEY: "cf32_le",
                                                                  sigmf.SAMPLE_RATE_KEY: 1e6})
    meta.add_capture(0, metadata={sigmf.FREQUENCY_KEY: 1e9, sigmf.DATETIME_KEY: RETUNED[0]["datetime"],
                                  "core:global_index": 0})
    meta.add_capture(40000, metadata={sigmf.FREQUENCY_KEY: 1.2e9})
    meta.add_capture(70000, metadata={"core:global_index": 12})
    meta.tofile(str(tmp_path / "retuned.sigmf-meta"))
    return data_file


def test_every_captures_entry_is_a_segment_and_info_lists_them(tmp_path, capsys):
    data_file = retuned_recording(tmp_path)
    with tolvane.Reader(data_file) as reader:
        assert reader.captures == RETUNED
        assert (reader.fc, reader.fc_source) == (1e9, "core:frequency")
        assert (reader.t0, reader.t0_source) == (1714979289.5, "core:datetime")  # the first segment's
    assert capture_facts(str(data_file))["captures"] == RETUNED
    from quennel.cli import main
    assert main(["info", str(data_file)]) == 0
    listed = [line for line in capsys.readouterr().out.splitlines() if "from sample" in line]
    assert listed == ["captures     from sample 0, 1 GHz, 2024-05-06T07:08:09.500000Z, global index 0",
                      "             from sample 40000, 1.2 GHz",
                      "             from sample 70000, global index 12"]


def test_a_blue_capture_is_one_segment_and_raw_has_none(tmp_path):
    path = tmp_path / "one.blue"
    writer = Writer(str(path), "blue", sample_type="ci16", fc=433.92e6)
    writer.write(np.zeros(8, np.complex64))
    writer.close()
    with tolvane.Reader(path) as reader:
        assert reader.captures == [{"sample_start": 0, "frequency": 433.92e6, "datetime": None,
                                    "global_index": None}]
    (tmp_path / "x.iq").write_bytes(bytes(16))
    with tolvane.Reader(tmp_path / "x.iq") as reader:
        assert reader.captures == []


def dated_recording(tmp_path, text):
    """A recording sigmf-python writes, whose one captures entry has the datetime text."""
    data_file = tmp_path / "dated.sigmf-data"
    np.zeros(100, np.complex64).tofile(data_file)
    meta = sigmf.SigMFFile(data_file=str(data_file), global_info={sigmf.DATATYPE_KEY: "cf32_le",
                                                                  sigmf.SAMPLE_RATE_KEY: 1e6})
    meta.add_capture(0, metadata={sigmf.DATETIME_KEY: text})
    meta.tofile(str(tmp_path / "dated.sigmf-meta"), skip_validate=True)
    return data_file


# A start time that SigMF declares is read back (sigmf-python's own format, any fraction,
# an offset), shown by info and carried by convert as the same text.
@pytest.mark.parametrize("text, t0, shown, written", [
    (datetime.datetime(2023, 11, 14, 22, 13, 20, 250000).strftime(SIGMF_DATETIME_ISO8601_FMT), 1700000000.25,
     "2023-11-14T22:13:20.250000Z", "2023-11-14T22:13:20.250000Z"),
    ("2023-11-14T22:13:20.123456789Z", 1700000000.123456789, "2023-11-14T22:13:20.123457Z",
     "2023-11-14T22:13:20.123456Z"),  # info rounds to the microsecond, the writer truncates
    ("2023-11-15T00:13:20.5+02:00", 1700000000.5, "2023-11-14T22:13:20.500000Z", "2023-11-14T22:13:20.500000Z"),
])
def test_sigmf_start_time_is_read_shown_and_carried(tmp_path, text, t0, shown, written):
    data_file = dated_recording(tmp_path, text)
    with tolvane.Reader(data_file) as reader:
        assert reader.t0_source == "core:datetime" and reader.t0 == pytest.approx(t0, abs=2.4e-7)
    _, out, _ = quennel("info", data_file, check_status=0)
    assert f"start time   {shown}  (from core:datetime)" in out.splitlines()
    quennel("convert", data_file, tmp_path / "copy.sigmf-data", check_status=0)
    copied = json.loads((tmp_path / "copy.sigmf-meta").read_text())["captures"][0]["core:datetime"]
    assert copied == written
    quennel("convert", tmp_path / "copy.sigmf-data", tmp_path / "again.sigmf-data", check_status=0)
    assert json.loads((tmp_path / "again.sigmf-meta").read_text())["captures"][0]["core:datetime"] == copied


def test_a_datetime_that_is_no_time_declares_none_and_says_why(tmp_path):
    data_file = dated_recording(tmp_path, "14 Nov 2023, 22:13")
    with tolvane.Reader(data_file) as reader:
        assert (reader.t0, reader.t0_source) == (0.0, "none")
        assert reader.captures[0]["datetime"] == "14 Nov 2023, 22:13"
    why = "core:datetime '14 Nov 2023, 22:13' is not an RFC 3339 time such as 2023-11-14T22:13:20.25Z"
    _, out, _ = quennel("info", data_file, check_status=0)
    assert f"start time   not declared  ({why})" in out.splitlines()
    status, _, err = quennel("convert", data_file, tmp_path / "copy.blue")
    assert status == 0 and why in err and "declares no start time (give --t0)" in err
