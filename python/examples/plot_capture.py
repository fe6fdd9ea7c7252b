#!/usr/bin/python3
"""Connects to a QMX4800, acquires 10 s at 1 kHz from A/D channels 1 to 4 and
plots them to a PNG file (matplotlib, without a display).

    /usr/bin/python3 python/examples/plot_capture.py HOST [OUT.png] [--seconds S]
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import qmx4800  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description="Acquire 4 A/D channels and plot them.")
    ap.add_argument("host", help="the device's address")
    ap.add_argument("out", nargs="?", default="capture.png", help="PNG file to write")
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--pc", default="", help="this computer's address on the device's network")
    args = ap.parse_args()

    with qmx4800.Driver(args.host, args.pc) as d:
        device = "%s %s (%s)" % (d.device_model, d.device_sn, d.device_tag)
        rec = d.acquire(ai=[1, 2, 3, 4], rate=1000, seconds=args.seconds)

    fig, ax = plt.subplots(figsize=(10, 4.5), dpi=100)
    for i, name in enumerate(rec.names):
        ax.plot(rec.time, rec.values[:, i], linewidth=0.8, label=name)
    ax.set_xlabel("time (s)")
    ax.set_ylabel(rec.units[0])
    ax.set_title("%s: %d samples at %g Hz" % (device, len(rec), rec.rate))
    ax.grid(True, alpha=0.3)
    ax.legend(loc="center left", bbox_to_anchor=(1.01, 0.5))
    fig.tight_layout()
    fig.savefig(args.out)
    print("%s: %d samples of %d channels" % (args.out, len(rec), rec.values.shape[1]))


if __name__ == "__main__":
    main()
