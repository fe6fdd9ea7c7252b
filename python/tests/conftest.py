"""Fixtures of the package's tests: the built server registered in a registry
of the session's own, and simulated devices on free loopback addresses.

QMX_BUILD_DIR names the build tree (default: build/release of this source
tree); ctest sets it.
"""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("QMX_BUILD_DIR") or os.path.join(SOURCE, "build", "release"))
SIM = os.path.join(BUILD, "sim", "qmx4800-sim")
REGSVR = os.path.join(BUILD, "automation", "qmx-regsvr")
SERVER = os.path.join(BUILD, "driver", "typelib", "libVornQMX4800.so")
RUNTIME = os.path.join(BUILD, "automation", "libqmxautomation.so.1")
HEADER = os.path.join(BUILD, "include", "VornQMX4800.h")

sys.path.insert(0, os.path.join(SOURCE, "python"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "sim"))
# The runtime of this build, whatever else is installed.
os.environ["QMX4800_RUNTIME"] = RUNTIME

from simulated_device import DEADLINE_SECONDS, SimulatedDevice  # noqa: E402,F401  (its folder is on the path now)

@pytest.fixture(scope="session", autouse=True)
def registry():
    """A class registry of the session's own with the built server in it."""
    for path in (SIM, REGSVR, SERVER, RUNTIME):
        if not os.path.exists(path):
            pytest.exit("%s is not built (QMX_BUILD_DIR=%s)" % (path, BUILD), returncode=2)
    directory = tempfile.mkdtemp(prefix="qmx-pytest-")
    os.environ["QMX_REGISTRY"] = directory
    subprocess.run([REGSVR, "register", "--user", SERVER], check=True, stdout=subprocess.DEVNULL)
    yield directory
    subprocess.run([REGSVR, "unregister", "--user", SERVER], stdout=subprocess.DEVNULL)
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start_device():
    """Starts simulated devices with the options given; stops them after the test."""
    devices = []

    def start(*options):
        devices.append(SimulatedDevice(*options))
        return devices[-1]

    yield start
    for d in devices:
        d.stop()


@pytest.fixture
def device(start_device):
    return start_device()


@pytest.fixture
def driver(device):
    """A driver connected to its own simulated device."""
    import qmx4800
    with qmx4800.Driver(device.address, "127.0.0.1") as d:
        yield d
