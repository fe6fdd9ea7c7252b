"""The package as Python users install it: a virtual environment that sees
Debian's NumPy, `pip install --no-build-isolation ./python` into it with
Debian's setuptools, then a capture from a simulated device by the installed
copy, run from outside this source tree, which finds the runtime through
QMX4800_RUNTIME as the README says."""

import os
import shutil
import subprocess
import textwrap

import numpy as np

import waveform
from conftest import BUILD, SOURCE

SCRIPT = textwrap.dedent("""\
    import os
    import sys
    import numpy as np
    import qmx4800
    from qmx4800 import _runtime

    host, out = sys.argv[1:]
    with qmx4800.Driver(host, "127.0.0.1") as d:
        rec = d.acquire(ai=[3], ctr=[1], rate=1000, samples=300)
    np.save(out, rec.values)
    print(qmx4800.__file__)
    print(np.__file__)
    print(_runtime.runtime().path)
    print(rec.names)
    here = os.path.dirname(qmx4800.__file__)
    print(sorted(f for f in os.listdir(here) if f.endswith((".pyi", ".typed"))))
""")


def environment(**extra):
    """This process's environment without what would steer pip or Python
    elsewhere: no package index is asked (the tests send nothing beyond
    loopback) and no configuration of the machine's own is read."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PYTHONDONTWRITEBYTECODE="1", **extra)
    return env


def run(args, cwd, env, timeout=300):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, "%s\n%s%s" % (" ".join(map(str, args)), r.stdout, r.stderr)
    return r.stdout


def test_pip_installs_the_package_into_a_virtual_environment_that_captures(device, tmp_path):
    # A copy of python/: pip builds in the tree it is given, which must not
    # be the source tree (suites run in parallel; nothing is left behind).
    shutil.copytree(os.path.join(SOURCE, "python"), tmp_path / "python",
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    env = environment()
    run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "venv"], tmp_path, env)
    venv = tmp_path / "venv"
    run([venv / "bin" / "pip", "install", "--no-build-isolation", "./python"], tmp_path, env)

    work = tmp_path / "elsewhere"
    work.mkdir()
    (work / "capture.py").write_text(SCRIPT)
    runtime_dir = os.path.join(BUILD, "automation")
    out = run([venv / "bin" / "python", "capture.py", device.address, "values.npy"], work,
              environment(QMX4800_RUNTIME=runtime_dir,
                          QMX_REGISTRY=os.environ["QMX_REGISTRY"])).splitlines()

    package, numpy_file, runtime, names, typed = out
    assert package.startswith(str(venv / "lib")), package
    assert numpy_file.startswith("/usr/lib/python3/dist-packages/"), numpy_file
    assert os.path.realpath(runtime) == os.path.realpath(
        os.path.join(runtime_dir, "libqmxautomation.so.1"))
    assert names == "['AI 3', 'Counter 1']"
    assert typed == "['_interface.pyi', 'py.typed']"  # the stub for type checkers
    values = np.load(work / "values.npy")
    assert values.shape == (300, 2)
    s = waveform.first_sample(values[0, 1], 1) + np.arange(300)
    np.testing.assert_allclose(values[:, 0], waveform.expected("ai", 3, s, 1), rtol=1e-12)
    np.testing.assert_array_equal(values[:, 1], waveform.expected("ctr", 1, s, 1))
