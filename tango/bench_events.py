"""Samples events of QMX4800DS to two subscribers against a simulated unit on
loopback: rows received / rows produced per subscriber, gaps, the server's
share of a core, and push-to-receive latency (the event's time stamp, set
when the server pushes, to its arrival).

Usage: /usr/bin/python3 tango/bench_events.py [--rate HZ] [--ai N] [--ctr N]
       [--di] [--seconds S] [--push-ms MS]
"""

import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "tests"))
import harness  # noqa: E402

DEVICE = "qmx/bench/1"


class HeaderCounter:
    """Reads only the block headers: a subscriber that keeps up at any rate."""

    def __init__(self):
        self.lock = threading.Lock()
        self.expected = 0
        self.rows = 0
        self.gaps = 0
        self.errors = []
        self.latency = []

    def __call__(self, event):
        now = time.time()
        if event.err:
            self.errors.append(event.errors[0].reason)
            return
        fmt, data = event.attr_value.value
        if len(data) < harness.HEADER.size:
            return
        first, rows, _, _ = harness.HEADER.unpack_from(bytes(data[:harness.HEADER.size]), 0)
        with self.lock:
            if first != self.expected:
                self.gaps += 1
            self.expected = first + rows
            self.rows += rows
            self.latency.append(now - event.attr_value.time.totime())


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rate", type=float, default=200000)
    ap.add_argument("--ai", type=int, default=4)
    ap.add_argument("--ctr", type=int, default=2)
    ap.add_argument("--di", action="store_true", default=True)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--push-ms", type=int, default=100)
    args = ap.parse_args()

    harness.register(os.environ.get("QMX_REGISTRY") or os.path.join(harness.BUILD, "registry"))
    import tango

    sim = harness.SimulatedDevice("--freqs", "1000,%g" % args.rate)
    server = database = None
    try:
        ai = [1 + i % 16 for i in range(args.ai)]
        ctr = list(range(1, args.ctr + 1))
        props = {DEVICE: {
            "DeviceAddress": sim.address, "LocalAddress": "127.0.0.1", "AiChannels": ai,
            "CtrChannels": ctr or [], "DiEnabled": args.di, "SampleRate": args.rate,
            "PushPeriodMs": args.push_ms}}
        # Through a TANGO database: without one, TANGO 9.3's clients miss the
        # server's heartbeat and drop their subscriptions after about 10 s.
        database = harness.TangoDatabase(sim.address, tempfile.mkdtemp(prefix="qmx-bench-db-"))
        database.register("bench", props)
        os.environ["TANGO_HOST"] = database.host
        server = harness.DeviceServer(sim.address, None, instance="bench",
                                      tango_host=database.host)
        a, b = tango.DeviceProxy(DEVICE), tango.DeviceProxy(DEVICE)
        for p in (a, b):
            p.set_timeout_millis(10000)
        a.Connect()
        harness.wait_state(a, tango.DevState.ON)
        subs = [HeaderCounter(), HeaderCounter()]
        for p, s in zip((a, b), subs):
            p.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, s)
        cpu0, t0 = cpu_seconds(server.process.pid), time.monotonic()
        a.Start()
        time.sleep(args.seconds)
        cpu1, t1 = cpu_seconds(server.process.pid), time.monotonic()
        try:
            a.Stop()
        except tango.DevFailed as e:
            # A worker still behind the stream answers QMX_BUSY and goes on.
            if e.args[0].reason != "QMX_BUSY":
                raise
        harness.wait_state(a, tango.DevState.ON)
        produced = a.SamplesRead
        harness.wait_until(lambda: all(s.rows >= produced for s in subs), 30)
        signals = len(ai) + len(ctr) + (1 if args.di else 0)
        print("%g Hz x %d signals for %.1f s, push period %d ms: %d rows produced, "
              "frames lost %d" % (args.rate, signals, t1 - t0, args.push_ms, produced,
                                  a.FramesLost))
        for i, s in enumerate(subs):
            lat = sorted(s.latency)
            p99 = lat[min(len(lat) - 1, int(0.99 * len(lat)))] if lat else float("nan")
            print("subscriber %d: received/produced %.4f, gaps %d, errors %d, latency median "
                  "%.1f ms, p99 %.1f ms" % (i + 1, s.rows / produced if produced else 0, s.gaps,
                                             len(s.errors),
                                             1000 * statistics.median(lat) if lat else 0,
                                             1000 * p99))
        print("server process: %.0f %% of a core" % (100 * (cpu1 - cpu0) / (t1 - t0)))
    finally:
        if server is not None:
            server.stop()
        if database is not None:
            database.stop()
        sim.stop()


if __name__ == "__main__":
    main()
