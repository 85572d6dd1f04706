"""The linear-modulation and frequency-keying source types and bits mappings, checked by
receivers written from their definitions: exact bits at high SNR, symbol error rates against
theory, unit power, spectra, the composition equal to plan renders and blobs, and refusals
with their reasons."""

import json
import math
import re
import subprocess
import sys

import numpy as np
import pytest
from quennel._native import kettara_lib
from quennel.errors import FramingError
from quennel.scene import Composer
from scipy import integrate, optimize, special

import kettara

PSK = {"8psk": 8, "16psk": 16, "32psk": 32, "64psk": 64}
QAM = {"16qam": 16, "64qam": 64, "256qam": 256, "1024qam": 1024}
ASK = {"4ask": 4, "8ask": 8}
NEAREST = {"32qam": 32, "128qam": 128, "16apsk": 16, "32apsk": 32}  # decided by the nearest point
LINEAR = [*PSK, *QAM, "oqpsk", "pi4qpsk", "ook", *ASK, *NEAREST]
BITS_PER_SYMBOL = {**{n: int(math.log2(m)) for n, m in {**PSK, **QAM, **ASK, **NEAREST}.items()},
                   "oqpsk": 2, "pi4qpsk": 2, "ook": 1}
# Frequency keyings: (order, modulation index, Gaussian bt or None).
KEYINGS = {"2fsk": (2, 1.0, None), "4fsk": (4, 1.0, None), "8fsk": (8, 1.0, None), "2gfsk": (2, 1.0, 0.5),
           "4gfsk": (4, 1.0, 0.5), "msk": (2, 0.5, None), "gmsk": (2, 0.5, 0.3)}
ANALOG = ("am-dsb", "am-dsb-sc", "am-usb", "am-lsb", "fm")
ODD_SPS = "oqpsk needs an even sps: its quadrature rail runs half a symbol (sps / 2 samples) late"


def compose(scene: dict, chunks=None) -> np.ndarray:
    """The whole stream of the scene's composer, read in the given chunk sizes (cycled)."""
    sizes = chunks or [4096]
    blocks = []
    with Composer(json.dumps(scene)) as composer:
        for k in range(1 << 30):
            block = np.empty(sizes[k % len(sizes)], np.complex64)
            n = composer.read(block)
            if n == 0:
                return np.concatenate(blocks)
            blocks.append(block[:n])


def one(source: dict, num_samples: int) -> dict:
    return {"segments": [{**source, "num_samples": num_samples}]}


# ---- the receiver, from the definitions --------------------------------------------------

def gray(i):
    return i ^ (i >> 1)


def pam_index(x, levels):
    """Index j of the nearest level 2j - (levels - 1) of a rail."""
    return np.clip(np.rint((x + levels - 1) / 2), 0, levels - 1).astype(np.int64)


def cross_qam(m: int) -> np.ndarray:
    """The rectangular Gray grid (first bits in-phase) with its outer columns folded onto
    the rows beyond it, at unit average power."""
    qbits = (int(math.log2(m)) - 1) // 2
    li, lq = 2 ** (qbits + 1), 2 ** qbits
    v = np.arange(m)
    i = 2.0 * gray_index(v >> qbits) - (li - 1)
    q = 2.0 * gray_index(v & (lq - 1)) - (lq - 1)
    outer = np.abs(i) > li - 1 - lq // 2
    i, q = np.where(outer, np.copysign(np.abs(q), i), i), np.where(outer, np.copysign(np.abs(i) - lq // 2, q), q)
    points = i + 1j * q
    return points / np.sqrt(np.mean(np.abs(points) ** 2))


APSK_PLACES = {16: [(1, 45), (1, 15), (1, 75), (0, 45)],
               32: [(2, 11.25), (2, 33.75), (2, 78.75), (2, 56.25), (1, 15), (1, 45), (0, 45), (1, 75)]}


def apsk(m: int, rings: list[float]) -> np.ndarray:
    """Quadrant by the Gray label of the last two bits, place in it by the leading bits,
    odd quadrants mirrored; radii 1 and the ring ratios, at unit average power."""
    radius = [1.0, *rings]
    points = []
    for v in range(m):
        ring, degrees = APSK_PLACES[m][v >> 2]
        quadrant = gray_index(v & 3)
        degrees = 90 * quadrant + (90 - degrees if quadrant % 2 else degrees)
        points.append(radius[ring] * np.exp(1j * np.radians(degrees)))
    points = np.array(points)
    return points / np.sqrt(np.mean(np.abs(points) ** 2))


def gray_index(v):
    """The index whose Gray label is v."""
    k = np.zeros_like(v)
    while np.any(v):
        k ^= v
        v = v >> 1
    return k


REFERENCE = {"32qam": cross_qam(32), "128qam": cross_qam(128), "16apsk": apsk(16, [3.15]),
             "32apsk": apsk(32, [2.84, 5.27])}


def labels(name: str, y: np.ndarray) -> np.ndarray:
    """The label of each received symbol (y at one sample per symbol)."""
    if name in PSK:
        m = PSK[name]
        return gray(np.rint(np.angle(y) * m / (2 * np.pi)).astype(np.int64) % m)
    if name in QAM:
        m = QAM[name]
        levels, half = math.isqrt(m), int(math.log2(m)) // 2
        s = y * math.sqrt(2 * (m - 1) / 3)
        return (gray(pam_index(s.real, levels)) << half) | gray(pam_index(s.imag, levels))
    if name in ASK:
        m = ASK[name]
        return gray(pam_index(y.real * math.sqrt((m * m - 1) / 3), m))
    if name == "ook":
        return (y.real > math.sqrt(2) / 2).astype(np.int64)
    if name in NEAREST:
        return np.argmin(np.abs(y[:, None] - REFERENCE[name][None, :]), axis=1)
    if name == "pi4qpsk":
        steps = np.rint(np.angle(y * np.conj(np.concatenate([[1], y[:-1]]))) * 4 / np.pi).astype(np.int64) % 8
        return np.select([steps == 1, steps == 3, steps == 5, steps == 7], [0b00, 0b01, 0b11, 0b10], -1)
    raise AssertionError(name)


def symbols_of(name: str, x: np.ndarray, sps: int) -> np.ndarray:
    """Integrate-and-dump over each rectangular symbol; offset QPSK's quadrature rail a half
    symbol later."""
    x = x.astype(np.complex128)
    if name != "oqpsk":
        return x[: len(x) // sps * sps].reshape(-1, sps).mean(axis=1)
    half = sps // 2
    n = (len(x) - half) // sps
    i = x.real[: n * sps].reshape(-1, sps).mean(axis=1)
    q = x.imag[half: half + n * sps].reshape(-1, sps).mean(axis=1)
    return i + 1j * q


def demodulate(name: str, x: np.ndarray, sps: int) -> np.ndarray:
    y = symbols_of(name, x, sps)
    if name == "oqpsk":
        return np.stack([(y.real < 0), (y.imag < 0)], axis=1).astype(np.uint8).ravel()
    k = BITS_PER_SYMBOL[name]
    v = labels(name, y)
    return ((v[:, None] >> np.arange(k - 1, -1, -1)) & 1).astype(np.uint8).ravel()


def pn_bits(seed: int, length: int, n: int) -> np.ndarray:
    lib = kettara_lib()
    gen = lib.pn_create(lib.pn_default_poly(length), seed, length, 0)
    try:
        out = np.empty(n, np.uint8)
        assert lib.pn_generate(gen, n, out.ctypes.data, n) == n
        return out
    finally:
        lib.pn_destroy(gen)


# ---- recovery and error rates ------------------------------------------------------------

@pytest.mark.parametrize("name", LINEAR)
def test_a_bits_source_recovers_its_bits_at_30_db(name):
    k, sps, n_symbols = BITS_PER_SYMBOL[name], 16, 3000
    bits = np.random.default_rng(5).integers(0, 2, k * n_symbols, dtype=np.uint8)
    source = {"type": "bits", "modulation": name, "pattern": "".join(map(str, bits)), "sps": sps,
              "snr": 30, "snr_mode": "fs", "seed": 3}
    x = compose(one(source, n_symbols * sps))
    got = demodulate(name, x, sps)
    assert np.array_equal(got, bits[: got.size]) and got.size >= bits.size - 2 * k


@pytest.mark.parametrize("name", LINEAR)
def test_a_type_plays_its_pn_bits_as_a_bits_source_would(name):
    k, sps, n_symbols = BITS_PER_SYMBOL[name], 4, 1500
    shaping = {"sps": sps, "pulse": "rrc", "rrc_beta": 0.25, "rrc_span": 6, "freq": 0.01}
    bits = pn_bits(9, 23, k * n_symbols)
    by_type = compose(one({"type": name, "seed": 9, "pn_length": 23, **shaping}, n_symbols * sps))
    by_bits = compose(one({"type": "bits", "modulation": name, "pattern": "".join(map(str, bits)), **shaping},
                          n_symbols * sps))
    assert by_type.tobytes() == by_bits.tobytes()


def psk_ser(m: int, esno: float) -> float:
    """Exact symbol error rate of M-PSK in complex Gaussian noise."""
    g = esno * math.sin(math.pi / m) ** 2
    value, _ = integrate.quad(lambda t: math.exp(-g / math.sin(t) ** 2), 0, (m - 1) * math.pi / m)
    return value / math.pi


def qam_ser(m: int, esno: float) -> float:
    """Exact symbol error rate of square M-QAM: one minus both rails right."""
    levels = math.isqrt(m)
    rail = 2 * (1 - 1 / levels) * 0.5 * special.erfc(math.sqrt(3 * esno / (m - 1) / 2))
    return 1 - (1 - rail) ** 2


@pytest.mark.parametrize("name", [*PSK, *QAM])
def test_symbol_error_rate_at_one_in_a_hundred_matches_theory(name):
    theory = (lambda e: psk_ser(PSK[name], e)) if name in PSK else (lambda e: qam_ser(QAM[name], e))
    esno = optimize.brentq(lambda e: theory(e) - 1e-2, 1.0, 1e5)
    n = 200_000
    source = {"type": name, "sps": 1, "snr_mode": "esno", "pn_length": 31, "seed": 17}
    sent = labels(name, compose(one(source, n)).astype(np.complex128))
    received = labels(name, compose(one({**source, "snr": 10 * math.log10(esno)}, n)).astype(np.complex128))
    assert np.mean(sent != received) == pytest.approx(1e-2, rel=0.15)


@pytest.mark.parametrize("name", LINEAR)
@pytest.mark.parametrize("shaping", [{"sps": 2}, {"sps": 8, "pulse": "rrc"}], ids=["rect", "rrc"])
def test_unit_average_power(name, shaping):
    x = compose(one({"type": name, "pn_length": 23, "seed": 4, **shaping}, 1 << 18)).astype(np.complex128)
    assert 10 * math.log10(np.mean(np.abs(x) ** 2)) == pytest.approx(0.0, abs=0.05)


@pytest.mark.parametrize("name, mode, per_sample", [
    ("16qam", "auto", 10 - 10 * math.log10(4)),
    ("4gfsk", "auto", 10 - 10 * math.log10(4)),
    ("8fsk", "ebno", 10 + 10 * math.log10(3) - 10 * math.log10(4)),
    ("64psk", "ebno", 10 + 10 * math.log10(6) - 10 * math.log10(4)),
    ("8ask", "fs", 10.0),
    ("ofdm", "auto", 10.0),  # OFDM refers every mode to the sample rate
    ("ofdm", "esno", 10.0),
    ("ofdm", "ebno", 10 + 10 * math.log10(2)),
])
def test_snr_modes_refer_to_the_symbol_rate(name, mode, per_sample):
    source = {"type": name, "sps": 4, "snr": 10, "snr_mode": mode, "pn_length": 23}
    clean = compose(one(source | {"snr": 100}, 1 << 17)).astype(np.complex128)
    noisy = compose(one(source, 1 << 17)).astype(np.complex128)
    measured = 10 * math.log10(1 / np.mean(np.abs(noisy - clean) ** 2))
    assert measured == pytest.approx(per_sample, abs=0.05)


def test_apsk_rings_set_the_radius_ratio():
    x = compose(one({"type": "16apsk", "sps": 1, "apsk_rings": [2.5], "pn_length": 23}, 4096))
    radii = np.unique(np.round(np.abs(x.astype(np.complex128)), 6))
    assert radii.size == 2 and radii[1] / radii[0] == pytest.approx(2.5, rel=1e-5)
    assert np.mean(np.abs(x.astype(np.complex128)) ** 2) == pytest.approx(1.0, abs=0.05)


# ---- one stream everywhere, and refusals -------------------------------------------------

def framed(name: str) -> dict:
    return {"type": "bits", "modulation": name, "pattern": "1011001110001111" * 4, "sync": "1110101110010000",
            "conv": True, "randomise": "ccsds", "sps": 4, "snr": 20}


@pytest.mark.parametrize("source", [
    *({"type": name, "sps": 4, "snr": 15, "pulse": "rrc", "freq": -0.02} for name in LINEAR),
    *(framed(name) for name in ("16qam", "oqpsk", "pi4qpsk", "1024qam", "128qam", "32apsk")),
    {"type": "bits", "modulation": "32apsk", "apsk_rings": [2.0, 3.0], "pattern": "10110", "sps": 2},
    *({"type": name, "sps": 5, "snr": 15, "freq": 0.03, "mod_index": 0.8} for name in KEYINGS),
    *(framed(name) for name in ("gmsk", "4fsk", "2gfsk")),
    {"type": "bits", "modulation": "4gfsk", "bt": 0.2, "bt_span": 6, "pattern": "1011000111", "sps": 3},
    {"type": "ofdm", "snr": 15, "freq": 0.02},
    {"type": "ofdm", "fft_size": 128, "cp_len": 9, "subcarriers": 77, "subcarrier_modulation": "pi4qpsk"},
    {**framed("ofdm"), "fft_size": 32, "subcarrier_modulation": "256qam"},
    *({"type": name, "snr": 25, "freq": 0.1, "message": message} for name in ANALOG for message in ("tone", "noise")),
], ids=lambda s: s.get("modulation", s["type"]) + ("_framed" if "sync" in s else "") + s.get("message", ""))
def test_composition_plan_and_blob_give_the_same_bits(source):
    scene = {"segments": [{**source, "num_samples": 5000, "off_samples": 300, "repeats": 2}]}
    chunks = list(np.random.default_rng(len(json.dumps(source))).integers(1, 3000, 17))
    composed = compose(scene, chunks)
    plan = kettara.Plan(json.dumps(scene))
    assert plan.render("").tobytes() == composed.tobytes()
    assert kettara.PlanFromBlob(plan.save()).render("").tobytes() == composed.tobytes()


# ---- frequency keying ----------------------------------------------------------------------

def frequency_pulse(bt, span: int, sps: int) -> np.ndarray:
    """The Gaussian frequency pulse: a one-symbol rectangle through a Gaussian filter of
    bandwidth-time product bt, sampled at sample centres over span symbols, unit sum."""
    c = np.pi * bt * np.sqrt(2 / np.log(2))
    t = (np.arange(span * sps) + 0.5) / sps - span / 2
    g = (special.erf(c * (t + 0.5)) - special.erf(c * (t - 0.5))) / 2
    return g / g.sum()


def keyed_bits(name: str, x: np.ndarray, sps: int, span: int = 4) -> np.ndarray:
    """A frequency discriminator: the phase turned over one symbol's window (centred on its
    pulse), over pi h and over the share of the pulse in the window, is the level
    2i - (M - 1) of its Gray index i."""
    m, h, bt = KEYINGS[name]
    turns = np.angle(x[1:] * np.conj(x[:-1]).astype(np.complex128))
    share, start = 1.0, 0
    if bt is not None:
        q = frequency_pulse(bt, span, sps)
        start = (span - 1) * sps // 2
        share = q[start: start + sps].sum()
    n = (len(turns) - start) // sps
    level = turns[start: start + n * sps].reshape(n, sps).sum(axis=1) / (np.pi * h * share)
    i = np.clip(np.rint((level + m - 1) / 2), 0, m - 1).astype(np.int64)
    k = int(math.log2(m))
    return ((gray(i)[:, None] >> np.arange(k - 1, -1, -1)) & 1).astype(np.uint8).ravel()


@pytest.mark.parametrize("name", KEYINGS)
def test_a_keyed_bits_source_recovers_its_bits_at_30_db(name):
    k, sps, n_symbols = int(math.log2(KEYINGS[name][0])), 16, 3000
    bits = np.random.default_rng(8).integers(0, 2, k * n_symbols, dtype=np.uint8)
    source = {"type": "bits", "modulation": name, "pattern": "".join(map(str, bits)), "sps": sps,
              "snr": 30, "snr_mode": "fs", "seed": 3}
    got = keyed_bits(name, compose(one(source, n_symbols * sps)), sps)
    assert np.array_equal(got, bits[: got.size]) and got.size >= bits.size - 3 * k


@pytest.mark.parametrize("name", KEYINGS)
def test_a_keying_type_plays_its_pn_bits_as_a_bits_source_would(name):
    k, n_symbols = int(math.log2(KEYINGS[name][0])), 900
    keys = {"sps": 6, "freq": 0.01, "mod_index": 0.7, "bt": 0.4, "bt_span": 3}
    bits = pn_bits(9, 23, k * n_symbols)
    by_type = compose(one({"type": name, "seed": 9, "pn_length": 23, **keys}, n_symbols * 6))
    by_bits = compose(one({"type": "bits", "modulation": name, "pattern": "".join(map(str, bits)), **keys},
                          n_symbols * 6))
    assert by_type.tobytes() == by_bits.tobytes()


@pytest.mark.parametrize("name", KEYINGS)
def test_keyings_have_a_unit_envelope(name):
    x = compose(one({"type": name, "pn_length": 23, "seed": 4, "sps": 4}, 1 << 16)).astype(np.complex128)
    assert np.max(np.abs(np.abs(x) - 1)) < 1e-6
    assert 10 * math.log10(np.mean(np.abs(x) ** 2)) == pytest.approx(0.0, abs=0.05)


def spectrum(name: str, sps: int = 16) -> tuple[np.ndarray, np.ndarray]:
    """(frequency in symbol rates, power density) of a keying, Welch-averaged."""
    from scipy import signal
    x = compose(one({"type": name, "pn_length": 23, "seed": 11, "sps": sps}, 1 << 20)).astype(np.complex128)
    f, p = signal.welch(x, nperseg=4096, return_onesided=False, detrend=False)
    order = np.argsort(f)
    return f[order] * sps, p[order]


def occupied(f: np.ndarray, p: np.ndarray, share: float) -> float:
    """Width of the band around 0 holding this share of the power."""
    c = np.cumsum(p) / p.sum()
    return float(np.interp(0.5 + share / 2, c, f) - np.interp(0.5 - share / 2, c, f))


def test_msk_main_lobe_is_one_and_a_half_symbol_rates_wide():
    f, p = spectrum("msk")
    for side in (f > 0.5) & (f < 1.0), (f < -0.5) & (f > -1.0):
        null = f[side][np.argmin(p[side])]
        assert abs(null) == pytest.approx(0.75, abs=0.01)
        assert 10 * math.log10(p.max() / p[side].min()) > 30


def test_gmsk_is_narrower_than_msk():
    msk, gmsk = occupied(*spectrum("msk"), 0.99), occupied(*spectrum("gmsk"), 0.99)
    assert msk == pytest.approx(1.18, abs=0.03)  # the 99 % bandwidth of MSK
    assert gmsk < 0.85 * msk


def test_the_modulation_index_sets_the_tone_spacing():
    f, p = spectrum("2fsk", sps=8)
    tones = np.sort(f[np.argsort(p)[-2:]])  # h = 1: the tones at -1/2 and +1/2 symbol rate
    assert tones == pytest.approx([-0.5, 0.5], abs=0.01)


# ---- OFDM ----------------------------------------------------------------------------------

def ofdm_bins(n: int, used: int) -> np.ndarray:
    """FFT bins of the used subcarriers, lowest frequency first, around the unused DC one."""
    below = (used + 1) // 2
    return np.array([*range(-below, 0), *range(1, used - below + 1)]) % n


def ofdm_reference(points: np.ndarray, n: int, cp: int) -> np.ndarray:
    """OFDM symbols of the subcarrier points (one row per symbol), from the definition."""
    spectrum = np.zeros((points.shape[0], n), np.complex128)
    spectrum[:, ofdm_bins(n, points.shape[1])] = points
    body = np.fft.ifft(spectrum, axis=1) * n / math.sqrt(points.shape[1])
    return np.concatenate([body[:, n - cp:], body], axis=1).ravel()


def ofdm_receive(x: np.ndarray, n: int, cp: int, used: int) -> np.ndarray:
    """The subcarrier points of every whole OFDM symbol of x."""
    rows = x.astype(np.complex128)[: len(x) // (n + cp) * (n + cp)].reshape(-1, n + cp)[:, cp:]
    return (np.fft.fft(rows, axis=1) * math.sqrt(used) / n)[:, ofdm_bins(n, used)]


def bits_of(name: str, points: np.ndarray) -> np.ndarray:
    k = BITS_PER_SYMBOL[name]
    v = labels(name, points.ravel())
    return ((v[:, None] >> np.arange(k - 1, -1, -1)) & 1).astype(np.uint8).ravel()


OFDM_SHAPES = [(64, 16, 52, "16qam"), (16, 4, 12, "8psk"), (256, 20, 201, "64qam"), (4096, 1024, 3328, "16psk")]


@pytest.mark.parametrize("n, cp, used, name", OFDM_SHAPES)
def test_ofdm_carries_its_bits_through_a_numpy_receiver_at_30_db(n, cp, used, name):
    k, symbols = BITS_PER_SYMBOL[name], max(4, 12000 // n)
    bits = np.random.default_rng(n).integers(0, 2, k * used * symbols, dtype=np.uint8)
    source = {"type": "bits", "modulation": "ofdm", "fft_size": n, "cp_len": cp, "subcarriers": used,
              "subcarrier_modulation": name, "pattern": "".join(map(str, bits)), "snr": 30, "seed": 8}
    x = compose(one(source, symbols * (n + cp)))
    assert np.array_equal(bits_of(name, ofdm_receive(x, n, cp, used)), bits)
    # Without noise the samples are numpy's inverse DFT of the subcarrier points.
    clean = compose(one({**source, "snr": 100}, symbols * (n + cp)))
    points = REFERENCE_POINTS[name](bits.reshape(-1, k))
    np.testing.assert_allclose(clean, ofdm_reference(points.reshape(symbols, used), n, cp), atol=2e-5)


def _square_qam(m: int):
    def points(groups: np.ndarray) -> np.ndarray:
        half, levels = groups.shape[1] // 2, math.isqrt(m)
        weights = 1 << np.arange(half - 1, -1, -1)
        i, q = (groups[:, :half] @ weights), (groups[:, half:] @ weights)
        index = [gray_index(v) for v in (i, q)]
        return ((2 * index[0] - (levels - 1)) + 1j * (2 * index[1] - (levels - 1))) / math.sqrt(2 * (m - 1) / 3)
    return points


def _psk(m: int):
    def points(groups: np.ndarray) -> np.ndarray:
        v = groups @ (1 << np.arange(groups.shape[1] - 1, -1, -1))
        return np.exp(2j * np.pi * gray_index(v) / m)
    return points


REFERENCE_POINTS = {"16qam": _square_qam(16), "64qam": _square_qam(64), "8psk": _psk(8), "16psk": _psk(16)}


@pytest.mark.parametrize("source", [{}, {"fft_size": 16}, {"fft_size": 4096, "subcarrier_modulation": "256qam"},
                                    {"fft_size": 512, "cp_len": 0, "subcarriers": 301, "subcarrier_modulation": "ook"}],
                         ids=["default", "16", "4096", "odd"])
def test_ofdm_has_unit_average_power(source):
    x = compose(one({"type": "ofdm", "pn_length": 23, **source}, 1 << 18)).astype(np.complex128)
    assert 10 * math.log10(np.mean(np.abs(x) ** 2)) == pytest.approx(0.0, abs=0.05)


def test_ofdm_is_flat_across_its_subcarriers_and_silent_elsewhere():
    n, cp, used, snr = 64, 16, 52, 30
    x = compose(one({"type": "ofdm", "subcarrier_modulation": "16qam", "pn_length": 23, "snr": snr}, 4000 * (n + cp)))
    rows = x.astype(np.complex128).reshape(-1, n + cp)[:, cp:]
    power = np.mean(np.abs(np.fft.fft(rows, axis=1) / math.sqrt(n)) ** 2, axis=0)  # per bin, unit-power scale
    on = np.zeros(n, bool)
    on[ofdm_bins(n, used)] = True
    per_used = 10 * np.log10(power[on])
    assert per_used.max() - per_used.min() < 0.5
    assert np.mean(per_used) == pytest.approx(10 * math.log10(n / used), abs=0.1)
    noise = 10 ** (-snr / 10)  # per bin, as per sample
    assert power[~on].max() < 1.5 * noise and power[~on].mean() == pytest.approx(noise, rel=0.2)


def test_ofdm_is_the_same_stream_from_the_pn_generator_and_as_bits():
    n, cp, used, name = 32, 8, 26, "64qam"
    shape = {"fft_size": n, "cp_len": cp, "subcarriers": used, "subcarrier_modulation": name}
    bits = pn_bits(9, 23, 6 * used * 50)
    by_type = compose(one({"type": "ofdm", "seed": 9, "pn_length": 23, "freq": 0.01, **shape}, 50 * (n + cp)))
    by_bits = compose(one({"type": "bits", "modulation": "ofdm", "pattern": "".join(map(str, bits)), "freq": 0.01,
                           **shape}, 50 * (n + cp)))
    assert by_type.tobytes() == by_bits.tobytes()


FFT_SIZE = "fft_size must be a power of two from 16 to 4096"
CP_LEN = "cp_len must be from 0 to fft_size - 1 samples"
SUBCARRIERS = "subcarriers must be from 1 to fft_size - 1: the DC subcarrier stays unused"
SUBCARRIER_MODULATION = "subcarrier_modulation must name a linear modulation"
MOD_INDEX = "mod_index must be a finite modulation index above 0"
BT = "bt must be a finite bandwidth-time product above 0"
MESSAGE_FREQ = "message_freq must lie above 0 and below 0.5 (cycles per sample)"
MESSAGE_BANDWIDTH = "message_bandwidth must lie above 0 and below 0.5 (cycles per sample)"
AM_DEPTH = "am_depth must be a finite depth of 0 or more"
FM_DEVIATION = "fm_deviation must lie above 0 and below 0.5 (cycles per sample)"


@pytest.mark.parametrize("source, message", [
    ({"type": "oqpsk", "sps": 7}, ODD_SPS),
    ({"type": "bits", "modulation": "oqpsk", "pattern": "1100", "sps": 5}, ODD_SPS),
    ({"type": "2fsk", "mod_index": 0}, MOD_INDEX),
    ({"type": "bits", "modulation": "8fsk", "mod_index": -1, "pattern": "1100"}, MOD_INDEX),
    ({"type": "2gfsk", "bt": 0}, BT),
    ({"type": "bits", "modulation": "gmsk", "bt": -0.3, "pattern": "10"}, BT),
    ({"type": "am-usb", "message_freq": 0}, MESSAGE_FREQ),
    ({"type": "fm", "message": "noise", "message_bandwidth": 0.6}, MESSAGE_BANDWIDTH),
    ({"type": "am-dsb", "am_depth": -0.1}, AM_DEPTH),
    ({"type": "fm", "fm_deviation": 0}, FM_DEVIATION),
    ({"type": "ofdm", "fft_size": 100}, FFT_SIZE),
    ({"type": "ofdm", "fft_size": 8}, FFT_SIZE),
    ({"type": "bits", "modulation": "ofdm", "fft_size": 8192, "pattern": "10"}, FFT_SIZE),
    ({"type": "ofdm", "cp_len": 64}, CP_LEN),
    ({"type": "ofdm", "cp_len": -1}, CP_LEN),
    ({"type": "ofdm", "subcarriers": 64}, SUBCARRIERS),
    ({"type": "ofdm", "subcarriers": 0}, SUBCARRIERS),
    ({"type": "ofdm", "subcarrier_modulation": "oqpsk"}, SUBCARRIER_MODULATION),
    ({"type": "bits", "modulation": "ofdm", "subcarrier_modulation": "qqpsk", "pattern": "10"}, SUBCARRIER_MODULATION),
], ids=["oqpsk", "bits_oqpsk", "index", "bits_index", "bt", "bits_bt", "message_freq", "message_bandwidth",
        "am_depth", "fm_deviation", "fft_100", "fft_8", "bits_fft_8192", "cp_64", "cp_negative", "subcarriers_64",
        "subcarriers_0", "subcarrier_oqpsk", "bits_subcarrier_unknown"])
def test_parameters_outside_a_type_are_refused_with_their_reason(source, message):
    text = json.dumps(one(source, 1000))
    with pytest.raises(FramingError, match=re.escape(message)):
        Composer(text)
    with pytest.raises(RuntimeError) as refused:
        kettara.Plan(text)
    assert message in refused.value.__notes__[0]


@pytest.mark.parametrize("options, message", [(["--type", "oqpsk", "--sps", "7"], ODD_SPS),
                                              (["--type", "gmsk", "--bt", "0"], BT),
                                              (["--type", "ofdm", "--fft-size", "48"], FFT_SIZE)],
                         ids=["oqpsk", "gmsk", "ofdm"])
def test_gen_refuses_them_with_exit_status_2(options, message):
    done = subprocess.run([sys.executable, "-m", "quennel", "gen", *options, "-o", "-"],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (2, message + "\n")


# ---- analog --------------------------------------------------------------------------------

def analog(source: dict, n: int = 1 << 18) -> np.ndarray:
    """The source's samples after the first 8192 (the filters' start)."""
    return compose(one(source, n + 8192)).astype(np.complex128)[8192:]


@pytest.mark.parametrize("name", ANALOG)
@pytest.mark.parametrize("message", [{"message": "tone"}, {"message": "noise", "message_bandwidth": 0.2}],
                         ids=["tone", "noise"])
def test_analog_types_have_unit_average_power(name, message):
    x = analog({"type": name, "seed": 6, **message}, 1 << 20)
    assert 10 * math.log10(np.mean(np.abs(x) ** 2)) == pytest.approx(0.0, abs=0.05)


def test_am_depth_is_the_envelope_swing_over_its_mean():
    envelope = np.abs(analog({"type": "am-dsb", "am_depth": 0.3, "message_freq": 0.013}))
    depth = (envelope.max() - envelope.min()) / (envelope.max() + envelope.min())
    assert depth == pytest.approx(0.3, rel=0.01)


def test_fm_deviation_is_the_peak_frequency_swing():
    x = analog({"type": "fm", "fm_deviation": 0.04, "message_freq": 0.007})
    frequency = np.angle(x[1:] * np.conj(x[:-1])) / (2 * np.pi)
    assert (frequency.max(), -frequency.min()) == pytest.approx((0.04, 0.04), rel=0.01)


@pytest.mark.parametrize("name, sign", [("am-usb", 1), ("am-lsb", -1)])
def test_single_sideband_keeps_one_side_of_the_carrier(name, sign):
    x = analog({"type": name, "message_freq": 0.01}, 1 << 16)
    spectrum = np.abs(np.fft.fft(x * np.blackman(x.size))) ** 2
    f = np.fft.fftfreq(x.size)
    wanted, other = spectrum[sign * f > 0].sum(), spectrum[sign * f < 0].sum()
    assert 10 * math.log10(wanted / other) > 50
    assert abs(f[np.argmax(spectrum)]) == pytest.approx(0.01, abs=1e-4)
