"""Waveform synthesiser throughput beside NumPy/SciPy versions of the same waveforms."""


import sys

import numpy as np
from scipy import signal, special

from _common import Table, best_seconds, cf32, kettara_lib

from quennel._native import names

N = 1 << 20
TONE, BPSK, QPSK, CHIRP, GMSK, FM, PSK8, QAM64, OFDM = (
    names("TYPE_NAMES").index(name) for name in ("tone", "bpsk", "qpsk", "chirp", "gmsk", "fm", "8psk", "64qam", "ofdm"))
MODE_FS = names("MODE_NAMES").index("fs")




def rrc(lib, sps, span, beta):
    taps = np.zeros(2 * sps * span + 1, dtype=np.float32)
    lib.wfm_rrc_taps(sps, span, taps.ctypes.data, beta)
    return taps


def ours(lib, wtype, nsps, freq, snr, f_end=0.0, span=0):
    synth = lib.wfm_synth_create(wtype, MODE_FS, 5, nsps, 23, 0, 1.0, freq, snr, f_end, 0)
    if span:
        taps = rrc(lib, nsps, span, 0.35)
        lib.wfm_synth_set_rrc(synth, taps.ctypes.data, taps.size)
    if wtype == CHIRP:
        lib.wfm_synth_set_chirp_span(synth, N)
    out = cf32(N)
    seconds = best_seconds(lambda: lib.wfm_synth_steps(synth, out.ctypes.data, N))
    lib.wfm_synth_destroy(synth)
    return N / seconds / 1e6


def numpy_noise(rng, amplitude):
    return (amplitude * (rng.standard_normal(N) + 1j * rng.standard_normal(N))).astype(np.complex64)


def numpy_tone(rng, freq=0.013):
    n = np.arange(N)
    return (np.exp(2j * np.pi * freq * n) + numpy_noise(rng, 0.07)).astype(np.complex64)


def numpy_symbols(rng, taps, sps, qpsk):
    nsym = N // sps
    if qpsk:
        syms = ((rng.integers(0, 2, nsym) * 2 - 1) + 1j * (rng.integers(0, 2, nsym) * 2 - 1)) * np.sqrt(0.5)
    else:
        syms = (rng.integers(0, 2, nsym) * 2 - 1).astype(np.complex128)
    if taps is None:
        base = np.repeat(syms, sps)
    else:
        base = signal.upfirdn(taps * np.sqrt(sps), syms, up=sps)[:N]
    return (base * np.exp(2j * np.pi * 0.01 * np.arange(base.size)) + numpy_noise(rng, 0.2)).astype(np.complex64)


def numpy_mapped(rng, taps, sps, points):
    """Random symbols of a constellation (bits drawn, grouped, looked up), RRC-shaped."""
    k = int(np.log2(points.size))
    bits = rng.integers(0, 2, (N // sps, k), dtype=np.uint8)
    syms = points[bits @ (1 << np.arange(k - 1, -1, -1))]
    base = signal.upfirdn(taps * np.sqrt(sps), syms, up=sps)[:N]
    return (base * np.exp(2j * np.pi * 0.01 * np.arange(base.size)) + numpy_noise(rng, 0.2)).astype(np.complex64)


def numpy_ofdm(rng, n=64, cp=16, used=52):
    """QPSK on the used subcarriers, inverse FFT, cyclic prefix, carrier and noise."""
    symbols = N // (n + cp) + 1
    bits = rng.integers(0, 2, (symbols, used, 2), dtype=np.uint8)
    spectrum = np.zeros((symbols, n), np.complex128)
    bins = np.r_[-(used // 2):0, 1:used // 2 + 1] % n
    spectrum[:, bins] = ((1 - 2.0 * bits[..., 0]) + 1j * (1 - 2.0 * bits[..., 1])) * np.sqrt(0.5)
    body = np.fft.ifft(spectrum, axis=1) * (n / np.sqrt(used))
    x = np.concatenate([body[:, n - cp:], body], axis=1).ravel()[:N]
    return (x * np.exp(2j * np.pi * 0.01 * np.arange(N)) + numpy_noise(rng, 0.2)).astype(np.complex64)


def numpy_chirp(f0=-0.2, f1=0.3):
    k = np.arange(N, dtype=np.float64)
    phase = np.cumsum(f0 + (f1 - f0) * k / N)
    return np.exp(2j * np.pi * phase).astype(np.complex64)


def gaussian_pulse(sps, bt=0.3, span=4):
    c = np.pi * bt * np.sqrt(2 / np.log(2))
    t = (np.arange(span * sps) + 0.5) / sps - span / 2
    g = (special.erf(c * (t + 0.5)) - special.erf(c * (t - 0.5))) / 2
    return g / g.sum()


def numpy_gmsk(rng, pulse, sps):
    """GMSK: the levels through the frequency pulse (upfirdn), cumulative phase, exp."""
    levels = (rng.integers(0, 2, N // sps) * 2 - 1).astype(np.float64)
    step = signal.upfirdn(pulse * (0.5 * 0.5), levels, up=sps)[:N]
    phase = np.concatenate([[0.0], np.cumsum(step[:-1])])
    return np.exp(2j * np.pi * phase).astype(np.complex64)


def numpy_fm(deviation=0.05, message_freq=0.01):
    """FM of a tone: the message, cumulative phase, exp."""
    message = np.sqrt(2) * np.cos(2 * np.pi * message_freq * np.arange(N))
    step = deviation / np.sqrt(2) * message
    phase = np.concatenate([[0.0], np.cumsum(step[:-1])])
    return np.exp(2j * np.pi * phase).astype(np.complex64)


def gray_index(v):
    k = np.zeros_like(v)
    while np.any(v):
        k ^= v
        v = v >> 1
    return k


def constellation(name):
    """The points of 8psk or 64qam in label order, Gray-labelled, unit average power."""
    labels = np.arange(8 if name == "8psk" else 64)
    if name == "8psk":
        return np.exp(2j * np.pi * gray_index(labels) / 8)
    level = 2 * gray_index(labels >> 3) - 7, 2 * gray_index(labels & 7) - 7
    return (level[0] + 1j * level[1]) / np.sqrt(42)


def main():
    wanted = sys.argv[1:]  # names of rows to run (a part of the name is enough); none: all
    lib = kettara_lib()
    rng = np.random.default_rng(1)
    taps8 = rrc(lib, 8, 8, 0.35).astype(np.float64)
    taps6 = rrc(lib, 6, 8, 0.35).astype(np.float64)
    taps104 = rrc(lib, 104, 8, 0.35).astype(np.float64)
    taps4 = rrc(lib, 4, 8, 0.35).astype(np.float64)
    points8, points64 = constellation("8psk"), constellation("64qam")
    rows = [
        ("tone + noise", lambda: ours(lib, TONE, 1, 0.013, 20.0), lambda: numpy_tone(rng), "NumPy exp + normal"),
        ("bpsk 4 sps rect + carrier + noise", lambda: ours(lib, BPSK, 4, 0.01, 10.0),
         lambda: numpy_symbols(rng, None, 4, False), "NumPy repeat"),
        ("qpsk 8 sps rrc + carrier + noise", lambda: ours(lib, QPSK, 8, 0.01, 10.0, span=8),
         lambda: numpy_symbols(rng, taps8, 8, True), "SciPy upfirdn"),
        ("qpsk 6 sps rrc (fir) + carrier + noise", lambda: ours(lib, QPSK, 6, 0.01, 10.0, span=8),
         lambda: numpy_symbols(rng, taps6, 6, True), "SciPy upfirdn"),
        ("qpsk 104 sps rrc (9600 baud at 1 Msample/s, zeros skipped) + carrier + noise",
         lambda: ours(lib, QPSK, 104, 0.01, 10.0, span=8), lambda: numpy_symbols(rng, taps104, 104, True), "SciPy upfirdn"),
        ("chirp", lambda: ours(lib, CHIRP, 1, -0.2, 100.0, f_end=0.3), numpy_chirp, "NumPy cumsum + exp"),
        ("gmsk 8 sps, bt 0.3 over 4 symbols", lambda: ours(lib, GMSK, 8, 0.0, 100.0),
         lambda: numpy_gmsk(rng, gaussian_pulse(8), 8), "SciPy upfirdn + NumPy cumsum + exp"),
        ("fm of a tone", lambda: ours(lib, FM, 1, 0.0, 100.0), numpy_fm, "NumPy cos + cumsum + exp"),
        ("8psk 4 sps rrc + carrier + noise", lambda: ours(lib, PSK8, 4, 0.01, 10.0, span=8),
         lambda: numpy_mapped(rng, taps4, 4, points8), "map + SciPy upfirdn"),
        ("64qam 4 sps rrc + carrier + noise", lambda: ours(lib, QAM64, 4, 0.01, 10.0, span=8),
         lambda: numpy_mapped(rng, taps4, 4, points64), "map + SciPy upfirdn"),
        ("ofdm-64 qpsk + carrier + noise", lambda: ours(lib, OFDM, 1, 0.01, 10.0),
         lambda: numpy_ofdm(rng), "NumPy ifft + prefix"),
    ]
    table = Table(f"Waveform synthesiser, {N} samples per call", "Msamples/s")
    for name, ours_msps, reference, ref_name in rows:
        if wanted and not any(w in name for w in wanted):
            continue
        table.row(name, ours_msps(), N / best_seconds(reference, repeat=3) / 1e6, ref_name)


if __name__ == "__main__":
    main()
