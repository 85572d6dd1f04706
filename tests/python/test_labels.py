"""Burst labels by family: the class name, the SigMF signal:detail and the occupied band
that annotations of captures, GNU Radio burst tags and dataset SigMF exports carry."""

import ctypes
import json

import numpy as np
import pytest
from quennel._native import kettara_lib, libc, tolvane_lib
from quennel.dataset import Dataset
from scipy import integrate

FS, FC = 1e6, 100e6
RECT = 20.571610589020406  # symbol rates of the 99 % power band of a rectangular pulse


def annotations(*sources):
    """The SigMF annotations the capture library writes for one segment summing the sources."""
    kettara = kettara_lib()
    scene = {"segments": [{"fs": FS, "num_samples": 100, "sum": list(sources)}]}
    composer = kettara.wfm_compose_from_json(json.dumps(scene).encode())
    assert composer
    try:
        n = ctypes.c_uint64()
        segments = kettara.wfm_compose_segments(composer, ctypes.byref(n), None, None)
        text = tolvane_lib().wfm_sigmf_meta_json(0, 0, segments, n.value, 0.0, FC, 0.0)
        doc = json.loads(ctypes.string_at(text).decode())
        libc().free(text)
    finally:
        kettara.wfm_compose_destroy(composer)
    return doc


def detail(mod_class, order, symbol_rate, shaping, **more):
    return {"type": "digital", "mod_class": mod_class, "order": order, "symbol_rate": symbol_rate,
            "shaping": shaping, **more}


def analog(mod_class):
    return {"type": "analog", "mod_class": mod_class}


# source, its label, its signal:detail (None: no modulation class), its occupied bandwidth
FAMILIES = [
    ({"type": "bpsk", "sps": 100}, "bpsk", detail("psk", 2, 1e4, "rect"), RECT * 1e4),
    ({"type": "qpsk", "sps": 8}, "qpsk", detail("psk", 4, 1.25e5, "rect"), FS),  # the whole band at most
    ({"type": "8psk", "sps": 4, "pulse": "rrc", "rrc_beta": 0.2}, "8psk",
     detail("psk", 8, 2.5e5, "rrc", rrc_beta=0.2), 1.2 * 2.5e5),
    ({"type": "64qam", "sps": 4, "pulse": "rrc", "rrc_beta": 0.25}, "64qam",
     detail("qam", 64, 2.5e5, "rrc", rrc_beta=0.25), 1.25 * 2.5e5),
    ({"type": "16apsk", "sps": 8, "pulse": "rrc"}, "16apsk", detail("apsk", 16, 1.25e5, "rrc", rrc_beta=0.35),
     1.35 * 1.25e5),
    ({"type": "4ask", "sps": 50}, "4ask", detail("ask", 4, 2e4, "rect"), RECT * 2e4),
    ({"type": "bits", "pattern": "1011", "modulation": "16qam", "sps": 40}, "bits",
     detail("qam", 16, 2.5e4, "rect"), RECT * 2.5e4),
    ({"type": "dsss", "data_code": "1110010", "pattern": "10110", "sps": 25}, "dsss",
     detail("psk", 2, 4e4, "rect", spreading="dsss"), RECT * 4e4),
    ({"type": "msk", "sps": 8}, "msk", detail("fsk", 2, 1.25e5, "rect"), 2.5 * 1.25e5),
    ({"type": "4gfsk", "sps": 10}, "4gfsk", detail("fsk", 4, 1e5, "gaussian"), 5 * 1e5),
    ({"type": "bits", "pattern": "10", "modulation": "2fsk", "mod_index": 2, "sps": 20}, "bits",
     detail("fsk", 2, 5e4, "rect"), 4 * 5e4),
    ({"type": "am-dsb", "message": "noise", "message_bandwidth": 0.03}, "am-dsb", analog("am"), 0.06 * FS),
    ({"type": "am-dsb-sc", "message_freq": 0.02}, "am-dsb-sc", analog("am"), 0.04 * FS),
    ({"type": "fm", "fm_deviation": 0.1, "message_freq": 0.02}, "fm", analog("fm"), 2 * 0.12 * FS),  # Carson
    ({"type": "ofdm"}, "ofdm-64", detail("ofdm", 4, FS / 80, "rect"), 53 * FS / 64),
    ({"type": "bits", "modulation": "ofdm", "pattern": "10", "fft_size": 256, "cp_len": 0,
      "subcarrier_modulation": "64qam"}, "bits", detail("ofdm", 64, FS / 256, "rect"), 209 * FS / 256),
    ({"type": "tone"}, "tone", None, 0.0),
    ({"type": "noise", "level": -10}, "noise", None, FS),
]


@pytest.mark.parametrize("source, label, signal, bandwidth", FAMILIES, ids=lambda v: str(v)[:40])
def test_annotations_carry_the_class_its_detail_and_the_occupied_band(source, label, signal, bandwidth):
    freq = 1e5
    doc = annotations({**source, "freq": freq})
    note = doc["annotations"][0]
    assert note["core:label"] == label
    assert note.get("signal:detail") == signal
    centre = FC if source["type"] == "noise" else FC + freq
    assert (note["core:freq_lower_edge"], note["core:freq_upper_edge"]) == \
        pytest.approx((centre - bandwidth / 2, centre + bandwidth / 2))
    declared = [e["name"] for e in doc["global"]["core:extensions"]]
    assert ("signal" in declared) == (signal is not None)


@pytest.mark.parametrize("name, lower, upper", [("am-usb", 0.0, 0.02), ("am-lsb", -0.02, 0.0)])
def test_a_single_sideband_occupies_its_side_of_the_carrier(name, lower, upper):
    note = annotations({"type": name, "freq": 1e5, "message_freq": 0.02})["annotations"][0]
    assert (note["core:freq_lower_edge"], note["core:freq_upper_edge"]) == \
        pytest.approx((FC + 1e5 + lower * FS, FC + 1e5 + upper * FS))
    assert note["signal:detail"] == analog("am")


def test_a_chirp_occupies_its_sweep():
    note = annotations({"type": "chirp", "freq": -1e5, "f_end": 2e5})["annotations"][0]
    assert (note["core:freq_lower_edge"], note["core:freq_upper_edge"]) == (FC - 1e5, FC + 2e5)
    assert "signal:detail" not in note


def test_the_rectangular_band_holds_99_percent_of_the_sinc_squared_spectrum():
    def power_within(half):
        return 2 * integrate.quad(lambda f: np.sinc(f) ** 2, 0, half, limit=400)[0]

    assert power_within(RECT / 2) == pytest.approx(0.99, abs=1e-9)
    # The first band that holds it: slightly narrower bands hold less.
    assert power_within(RECT / 2 - 0.01) < 0.99


@pytest.mark.parametrize("source, label, signal, bandwidth", [f for f in FAMILIES if f[2]], ids=lambda v: str(v)[:40])
def test_dataset_labels_agree_with_the_capture_library(source, label, signal, bandwidth):
    burst = Dataset({"examples": 1, "length": 4096, "fs": FS,
                     "classes": [{"name": "c", "source": {**source, "freq": 1e5}}]})[0][1]["bursts"][0]
    assert burst["label"] == label and json.loads(burst["signal_detail"]) == signal
    assert (burst["freq_lower"], burst["freq_upper"]) == pytest.approx((1e5 - bandwidth / 2, 1e5 + bandwidth / 2))


def test_an_odd_count_of_subcarriers_has_one_more_below_the_carrier():
    note = annotations({"type": "ofdm", "fft_size": 16, "subcarriers": 15})["annotations"][0]
    spacing = FS / 16
    assert (note["core:freq_lower_edge"], note["core:freq_upper_edge"]) == \
        pytest.approx((FC - 8.5 * spacing, FC + 7.5 * spacing))
    assert note["core:label"] == "ofdm-16"
