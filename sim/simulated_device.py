"""The simulated device from Python: qmx4800-sim (or `qmx sim`) as a child
process on a free loopback address, with its event lines. The Python package's
tests, the README's test and the TANGO server's harness all start devices
through this one module.

QMX_BUILD_DIR names the build tree (default: build/release of this source
tree); ctest sets it.
"""

import os
import re
import signal
import subprocess
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("QMX_BUILD_DIR") or os.path.join(SOURCE, "build", "release"))
SIM = os.path.join(BUILD, "sim", "qmx4800-sim")

# Generous: a loaded two-core machine runs several suites at once.
DEADLINE_SECONDS = 60.0


def wait_until(condition, deadline=DEADLINE_SECONDS, step=0.02):
    """Whether condition() became true before the deadline."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


class Process:
    """A child process with its standard output and error in a file."""

    def __init__(self, argv, env=None, cwd=None):
        self.log = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, text=True,
                                        env=env, cwd=cwd)

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def count(self, pattern):
        return len(re.findall(pattern, self.output()))

    def wait_for(self, pattern, deadline=DEADLINE_SECONDS):
        """Whether a line matching pattern shows up before the deadline."""
        return wait_until(lambda: re.search(pattern, self.output()) is not None, deadline)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=DEADLINE_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class SimulatedDevice(Process):
    """A simulated device on a free loopback address (it picks one in
    127.1xx.y.z and proves it free by binding), or on the address given.
    command: the program and its subcommand, qmx4800-sim of the build tree
    unless given (`[qmx, "sim"]` takes the same options)."""

    def __init__(self, *options, address="auto", command=None, env=None, cwd=None):
        super().__init__(list(command or [SIM]) + ["--ip", address, *options], env, cwd)
        pattern = r"simulator on (127\.[0-9.]+):44001"
        wait_until(lambda: re.search(pattern, self.output()) or not self.running())
        m = re.search(pattern, self.output())
        if not m:
            self.stop()
            raise RuntimeError("the simulated device did not start:\n" + self.output())
        self.address = m.group(1)
