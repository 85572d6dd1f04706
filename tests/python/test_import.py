import kettara
import tolvane


def test_modules_import():
    assert tolvane.__doc__ == "Tolvane module."
    assert kettara.__name__ == "kettara"


# Runs with GNU Radio's modules hidden, whether or not this Python has them.
_WITHOUT_GNU_RADIO = """
import importlib.abc, sys

class Hidden(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in ("gnuradio", "pmt"):
            raise ModuleNotFoundError(f"No module named {name!r}", name=name)
        return None

sys.meta_path.insert(0, Hidden())
import quennel.cli, quennel.scene  # the rest of the package needs no GNU Radio
try:
    import quennel.gnuradio
except ImportError as error:
    print(type(error).__name__, error.name, error)
"""


def test_the_gnuradio_blocks_without_gnu_radio_say_what_to_install():
    import subprocess
    import sys

    done = subprocess.run([sys.executable, "-c", _WITHOUT_GNU_RADIO], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout) == (0, "ImportError pmt quennel.gnuradio needs GNU Radio's Python modules "
                                                 "(Debian: python3-gnuradio)\n"), done.stderr
