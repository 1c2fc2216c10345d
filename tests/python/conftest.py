"""The package's tests run against two virtual cameras: a colour IMX585 and a
monochrome IMX678 (0x6781). tests/scripts/python_package.sh sets TQR_SIM and
TQR_LIBRARY_DIR (the build tree's lib/) and installs the package first."""

import os

import pytest

os.environ.setdefault("TQR_SIM", "IMX585,0x6781")

import tqrcamera  # noqa: E402

COLOUR, MONO = 0, 1


@pytest.fixture
def colour():
    with tqrcamera.open(COLOUR) as cam:
        yield cam


@pytest.fixture
def mono():
    with tqrcamera.open(MONO) as cam:
        yield cam


@pytest.fixture
def ramp():
    """The virtual cameras show their ramp test pattern for the test."""
    handles = tqrcamera.sim_handles()
    for handle in handles:
        tqrcamera.set_pattern(handle, "ramp")
    yield
    for handle in handles:
        tqrcamera.set_pattern(handle, "scene")
