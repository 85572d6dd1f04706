"""Following a SigMF capture while its writer writes it: the provisional metadata the writer
leaves at creation, the final one its close puts in place (the end of the capture), and a
writer killed part-way, which leaves a capture still readable."""

import json
import signal
import subprocess
import sys
import warnings

import numpy as np
import sigmf
from sigmf.validate import validate

import tolvane

BLOCKS, BLOCK = 6, 1000

WRITER = """
import sys, time
import numpy as np
from quennel.capture import Writer
path, ending, blocks, block = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
writer = Writer(path, "sigmf", "ci16", fs=1e6, fc=1e9)
print("created", flush=True)
sys.stdin.readline()
for k in range(blocks):
    codes = (np.arange(block) * 7 + k * 1000) % 30000 - 15000
    writer.write(((codes + 0.25 * np.sign(codes)) / 32767 * (1 + 1j)).astype(np.complex64))
    writer.flush()
    time.sleep(0.1)
if ending == "close":
    writer.close()
print("written", flush=True)
time.sleep(60)
"""


def start_writer(path, ending):
    writer = subprocess.Popen([sys.executable, "-c", WRITER, str(path), ending, str(BLOCKS), str(BLOCK)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert writer.stdout.readline() == "created\n"
    return writer


def follow_to_the_end(reader):
    got = []
    while len(block := reader.read_follow(700)):
        got.append(block)
    return np.concatenate(got) if got else np.empty(0, np.complex64)


def assert_valid(meta_path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        validate(json.loads(meta_path.read_text()))


def test_a_follower_started_before_the_first_sample_gets_every_one_and_ends_at_the_close(tmp_path):
    path = tmp_path / "live.sigmf-data"
    writer = start_writer(path, "close")
    try:
        provisional = json.loads((tmp_path / "live.sigmf-meta").read_text())["global"]
        assert provisional["quennel:writing"] is True and "core:sha512" not in provisional
        assert_valid(tmp_path / "live.sigmf-meta")
        with tolvane.Reader(str(path)) as follower:
            assert follower.num_samples == 0
            writer.stdin.write("go\n")
            writer.stdin.flush()
            followed = follow_to_the_end(follower)
            assert follower.ending == "eof"
        assert writer.stdout.readline() == "written\n"
    finally:
        writer.kill()
        writer.wait()
    final = json.loads((tmp_path / "live.sigmf-meta").read_text())["global"]
    assert "quennel:writing" not in final
    with tolvane.Reader(str(path)) as reader:
        written = reader.read(BLOCKS * BLOCK + 1)
    assert len(written) == BLOCKS * BLOCK and followed.tobytes() == written.tobytes()


def test_a_killed_writer_leaves_a_readable_capture_that_a_follower_times_out_on(tmp_path):
    path = tmp_path / "cut.sigmf-data"
    writer = start_writer(path, "kill")
    with tolvane.Reader(str(path)) as follower:
        follower.follow_timeout_ms = 300
        writer.stdin.write("go\n")
        writer.stdin.flush()
        assert writer.stdout.readline() == "written\n"
        writer.send_signal(signal.SIGKILL)
        writer.wait()
        followed = follow_to_the_end(follower)
        assert follower.ending == "timeout" and len(followed) == BLOCKS * BLOCK
    assert json.loads((tmp_path / "cut.sigmf-meta").read_text())["global"]["quennel:writing"] is True
    with tolvane.Reader(str(path)) as reader:
        assert reader.read(BLOCKS * BLOCK + 1).tobytes() == followed.tobytes() and reader.fc == 1e9
    recording = sigmf.sigmffile.fromfile(str(path), autoscale=False)
    assert np.array_equal(recording.read_samples().view(np.float32),
                          np.rint(followed.view(np.float32) * 32767))


def test_following_a_closed_capture_ends_at_its_end(tmp_path):
    """The final metadata is the end-of-capture marker whenever the follower finds it."""
    path = tmp_path / "done.sigmf-data"
    writer = start_writer(path, "close")
    writer.stdin.write("go\n")
    writer.stdin.flush()
    assert writer.stdout.readline() == "written\n"
    writer.kill()
    writer.wait()
    with tolvane.Reader(str(path)) as follower:
        assert len(follow_to_the_end(follower)) == BLOCKS * BLOCK and follower.ending == "eof"
