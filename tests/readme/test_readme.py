"""The README as a newcomer uses it: its blocks copied and run as shown.

- The first block is the two commands that install, build and run
  everything, and the page is Markdown (a formatter that ran over it once
  joined lines, took the space out of headings and split identifiers).
- The C fragment compiles as C11 against the generated header, linked to the
  runtime, and runs against a simulated device; the simulator's C++ fragment
  compiles as the body of a test.
- The ctypes fragment, given an object, calls Connect through the slot it
  names.
- The Python example runs as written and writes its picture.
- The qmx example records, every option the qmx synopsis and the simulated
  device's lines name exists, and every `./run` command is one of its own.

Only the device's address is changed: each simulated device runs on a free
loopback address of its own (the README's 127.0.0.5 may be taken by another
suite). QMX_BUILD_DIR names the build tree, QMX_C_COMPILER and
QMX_CXX_COMPILER the compilers; ctest sets them.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
README = os.path.join(SOURCE, "README.md")
BUILD = os.path.abspath(os.environ.get("QMX_BUILD_DIR") or os.path.join(SOURCE, "build", "release"))
SIM = os.path.join(BUILD, "sim", "qmx4800-sim")
QMX = os.path.join(BUILD, "tools", "qmx")
REGSVR = os.path.join(BUILD, "automation", "qmx-regsvr")
SERVER = os.path.join(BUILD, "driver", "typelib", "libVornQMX4800.so")
RUNTIME_DIR = os.path.join(BUILD, "automation")
RUNTIME = os.path.join(RUNTIME_DIR, "libqmxautomation.so.1")
INCLUDE = os.path.join(BUILD, "include")
README_ADDRESS = "127.0.0.5"

sys.path.insert(0, os.path.join(SOURCE, "sim"))
from simulated_device import SimulatedDevice  # noqa: E402  (its folder is on the path now)


def blocks():
    """The fenced blocks of the README: (language, text, line of the fence)."""
    found, fence, lines = [], None, []
    with open(README, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if fence is None:
                m = re.match(r"```(\S*)\s*$", line)
                if m:
                    fence, lines = (m.group(1), number), []
            elif line.rstrip("\n") == "```":
                found.append((fence[0], "".join(lines), fence[1]))
                fence = None
            else:
                lines.append(line)
    assert fence is None, "the block opened on line %d is never closed" % fence[1]
    return found


def block(language, containing):
    """The one block of that language with that text in it."""
    matches = [b for b in blocks() if b[0] == language and containing in b[1]]
    assert len(matches) == 1, "%d %s blocks with %r" % (len(matches), language, containing)
    return matches[0][1]


def sh_commands(text):
    """The commands of a shell block, comments and continuation lines off."""
    out = []
    for line in text.splitlines():
        command = re.sub(r"\s+#.*$", "", line).strip()
        if not command or command.startswith("#"):
            continue
        if out and line.startswith(" "):
            out[-1] += " " + command
        else:
            out.append(command)
    return out


def host_name_is_loopback():
    """A blank local address binds to the host name's first address; the
    examples that leave it blank run only where that is a loopback one."""
    try:
        return socket.gethostbyname(socket.gethostname()).startswith("127.")
    except OSError:
        return False


# The page -------------------------------------------------------------------

def test_the_first_block_is_the_two_commands_and_the_page_is_markdown():
    language, text, _ = blocks()[0]
    assert language == "sh"
    assert sh_commands(text) == ["./run demo", "./run test"], text
    assert len(text.splitlines()) == 2, text
    with open(README, encoding="utf-8") as f:
        lines = f.read().split("\n")
    assert lines[0] == "# QMX4800 host driver"
    inside = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            inside = not inside
        elif not inside and line.startswith("#"):
            assert re.match(r"#{1,6} \S", line), "line %d is not a heading: %r" % (number, line)
    # The folder table, one row per line, as Markdown wants it.
    rows = [line for line in lines if line.startswith("| `")]
    assert len(rows) >= 10 and all(line.endswith("|") for line in rows)
    # Identifiers as they are copied: no blank inside braces.
    for guid in re.findall(r"\{[^}]*\}", "\n".join(lines)):
        if "-" in guid and re.search(r"[0-9A-F]{8}", guid):
            assert re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", guid), guid


def test_every_run_command_is_one_of_its_own():
    usage = subprocess.run([os.path.join(SOURCE, "run")], capture_output=True, text=True,
                           timeout=60).stdout
    known = set(re.findall(r"^  ([a-z-]+)", usage, re.M))
    assert {"demo", "test"} <= known, usage
    used = set()
    for language, text, line in blocks():
        if language != "sh":
            continue
        for command in sh_commands(text):
            m = re.match(r"\./run(\s+(\S+))?", command)
            if m:
                assert m.group(2) in known, "line %d: %s" % (line, command)
                used.add(m.group(2))
    assert {"demo", "test", "sim", "bench"} <= used


def options(text):
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-o)\b", text))


def test_every_option_the_synopses_name_exists():
    for command in sh_commands(block("sh", "qmx info HOST")):
        name = command.split()[1]
        if name == "sim":
            continue
        shown = subprocess.run([QMX, name, "--help"], capture_output=True, text=True,
                               timeout=60).stdout
        missing = options(command) - options(shown)
        assert not missing, "qmx %s: %s" % (name, missing)
    shown = subprocess.run([SIM, "--help"], capture_output=True, text=True, timeout=60).stdout
    for command in sh_commands(block("sh", "./run sim --first-frame")):
        missing = options(command) - options(shown) - {"--help"}
        assert not missing, "%s: %s" % (command, missing)


# Running the blocks ---------------------------------------------------------------

@pytest.fixture(scope="module")
def registry():
    """A class registry of the module's own with the built server in it."""
    for path in (SIM, QMX, REGSVR, SERVER, RUNTIME):
        if not os.path.exists(path):
            pytest.exit("%s is not built (QMX_BUILD_DIR=%s)" % (path, BUILD), returncode=2)
    directory = tempfile.mkdtemp(prefix="qmx-readme-")
    subprocess.run([REGSVR, "register", "--user", SERVER], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, QMX_REGISTRY=directory))
    yield directory
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture
def start(tmp_path):
    started = []

    def run_in_background(env, *options, command=None):
        started.append(SimulatedDevice(*options, command=command, env=env, cwd=tmp_path))
        return started[-1]

    yield run_in_background
    for b in started:
        b.stop()


def environment(registry, tmp_path, **extra):
    env = dict(os.environ, QMX_REGISTRY=registry, QMX4800_RUNTIME=RUNTIME,
               MPLCONFIGDIR=str(tmp_path), PYTHONDONTWRITEBYTECODE="1")
    env.update(extra)
    return env


def run(args, cwd, env, timeout=300):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, "%s\n%s%s" % (" ".join(map(str, args)), r.stdout, r.stderr)
    return r.stdout


def test_the_c_fragment_compiles_as_c_and_runs(registry, start, tmp_path):
    fragment = block("c", "CoCreateInstance")
    includes = [line for line in fragment.splitlines() if line.startswith("#include")]
    body = [line for line in fragment.splitlines() if not line.startswith("#include")]
    assert includes == ["#include <VornQMX4800.h>"]
    env = environment(registry, tmp_path)
    device = start(env)
    program = "\n".join(includes + [
        "", "int main(void) {",
        *("  " + line for line in body),
        "  return 0;",
        "}", ""]).replace('"%s"' % README_ADDRESS, '"%s"' % device.address)
    (tmp_path / "fragment.c").write_text(program)
    compiler = os.environ.get("QMX_C_COMPILER") or "cc"
    run([compiler, "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", INCLUDE,
         "fragment.c", RUNTIME, "-Wl,-rpath," + RUNTIME_DIR, "-o", "fragment"], tmp_path, env)
    # The README connects from 127.0.0.1: loopback, wherever it runs. Its
    # `ok` ends with GetSamplesEx's answer (no scan: false); the device saw
    # the session opened, and closed when the object was released.
    run([str(tmp_path / "fragment")], tmp_path, env, timeout=120)
    assert device.wait_for(r"session \d+ closed by the host"), device.output()


def test_the_simulator_fragment_compiles_in_a_test():
    # It waits for a connected driver's keep-alive: compiled, as the body of
    # a test, against the simulator's header; not run.
    fragment = block("cpp", "qmx::sim::QmxSimulator device;")
    program = "\n".join([
        "#include <gtest/gtest.h>", "", "#include <chrono>", "#include <cstdint>",
        "#include <vector>", "", '#include "sim/QmxSimulator.h"', "",
        "TEST(Readme, SimulatorFragment) {", fragment, "}", ""])
    with tempfile.TemporaryDirectory(prefix="qmx-readme-") as d:
        path = os.path.join(d, "fragment.cpp")
        with open(path, "w") as f:
            f.write(program)
        compiler = os.environ.get("QMX_CXX_COMPILER") or "c++"
        run([compiler, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I", SOURCE,
             path], d, dict(os.environ))


def test_the_ctypes_fragment_calls_connect_through_the_slot_it_names(registry, start, tmp_path):
    fragment = block("python", "ctypes.CDLL")
    env = environment(registry, tmp_path, PYTHONPATH=os.path.join(SOURCE, "python"),
                      LD_LIBRARY_PATH=RUNTIME_DIR)
    device = start(env)
    # Its object comes from where the fragment's comment says; the package
    # makes one, and then the fragment's own `connect` is called.
    program = "\n".join([
        "import qmx4800",
        "from qmx4800 import _runtime",
        "owner = qmx4800.Driver()",
        "driver = owner.pointer",
        fragment,
        "rt_ = _runtime.runtime()",
        "ok = ctypes.c_int16(0)",
        "hr = connect(driver, rt_.bstr('127.0.0.1'), rt_.bstr(%r), ctypes.byref(ok))"
        % device.address,
        "assert hr == 0 and ok.value == -1, (hr, ok.value)",
        "assert owner.is_connected and owner.s_host_ip == %r" % device.address,
        "owner.close()",
    ])
    (tmp_path / "fragment.py").write_text(program)
    run(["/usr/bin/python3", "fragment.py"], tmp_path, env, timeout=120)


@pytest.mark.skipif(not host_name_is_loopback(), reason="the example binds to the host name's "
                    "address, which is not a loopback one here")
def test_the_python_example_runs_as_written(registry, start, tmp_path):
    pytest.importorskip("matplotlib")
    example = block("python", "import matplotlib")
    env = environment(registry, tmp_path, PYTHONPATH=os.path.join(SOURCE, "python"))
    device = start(env)
    assert example.count(README_ADDRESS) == 1
    (tmp_path / "example.py").write_text(example.replace(README_ADDRESS, device.address))
    out = run(["/usr/bin/python3", "example.py"], tmp_path, env)
    assert out == "QMX4800 4800001\n"
    assert (tmp_path / "capture.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


@pytest.mark.skipif(not host_name_is_loopback(), reason="qmx binds to the host name's address, "
                    "which is not a loopback one here")
def test_the_qmx_example_records_and_reads_back(registry, start, tmp_path):
    commands = sh_commands(block("sh", "qmx acquire " + README_ADDRESS))
    env = environment(registry, tmp_path, PYTHONPATH=os.path.join(SOURCE, "python"))
    # Each `qmx sim --ip ADDR ... &` becomes a device on a free address of its
    # own, and ADDR in the lines after it that address.
    addresses = {}
    for command in commands:
        for readme, own in addresses.items():
            command = re.sub(r"(?<![\d.])%s(?![\d.])" % re.escape(readme), own, command)
        args = command.split()
        if command.startswith("qmx sim "):
            assert command.endswith(" &") and args[2] == "--ip", command
            device = start(env, *args[4:-1], command=[QMX, "sim"])
            addresses[args[3]] = device.address
            continue
        assert not command.endswith("&"), command
        program = {"qmx": QMX}.get(args[0], args[0])
        r = subprocess.run([program] + args[1:], cwd=tmp_path, env=env, capture_output=True,
                           text=True, timeout=300)
        assert r.returncode == 0, "%s\n%s" % (command, r.stderr)
        if args[0] == "qmx":
            assert "frames lost and filled" in r.stderr, r.stderr
    assert README_ADDRESS in addresses
    assert (tmp_path / "run.h5").read_bytes()[:8] == b"\x89HDF\r\n\x1a\n"
    # The read-back example runs as written on what the example recorded.
    example = block("python", "read_record")
    (tmp_path / "read_back.py").write_text(example)
    out = run(["/usr/bin/python3", "read_back.py"], tmp_path, env, timeout=120)
    assert out.count("4800005") >= 1 and out.count("4800006") >= 1, out
