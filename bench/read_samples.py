#!/usr/bin/python3
"""What reading samples through the Python package costs next to a C++
client: both read 1,000,000 captured samples (A/D 1, A/D 2 and counter 1, in
volts and counts) out of the driver with GetSamplesEx, in blocks of the same
size, from the same simulated device; the C++ side is
qmx-read-samples-client (bench/clients/ReadSamplesClient.cpp), the Python side
Driver.read_samples() into a preallocated NumPy block. Only the reads are
timed: each repeat first lets the capture complete in the driver's ring, then
pauses the simulated device (SIGSTOP) while the reads run, so that its frames
and their decoding do not compete for the cores.

    /usr/bin/python3 bench/read_samples.py [--samples N] [--blocks 1000000,10000,1000]
                                           [--repeats 7] [--build build/release]

Prints the best and the median seconds of each side per block size, and the
ratio (Python / C++) of the best times: the cost of the reads themselves, with
the least disturbance from whatever else the machine runs.
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIGNALS = 3
RATE = 10000.0
# 120 samples a frame at 10 kHz with three signals: a million samples in
# under a second and a half, slow enough for loopback not to drop frames.
FRAME_RATE = "6000"


def start_device(build, log):
    sim = subprocess.Popen([os.path.join(build, "sim", "qmx4800-sim"), "--ip", "auto",
                            "--frame-rate", FRAME_RATE], stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        log.seek(0)
        m = re.search(r"simulator on (127\.[0-9.]+):44001", log.read())
        if m:
            return sim, m.group(1)
        if sim.poll() is not None:
            break
        time.sleep(0.02)
    sim.terminate()
    sys.exit("read_samples.py: the simulated device did not start")


def python_reads(address, samples, block, repeats, device_pid):
    import numpy as np
    import qmx4800
    times = []
    with qmx4800.Driver(address, "127.0.0.1") as d:
        chan, mode, volts = qmx4800.ChanType, qmx4800.AcqMode, qmx4800.SampleFormat.VOLTS
        d.clear_icm()
        d.insert_icm(chan.ctAi, 1)
        d.insert_icm(chan.ctAi, 2)
        d.insert_icm(chan.ctCtr, 1)
        values = np.zeros((block, SIGNALS))
        for _ in range(repeats):
            d.acq_setup(mode.amIcm, RATE)
            d.start_capture(samples)
            # Complete when the driver has received the samples: a read into
            # an empty block reports that count and consumes nothing.
            deadline = time.monotonic() + 60
            empty = np.zeros((0, SIGNALS))
            while d.read_samples(empty, None, volts) and d.samples_received < samples:
                if time.monotonic() > deadline:
                    sys.exit("read_samples.py: the capture did not complete within a minute")
                time.sleep(0.01)
            have, first, wrong = 0, None, 0
            os.kill(device_pid, signal.SIGSTOP)
            start = time.perf_counter()
            while have < samples:
                got = d.read_samples(values, None, volts).values
                n = len(got)
                if n == 0:
                    sys.exit("read_samples.py: the ring ran dry before the capture was read")
                # The same one comparison per read as the C++ side.
                if first is None:
                    first = round(got[0, 2])
                if round(got[n - 1, 2]) != first + have + n - 1:
                    wrong += 1
                have += n
            times.append(time.perf_counter() - start)
            os.kill(device_pid, signal.SIGCONT)
            if wrong:
                sys.exit("read_samples.py: samples out of sequence")
            d.acq_setup(mode.amStop, RATE)
    return times


def cpp_reads(build, address, samples, block, repeats, device_pid):
    client = os.path.join(build, "bench", "qmx-read-samples-client")
    out = subprocess.run([client, address, str(samples), str(block), str(repeats),
                          str(device_pid)],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit("read_samples.py: %s failed: %s" % (client, out.stderr.strip()))
    return [float(m) for m in re.findall(r"seconds ([0-9.]+)", out.stdout)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--samples", type=int, default=1_000_000)
    ap.add_argument("--blocks", default="1000000,10000,1000")
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--build", default=os.path.join(SOURCE, "build", "release"))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    if args.samples > 1_280_000:
        sys.exit("read_samples.py: the ring holds 1,280,000 samples of three signals")

    sys.path.insert(0, os.path.join(SOURCE, "python"))
    os.environ["QMX4800_RUNTIME"] = os.path.join(build, "automation", "libqmxautomation.so.1")
    registry = tempfile.mkdtemp(prefix="qmx-bench-")
    os.environ["QMX_REGISTRY"] = registry
    regsvr = os.path.join(build, "automation", "qmx-regsvr")
    server = os.path.join(build, "driver", "typelib", "libVornQMX4800.so")
    subprocess.run([regsvr, "register", "--user", server], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    log = tempfile.TemporaryFile(mode="w+")
    sim, address = start_device(build, log)
    try:
        print("Reading %d samples of %d signals captured at %g Hz, median of %d repeats"
              % (args.samples, SIGNALS, RATE, args.repeats))
        print("%10s %8s %11s %11s %11s %11s %7s" % ("block", "reads", "C++ best", "C++ median",
                                                     "Py best", "Py median", "ratio"))
        worst = 0.0
        for block in (int(b) for b in args.blocks.split(",")):
            cpp = cpp_reads(build, address, args.samples, block, args.repeats, sim.pid)
            py = python_reads(address, args.samples, block, args.repeats, sim.pid)
            reads = -(-args.samples // block)
            ratio = min(py) / min(cpp)
            worst = max(worst, ratio)
            print("%10d %8d %11.6f %11.6f %11.6f %11.6f %7.3f"
                  % (block, reads, min(cpp), statistics.median(cpp), min(py),
                     statistics.median(py), ratio))
        print("worst ratio %.3f (at most 1.5 wanted)" % worst)
    finally:
        sim.terminate()
        sim.wait()
        shutil.rmtree(registry, ignore_errors=True)


if __name__ == "__main__":
    main()
