"""The README's example program runs against a simulated device and writes
its picture."""

import os
import subprocess
import sys

import pytest

from conftest import SOURCE

EXAMPLE = os.path.join(SOURCE, "python", "examples", "plot_capture.py")


def test_the_plot_example_writes_its_png(device, tmp_path):
    pytest.importorskip("matplotlib")
    out = tmp_path / "capture.png"
    r = subprocess.run([sys.executable, EXAMPLE, device.address, str(out), "--seconds", "0.5",
                        "--pc", "127.0.0.1"], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, MPLCONFIGDIR=str(tmp_path)))
    assert r.returncode == 0, r.stderr
    assert "500 samples of 4 channels" in r.stdout
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
