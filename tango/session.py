"""./run tango: a simulated QMX4800 served by QMX4800DS with TANGO's file
database on loopback, and a short PyTango session against it, printed as a
user sees it.

Usage: /usr/bin/python3 tango/session.py [--seconds S] [--keep] [--plot PNG]
  --keep   leave the server and the simulated device running until Ctrl-C
  --plot   draw the rows received through Samples events into a PNG file
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "tests"))
import harness  # noqa: E402

DEVICE = "qmx/demo/1"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--plot", metavar="PNG")
    args = ap.parse_args()

    harness.register(os.environ.get("QMX_REGISTRY") or os.path.join(harness.BUILD, "registry"))
    import tango

    sim = harness.SimulatedDevice()
    server = None
    try:
        server = harness.DeviceServer(sim.address, {DEVICE: {
            "DeviceAddress": sim.address, "LocalAddress": "127.0.0.1",
            "AiChannels": [1, 2, 3], "CtrChannels": [1], "DiEnabled": True,
            "SampleRate": 1000, "PushPeriodMs": 100}},
            instance="demo", directory=os.path.join(harness.BUILD, "tango-demo"))
        url = server.url(DEVICE)
        print("simulated QMX4800 on %s:44001; QMX4800DS serves %s" % (sim.address, url))
        print("file database: %s" % os.path.relpath(server.database))
        print()
        d = tango.DeviceProxy(url)
        d.set_timeout_millis(10000)
        print(">>> d = tango.DeviceProxy(%r)" % url)
        print(">>> d.state(), d.status()  ->", d.state(), repr(d.status()))
        d.Connect()
        harness.wait_state(d, tango.DevState.ON)
        print(">>> d.Connect(); d.state(), d.status()  ->", d.state(), repr(d.status()))
        print(">>> d.Model, d.SerialNumber, d.Tag  ->", (d.Model, d.SerialNumber, d.Tag))
        for name in ("ai1", "ai2", "ctr1"):
            c = d.get_attribute_config(name)
            print("    %-5s label %-8r unit %-5r range %s .. %s" % (name, c.label, c.unit,
                                                                  c.min_value, c.max_value))
        blocks = harness.BlockCollector()
        samples_id = d.subscribe_event("Samples", tango.EventType.CHANGE_EVENT, blocks)
        d.Start()
        print(">>> d.subscribe_event('Samples', CHANGE_EVENT, cb); d.Start()  ->", d.state(),
              repr(d.status()))
        print("    signals", list(d.SignalNames), "units", list(d.SignalUnits))
        time.sleep(args.seconds)
        print(">>> d.ai1, d.ai2, d.ai3, d.ctr1, d.di  ->",
              tuple(round(v, 4) for v in (d.ai1, d.ai2, d.ai3, d.ctr1)), d.di)
        d.Stop()
        harness.wait_until(lambda: blocks.rows() >= d.SamplesRead, 10)
        print(">>> d.Stop()  ->", d.state())
        d.unsubscribe_event(samples_id)
        print()
        print("Samples events received: %d blocks, %d rows, SamplesRead %d, gaps %s, "
              "FramesLost %d" % (len(blocks.blocks), blocks.rows(), d.SamplesRead,
                                 blocks.gaps() or "none", d.FramesLost))
        for first, rows, values, words in blocks.blocks[:3]:
            print("  block first=%-6d rows=%-4d first row %s DI %s" % (
                first, rows, tuple(round(v, 4) for v in values[0]), tuple(words[0])))
        if len(blocks.blocks) > 3:
            print("  ...")
        if args.plot:
            plot(blocks, list(d.SignalNames), list(d.SignalUnits), url, args.plot)
            print("\nplot of the rows received: %s" % args.plot)
        print()
        print("Taurus (python3-taurus, which ./run does not install) opens the same device;")
        print("without a TANGO database its events stop after about 10 s (see the README):")
        print("  taurus form '%s'" % url)
        print("  taurus trend '%s'" % url.replace("#dbase=no", "/ai1#dbase=no"))
        if args.keep:
            print("\nserver and simulated device running; Ctrl-C stops them")
            while True:
                time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        if server is not None:
            server.stop()
        sim.stop()


def plot(blocks, names, units, url, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = [(first + k, values) for first, n, vals, _ in blocks.blocks
            for k, values in enumerate(vals)]
    x = [r[0] for r in rows]
    analog = [i for i, u in enumerate(units) if u == "V"]
    fig, ax = plt.subplots(figsize=(8, 4), dpi=100)
    for i in analog:
        ax.plot(x, [r[1][i] for r in rows], label=names[i], linewidth=1)
    edges = [b[0] for b in blocks.blocks]
    for e in edges:
        ax.axvline(e, color="0.85", linewidth=0.6, zorder=0)
    ax.set_xlabel("sample number (first sample numbers of the %d blocks: grey lines)" % len(edges))
    ax.set_ylabel("V")
    ax.set_title("Samples events of %s" % url.split("//", 1)[1].split("#")[0], fontsize=9)
    ax.legend(loc="upper right", fontsize=8)
    fig.tight_layout()
    fig.savefig(path)


if __name__ == "__main__":
    main()
