"""A server restarted under a subscribed client: TANGO's reconnection through
the database (a file of its own: the client library keeps the first
database it met for the whole process)."""

import harness
from harness import BlockCollector, wait_state, wait_until

harness.skip_without_database()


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
