"""The Samples stream: every row once, in order, to every subscriber, as the
first sample numbers alone prove; losses shown as ALARM and counted.

Subscriptions end within the test: without a database server, TANGO 9.3's
clients miss the server's heartbeat and, about 10 s after subscribing, try to
reconnect (which can crash PyTango 9.3.6)."""

import tango

from harness import BlockCollector, wait_state, wait_until


def start(d):
    d.Start()
    assert d.state() == tango.DevState.RUNNING, d.status()


def subscribe(*proxies):
    collectors = [BlockCollector() for _ in proxies]
    ids = [p.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, c)
           for p, c in zip(proxies, collectors)]
    return collectors, ids


def test_two_subscribers_see_every_row_and_stop_pushes_the_rest(unit):
    d, sim, server = unit(AiChannels=[1, 2], CtrChannels=[1], DiEnabled=True, SampleRate=5000,
                          PushPeriodMs=50)
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    # A second client of its own, as another program would be.
    other = server.proxy("test/qmx4800/1")
    collectors, ids = subscribe(d, other)
    start(d)
    assert wait_until(lambda: all(c.rows() >= 5000 for c in collectors))
    d.Stop()
    assert d.state() == tango.DevState.ON
    total = d.SamplesRead
    assert total >= 5000
    # Stop pushed the rows still unread before ON: the total arrives.
    assert wait_until(lambda: all(c.rows() == total for c in collectors)), \
        [(c.rows(), total) for c in collectors]
    for c in collectors:
        assert c.errors == []
        assert c.gaps() == []
        assert c.blocks[0][0] == 0
        # Counter 1 counts the device's samples: consecutive rows, none twice.
        counts = [row[2] for b in c.blocks for row in b[2]]
        assert all(b - a == 1 for a, b in zip(counts, counts[1:]))
        di = [w[0] for b in c.blocks for w in b[3]]
        assert di == [int(n) % 4 for n in counts]
    assert collectors[0].blocks == collectors[1].blocks
    d.unsubscribe_event(ids[0])
    other.unsubscribe_event(ids[1])
    # A read gives the last block pushed.
    fmt, data = d.Samples
    assert fmt == "qmx4800.block.1" and len(data) > 16


def test_lost_frames_raise_alarm_and_are_counted(unit):
    d, sim, _ = unit("--drop", "40,41,42", AiChannels=[1], CtrChannels=[1], SampleRate=1000)
    d.Connect()
    assert wait_state(d, tango.DevState.ON) == tango.DevState.ON, d.status()
    [collector], [samples_id] = subscribe(d)
    # ALARM lasts two push periods: seen through State's change events, not polled.
    states = []
    state_id = d.subscribe_event("State", tango.EventType.CHANGE_EVENT,
                                 lambda e: states.append(None if e.err else e.attr_value.value))
    start(d)
    assert wait_until(lambda: tango.DevState.ALARM in states)
    assert wait_until(lambda: states[-1] == tango.DevState.RUNNING
                      and tango.DevState.ALARM in states[states.index(tango.DevState.RUNNING):])
    assert "3 frames lost" in d.status(), d.status()
    assert d.FramesLost == 3 and d.SamplesFilled > 0
    d.Stop()
    assert wait_until(lambda: collector.rows() == d.SamplesRead)
    assert collector.gaps() == []
    for i in (samples_id, state_id):
        d.unsubscribe_event(i)
