"""What a user of one QMX4800 device sees: identity, channels with their
descriptions, outputs, the scan attributes, and refusals."""

import pytest
import tango

from harness import wait_state, wait_until

# The simulated device's A/D value of channel c (code c - 1) at sample s is
# (c - 1 - 8) x 200000000 + 100000 x (s mod 1000) raw, raw / 1966080000 x 10 V.
RAW_TO_VOLTS = 10.0 / 1966080000.0


def connected(unit, **props):
    d, sim, server = unit(**props)
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    return d, sim, server


def test_identity_and_channel_descriptions(unit):
    d, sim, _ = unit()
    assert d.state() == tango.DevState.OFF
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    assert (d.Model, d.SerialNumber, d.Tag) == ("QMX4800", 4800001, "SIM")
    assert "QMX4800 serial 4800001" in d.status()
    names = [a.name for a in d.attribute_list_query()]
    assert [n for n in names if n.startswith("ai")] == ["ai%d" % c for c in range(1, 17)]
    assert {"ctr1", "ctr2", "di", "do", "ao", "Samples"} <= set(names)
    c = d.get_attribute_config("ai1")
    assert (c.unit, float(c.min_value), float(c.max_value)) == ("V", -10.0, 10.0)
    assert c.events.ch_event.abs_change == "0.001"


def test_channels_follow_the_stream(unit):
    d, _, _ = connected(unit, AiChannels=[1, 3], CtrChannels=[1], DiEnabled=True)
    d.Start()
    assert wait_state(d, tango.DevState.RUNNING) == tango.DevState.RUNNING
    names = list(d.SignalNames)
    assert len(names) == 4 and names[:2] == ["AI 1", "AI 3"] and names[3] == "DI1"
    assert list(d.SignalUnits)[:2] == ["V", "V"]
    # A/D values are the mean over a frame: within the waveform's range.
    assert wait_until(lambda: d.ctr1 > 0)
    lo1 = (0 - 8) * 200000000 * RAW_TO_VOLTS
    assert lo1 <= d.ai1 <= lo1 + 100000 * 1000 * RAW_TO_VOLTS
    lo3 = (2 - 8) * 200000000 * RAW_TO_VOLTS
    assert lo3 <= d.ai3 <= lo3 + 100000 * 1000 * RAW_TO_VOLTS
    assert d.ai2 == 0.0  # not scanned: never read
    d.Stop()
    assert d.state() == tango.DevState.ON
    assert d.SamplesRead > 0 and d.FramesLost == 0 and not d.Overrun


def test_outputs_reach_the_unit(unit):
    d, sim, _ = connected(unit)
    before = sim.count("set-parameters")
    d.write_attribute("do", 3)
    d.WriteDoBit([0, 0])
    d.WriteAo(2.5)
    assert (d.read_attribute("do").value, d.ao) == (2, 2.5)
    # Set-parameters messages go without a reply: the device logs them when they come.
    assert wait_until(lambda: sim.count("set-parameters") == before + 3)


@pytest.mark.parametrize("what,value,reason", [
    ("AiChannels", [0], "QMX_INVALID_CHANNEL"),
    ("AiChannels", [17], "QMX_INVALID_CHANNEL"),
    ("CtrChannels", [3], "QMX_INVALID_CHANNEL"),
    ("CtrChannels", [1, 2] * 10, "QMX_CHANNEL_MEMORY_FULL"),  # with AiChannels [1]: 21
    ("PushPeriodMs", 0, "QMX_OUT_OF_RANGE"),
    ("do", 4, "QMX_OUT_OF_RANGE"),
    ("ao", 10.5, "QMX_OUT_OF_RANGE"),
    ("ao", -11.0, "QMX_OUT_OF_RANGE"),
    ("WriteDoBit", [2, 1], "QMX_INVALID_CHANNEL"),
    ("WriteAo", 20.0, "QMX_OUT_OF_RANGE"),
])
def test_bad_input_is_refused_and_nothing_sent(unit, what, value, reason):
    d, sim, _ = connected(unit)
    before = sim.output().count("\n")
    with pytest.raises(tango.DevFailed) as e:
        if what[0].isupper() and what.startswith("Write"):
            d.command_inout(what, value)
        else:
            d.write_attribute(what, value)
    assert e.value.args[0].reason == reason, e.value.args[0]
    assert e.value.args[0].desc
    # Give a message that should not have been sent the time to arrive.
    d.write_attribute("do", 1)
    assert wait_until(lambda: sim.count("set-parameters") == 1)
    assert sim.output().count("\n") == before + 1
    assert d.state() == tango.DevState.ON


def test_the_state_machine_refuses_commands(unit):
    d, sim, _ = unit()
    for command in ("Start", "Stop", "WriteAo"):
        with pytest.raises(tango.DevFailed) as e:
            if command == "WriteAo":
                d.command_inout(command, 1.0)
            else:
                d.command_inout(command)
        assert e.value.args[0].reason == "API_CommandNotAllowed"
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON
    d.Start()
    with pytest.raises(tango.DevFailed) as e:
        d.SampleRate = 500.0
    assert e.value.args[0].reason == "QMX_RUNNING"
    with pytest.raises(tango.DevFailed) as e:
        d.Start()
    assert e.value.args[0].reason == "API_CommandNotAllowed"
    d.Stop()
    d.SampleRate = 500.0
    assert d.SampleRate == 500.0


def test_missing_or_bad_address_is_a_fault_and_nothing_is_sent(start_device, start_server):
    sim = start_device()
    server = start_server(sim.address, {
        "test/qmx4800/1": {"AutoStart": True},
        "test/qmx4800/2": {"DeviceAddress": "not-an-address", "AutoStart": True},
        "test/qmx4800/3": {"DeviceAddress": sim.address, "AiChannels": [17], "AutoStart": True},
    })
    one, two = server.proxy("test/qmx4800/1"), server.proxy("test/qmx4800/2")
    three = server.proxy("test/qmx4800/3")
    assert wait_state(three, tango.DevState.FAULT) == tango.DevState.FAULT
    assert "A/D channel 17" in three.status(), three.status()
    assert wait_state(one, tango.DevState.FAULT) == tango.DevState.FAULT
    assert "DeviceAddress" in one.status()
    assert wait_state(two, tango.DevState.FAULT) == tango.DevState.FAULT
    assert "not-an-address" in two.status()
    with pytest.raises(tango.DevFailed) as e:
        two.Connect()
    assert e.value.args[0].reason == "QMX_INVALID_ADDRESS"
    assert sim.count(r"request|session|parameters") == 0


def test_init_while_running_starts_afresh(unit):
    d, sim, _ = connected(unit, PushPeriodMs=20)
    d.Start()
    assert wait_until(lambda: d.SamplesRead > 0)
    d.Init()
    assert d.state() == tango.DevState.OFF
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    d.Start()
    assert d.state() == tango.DevState.RUNNING
    assert wait_until(lambda: d.SamplesRead > 0)
    d.Stop()


def test_channel_attributes_push_change_and_archive_events(unit):
    d, _, _ = connected(unit, AiChannels=[1], PushPeriodMs=50)
    change, archive = [], []
    ids = [d.subscribe_event("ai1", tango.EventType.CHANGE_EVENT,
                             lambda e: change.append(None if e.err else e.attr_value.value)),
           d.subscribe_event("ai1", tango.EventType.ARCHIVE_EVENT,
                             lambda e: archive.append(None if e.err else e.attr_value.value))]
    d.Start()
    # The waveform moves A/D 1 by far more than either threshold per period.
    assert wait_until(lambda: len(change) > 5 and len(archive) > 5)
    d.Stop()
    for i in ids:
        d.unsubscribe_event(i)
    assert None not in change and None not in archive
    assert len(set(change)) > 3
