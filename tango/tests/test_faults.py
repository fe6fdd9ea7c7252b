"""Units that stay silent or vanish: FAULT with the driver's text, the other
devices of the same server served meanwhile, and recovery once the unit
answers again."""

import tango

from harness import BlockCollector, wait_state, wait_until

NO_RESPONSE = "No response from device"  # the driver's text of status 206


def test_silent_unit_is_a_fault_while_the_server_serves_its_other_devices(start_device,
                                                                         start_server):
    silent = start_device("--withhold", "12", "4", "6")
    good = start_device()
    server = start_server(good.address, {
        "test/qmx4800/1": {"DeviceAddress": silent.address, "LocalAddress": "127.0.0.1",
                           "AutoStart": True},
        "test/qmx4800/2": {"DeviceAddress": good.address, "LocalAddress": "127.0.0.1"},
    })
    one, two = server.proxy("test/qmx4800/1"), server.proxy("test/qmx4800/2")
    assert wait_state(one, tango.DevState.INIT) == tango.DevState.INIT
    two.Connect()
    assert wait_state(two, tango.DevState.ON) == tango.DevState.ON, two.status()
    assert two.Model == "QMX4800"
    assert one.state() == tango.DevState.INIT  # still waiting for its unit
    assert wait_state(one, tango.DevState.FAULT, deadline=120) == tango.DevState.FAULT
    assert "206" in one.status() and NO_RESPONSE in one.status(), one.status()


def test_vanishing_unit_is_a_fault_and_returns_to_running(start_device, unit):
    d, sim, server = unit(AiChannels=[1], CtrChannels=[1], SilenceTimeoutMs=500)
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    states = []
    state_id = d.subscribe_event("State", tango.EventType.CHANGE_EVENT,
                                 lambda e: states.append(None if e.err else e.attr_value.value))
    d.Start()
    assert wait_until(lambda: d.SamplesRead > 100)
    sim.stop()
    assert wait_state(d, tango.DevState.FAULT) == tango.DevState.FAULT
    assert "206" in d.status() and NO_RESPONSE in d.status(), d.status()
    assert wait_until(lambda: tango.DevState.FAULT in states)
    # Subscriptions end within the test (see test_samples.py).
    d.unsubscribe_event(state_id)

    # The unit comes back on the same address: Connect and Start again.
    back = start_device(address=sim.address)
    assert back.address == sim.address
    assert wait_until(lambda: _connect(d) == tango.DevState.ON, deadline=120), d.status()
    collector = BlockCollector()
    samples_id = d.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, collector)
    d.Start()
    assert d.state() == tango.DevState.RUNNING
    assert wait_until(lambda: collector.rows() > 100)
    assert collector.gaps() == []
    d.Stop()
    d.unsubscribe_event(samples_id)


def _connect(d):
    """Connect from FAULT or OFF; the worker may still be letting the lost
    unit go (the call then answers QMX_BUSY and goes on)."""
    try:
        if d.state() in (tango.DevState.FAULT, tango.DevState.OFF):
            d.Connect()
    except tango.DevFailed:
        pass
    return d.state()
