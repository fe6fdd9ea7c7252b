"""Fixtures of the QMX4800DS tests: the built automation server registered in
a registry of the session's own; simulated devices and device servers started
per test on the test's own loopback address and ports, stopped after it."""

import os
import shutil
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


@pytest.fixture(scope="session", autouse=True)
def registry():
    for path in (harness.SIM, harness.REGSVR, harness.SERVER, harness.DS):
        if not os.path.exists(path):
            pytest.exit("%s is not built (QMX_BUILD_DIR=%s)" % (path, harness.BUILD), returncode=2)
    directory = tempfile.mkdtemp(prefix="qmx-tango-registry-")
    harness.register(directory)
    yield directory
    subprocess.run([harness.REGSVR, "unregister", "--user", harness.SERVER],
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start_device():
    """Starts simulated devices with the options given."""
    started = []

    def start(*options, address="auto"):
        started.append(harness.SimulatedDevice(*options, address=address))
        return started[-1]

    yield start
    for d in started:
        d.stop()


@pytest.fixture
def start_server(tmp_path):
    """Starts QMX4800DS instances: start_server(address, {device: properties})."""
    started = []

    def start(address, devices, **kw):
        started.append(harness.DeviceServer(address, devices, directory=str(tmp_path), **kw))
        return started[-1]

    yield start
    for s in started:
        s.stop()


@pytest.fixture
def unit(start_device, start_server):
    """One simulated device served by one device in its own server: (device
    proxy, simulated device, server)."""

    def make(*sim_options, **props):
        sim = start_device(*sim_options)
        p = {"DeviceAddress": sim.address, "LocalAddress": "127.0.0.1"}
        p.update(props)
        server = start_server(sim.address, {"test/qmx4800/1": p})
        return server.proxy("test/qmx4800/1"), sim, server

    return make


@pytest.fixture
def database(start_device, tmp_path):
    """A private TANGO database on its own loopback address."""
    # The database's own loopback address: one a simulated device proved free.
    db = harness.TangoDatabase(start_device().address, str(tmp_path / "db"))
    yield db
    db.stop()
