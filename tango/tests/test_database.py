"""Several computers: a private TANGO database (MariaDB and DataBaseds on
loopback), two server instances for two simulated units on two addresses,
and a client that finds both devices by name through TANGO_HOST, reads both
identities and receives every sample of both streams at once."""

import os

import pytest

import harness
from harness import BlockCollector, wait_state, wait_until

if not all(os.path.exists(p) for p in (harness.MARIADBD, harness.INSTALL_DB, harness.DATABASEDS,
                                         harness.TANGO_SCHEMA)):
    pytest.skip("MariaDB or tango-db is not installed", allow_module_level=True)


@pytest.fixture
def database(start_device, tmp_path):
    # The database's own loopback address: one a simulated device proved free.
    db = harness.TangoDatabase(start_device().address, str(tmp_path / "db"))
    yield db
    db.stop()


def test_two_servers_found_by_name_stream_at_once(database, start_device, start_server,
                                                  monkeypatch):
    import tango
    units = [start_device("--serial", "1001"), start_device("--serial", "1002")]
    names = ["qmx/lab/a", "qmx/lab/b"]
    for name, unit, instance in zip(names, units, ("a", "b")):
        database.register(instance, {name: {
            "DeviceAddress": unit.address, "LocalAddress": "127.0.0.1", "AiChannels": [1, 2],
            "CtrChannels": [1], "SampleRate": 1000, "PushPeriodMs": 50}})
        start_server(unit.address, None, instance=instance, tango_host=database.host)

    monkeypatch.setenv("TANGO_HOST", database.host)
    devices = [tango.DeviceProxy(n) for n in names]
    for d in devices:
        d.set_timeout_millis(10000)
        d.Connect()
    assert [wait_state(d, tango.DevState.ON) for d in devices] == [tango.DevState.ON] * 2
    assert [(d.Model, d.SerialNumber) for d in devices] == [("QMX4800", 1001),
                                                            ("QMX4800", 1002)]
    collectors = [BlockCollector() for _ in devices]
    for d, c in zip(devices, collectors):
        d.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, c)
    for d in devices:
        d.Start()
    assert wait_until(lambda: all(c.rows() >= 1000 for c in collectors))
    for d in devices:
        d.Stop()
    for d, c in zip(devices, collectors):
        total = d.SamplesRead
        assert wait_until(lambda: c.rows() == total), (c.rows(), total)
        assert c.gaps() == [] and c.errors == []


def test_subscribers_get_events_again_after_the_server_restarts(database, start_device,
                                                                start_server, monkeypatch):
    import tango
    unit = start_device()
    database.register("r", {"qmx/lab/r": {"DeviceAddress": unit.address,
                                          "LocalAddress": "127.0.0.1", "AutoStart": True,
                                          "PushPeriodMs": 50}})
    server = start_server(unit.address, None, instance="r", tango_host=database.host)
    monkeypatch.setenv("TANGO_HOST", database.host)
    d = tango.DeviceProxy("qmx/lab/r")
    assert wait_state(d, tango.DevState.RUNNING) == tango.DevState.RUNNING, d.status()
    collector = BlockCollector()
    d.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, collector)
    assert wait_until(lambda: collector.rows() > 0)
    server.stop()
    before = len(collector.blocks)
    # TANGO's keep-alive thread (every 10 s) finds the new server through the
    # database and subscribes anew; the client is told of the gap meanwhile.
    start_server(unit.address, None, instance="r", tango_host=database.host)
    assert wait_until(lambda: len(collector.blocks) > before + 5)
    assert collector.errors
    # The new server counts from 0 again: its blocks (after TANGO's read of
    # the current one on subscribing anew) follow on without a gap.
    again = collector.blocks[before:]
    assert all(b[0] == a[0] + a[1] for a, b in zip(again[1:], again[2:]))
