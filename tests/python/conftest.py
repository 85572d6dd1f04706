"""Fixtures every Python test shares."""

import logging
import signal

import pytest

# A shell without job control starts background jobs with SIGINT ignored, and an ignored signal
# stays ignored across exec: the tests that interrupt a child process need it at its default.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(autouse=True)
def quennel_log_restored():
    """A command run in-process sets up the package's log for its own stderr; the next test
    gets the log as it was, so that caplog still sees its warnings."""
    log = logging.getLogger("quennel")
    saved = log.handlers[:], log.propagate, log.level
    yield
    log.handlers, log.propagate, log.level = saved[0], saved[1], saved[2]
