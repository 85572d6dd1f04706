"""What a burst's labels say about its source.

The modulation class and order, symbol rate, shaping and occupied band come from the
scene library (wfm_source_signal_label), which SigMF annotations and GNU Radio burst tags
share. TYPE_LABELS keeps the dataset's own modulation names for the types that had them
before the library named classes ("tone", "noise", "chirp", "symbols", "dsss", "none").
"""

from __future__ import annotations

import ctypes
import functools
import json
import math
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from .._native import SignalLabel, kettara_lib
from ..scene import Composer


@dataclass(frozen=True)
class TypeLabels:
    modulation: str
    order: int
    sps: int  # samples per symbol (per chip for spread sources, per OFDM symbol); 0 without symbols
    bandwidth: float  # occupied band in cycles per sample
    centre_offset: float = 0.0  # of the band's centre from "freq", in cycles per sample
    label: str = ""  # the class name a capture's annotation gives ("ofdm-64" for OFDM)
    signal_detail: str | None = None  # SigMF signal:detail as JSON text; None without a class


def _bits_modulation(source: dict[str, Any]) -> tuple[str, int]:
    modulation = source.get("modulation", "bpsk")
    if modulation in ("bpsk", "qpsk", "none"):
        return ("none" if modulation == "none" else "psk"), {"none": 2, "qpsk": 4}.get(modulation, 2)
    return "", 0  # the library's class


def _explicit_symbols(source: dict[str, Any]) -> tuple[str, int]:
    values = source.get("symbols", [])
    return "symbols", len({(values[k], values[k + 1]) for k in range(0, len(values) - 1, 2)})


TYPE_LABELS: dict[str, Callable[[dict[str, Any]], tuple[str, int]]] = {
    "tone": lambda source: ("tone", 0),
    "noise": lambda source: ("noise", 0),
    "chirp": lambda source: ("chirp", 0),
    "bits": _bits_modulation,
    "symbols": _explicit_symbols,
    "dsss": lambda source: ("dsss", 2),
}


def _signal_detail(label: SignalLabel) -> str | None:
    """The SigMF signal extension's description of a modulated source as JSON text, as the
    capture library writes it; None without a modulation class."""
    if not label.mod_class:
        return None
    detail: dict[str, Any] = {"type": label.kind.decode(), "mod_class": label.mod_class.decode()}
    if label.order:
        detail["order"] = label.order
    if label.symbol_rate > 0:
        detail["symbol_rate"] = label.symbol_rate
    if label.shaping:
        detail["shaping"] = label.shaping.decode()
    if label.rrc_beta:
        detail["rrc_beta"] = label.rrc_beta
    if label.spreading:
        detail["spreading"] = label.spreading.decode()
    return json.dumps(detail)


@functools.lru_cache(maxsize=1 << 10)
def _signal_label(source_text: str, fs: float) -> tuple[str, str | None, int, float, str | None, float, float]:
    text = json.dumps({"segments": [{**json.loads(source_text), "num_samples": 1, "fs": fs}]})
    label = SignalLabel()
    with Composer(text, "a drawn source") as composer:
        sources = composer.segments()[0].sources
        kettara_lib().wfm_source_signal_label(sources, fs, ctypes.byref(label))
    return (label.label.decode(), label.mod_class.decode() if label.mod_class else None, label.order,
            label.symbol_rate, _signal_detail(label), label.bandwidth, label.centre_offset)


def type_labels(source: dict[str, Any], fs: float) -> TypeLabels:
    """The labels of a drawn source; frequencies come back in cycles per sample."""
    unseeded = json.dumps({k: v for k, v in source.items() if k != "seed"}, sort_keys=True)
    name, mod_class, order, symbol_rate, detail, bandwidth, centre = _signal_label(unseeded, fs)
    own = TYPE_LABELS.get(source["type"])
    modulation, own_order = own(source) if own else ("", 0)
    if not modulation:
        modulation, own_order = mod_class or "unknown", order
    sps = round(fs / symbol_rate) if symbol_rate > 0 else 0
    return TypeLabels(modulation, own_order, sps, bandwidth / fs, centre / fs, name, detail)


def burst_labels(burst: Any, fs: float, measured_snr: float | None) -> dict[str, Any]:
    """One burst's labels; frequencies in the unit of fs."""
    source = burst.source
    labels = type_labels(source, fs)
    centre = float(source.get("freq", 0.0)) + labels.centre_offset * fs
    half = labels.bandwidth * fs / 2
    return {"class": burst.class_name, "type": source["type"], "modulation": labels.modulation,
            "order": labels.order, "freq": float(source.get("freq", 0.0)),
            "symbol_rate": fs / labels.sps if labels.sps else 0.0, "sps": labels.sps,
            "bandwidth": labels.bandwidth * fs, "freq_lower": centre - half, "freq_upper": centre + half,
            "label": labels.label, "signal_detail": labels.signal_detail,
            "snr": burst.snr, "snr_mode": burst.snr_mode if burst.snr is not None else None,
            "measured_snr": measured_snr, "level": burst.level, "start": burst.start, "count": burst.count,
            "impairments": _impairments(source)}


# Source keys that hold a burst's impairments, as drawn.
IMPAIRMENT_KEYS = ("channel", "frontend")


def _impairments(source: dict[str, Any]) -> str | None:
    """The burst's drawn impairments as JSON text (one column in a table), None without any."""
    drawn = {key: source[key] for key in IMPAIRMENT_KEYS if key in source}
    return json.dumps(drawn, sort_keys=True) if drawn else None


def db(ratio: float) -> float:
    return 10.0 * math.log10(ratio) if ratio > 0 else -math.inf
