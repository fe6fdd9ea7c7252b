"""Several computers: a private TANGO database (MariaDB and DataBaseds on
loopback), two server instances for two simulated units on two addresses,
and a client that finds both devices by name through TANGO_HOST, reads both
identities and receives every sample of both streams at once."""

import harness
from harness import BlockCollector, wait_state, wait_until

harness.skip_without_database()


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

