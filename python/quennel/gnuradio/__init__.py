"""GNU Radio blocks: scenes as a signal source, captures in and out of flowgraphs.

- ``scene_source(scene, snr=None, seed=None, strict=False)``: a scene's samples, with a tag at every burst;
- ``capture_source(path, follow=False, sample_type="cf32", endian="le")``: a capture's samples,
  with the rate, frequency, start time and SigMF annotations it declares as tags;
- ``capture_sink(path, sample_type="cf32", samp_rate=0, center_freq=0, ...)``: writes a capture.

The blocks are written on GNU Radio's Python block API: importing this package without
GNU Radio's Python modules raises ImportError with NEEDS_GNU_RADIO.
"""

NEEDS_GNU_RADIO = "quennel.gnuradio needs GNU Radio's Python modules (Debian: python3-gnuradio)"

try:
    from ._blocks import capture_sink, capture_source, scene_source
except ModuleNotFoundError as error:
    if (error.name or "").split(".")[0] not in ("gnuradio", "pmt"):
        raise
    raise ImportError(NEEDS_GNU_RADIO, name=error.name) from None

__all__ = ["scene_source", "capture_source", "capture_sink"]
