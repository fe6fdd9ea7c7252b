"""The typed stub qmx4800/_interface.pyi: written from the server's type
information, it must be what the generator writes for the live object (the
copy in the source tree and the build's), name every function with its
parameters, and let a type checker check a client against it."""

import ast
import os
import subprocess
import textwrap

import pytest

import qmx4800
from qmx4800._enums import ENUMERATIONS
from qmx4800._stubgen import stub_text
from conftest import BUILD, SOURCE

STUB = os.path.join(SOURCE, "python", "qmx4800", "_interface.pyi")


@pytest.fixture(scope="module")
def interface():
    with qmx4800.Driver() as d:
        yield d.interface


def test_the_stub_is_what_the_server_describes(interface):
    want = stub_text(interface)
    with open(STUB, encoding="utf-8") as f:
        assert f.read() == want, "regenerate it: python3 -m qmx4800._stubgen " \
            "python/qmx4800/_interface.pyi (or copy build/release/python/qmx4800/_interface.pyi)"
    built = os.path.join(BUILD, "python", "qmx4800", "_interface.pyi")
    with open(built, encoding="utf-8") as f:
        assert f.read() == want


def stub_classes():
    with open(STUB, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return {c.name: c for c in tree.body if isinstance(c, ast.ClassDef)}


def test_every_function_has_a_stub_entry_with_its_parameters(interface):
    members = {}
    for node in stub_classes()["DriverMembers"].body:
        if isinstance(node, ast.FunctionDef):
            decorators = [ast.unparse(d) for d in node.decorator_list]
            members.setdefault(node.name, []).append((decorators, node))
    assert len(members) == len(interface.members)
    for f in interface.functions:
        name = qmx4800.snake_case(f.name)
        entries = members[name]
        if f.kind == "method":
            [(decorators, node)] = entries
            inputs = [qmx4800.snake_case(p.name) for p in f.params
                      if p.direction in ("in", "in/out")]
            assert decorators == [] and [a.arg for a in node.args.args] == ["self"] + inputs
            continue
        decorators, node = entries[0]
        assert decorators == ["property"], name
        returned = ast.unparse(node.returns)
        index = f.params[:-1] if f.kind == "put" else \
            [p for p in f.params if p.direction == "in"]
        if index:
            protocol = "_Indexed" if f.name in interface.puts else "_IndexedReadOnly"
            assert returned.startswith(protocol + "["), (name, returned)
        elif f.kind == "put":
            assert entries[1][0] == [name + ".setter"], name
    for name, (library_name, _) in ENUMERATIONS.items():
        cls = stub_classes()[name]
        assert [ast.unparse(b) for b in cls.bases] == ["IntEnum"]
        assert [(t.id, s.value.value) for s in cls.body if isinstance(s, ast.Assign)
                for t in s.targets] == \
            [(member, value) for value, (member, _)
             in sorted(interface.enumerations[library_name].items())], name


pytest.importorskip("mypy", reason="python3-mypy is not installed")

CLIENT = textwrap.dedent("""\
    import numpy as np
    import qmx4800

    def identity(d: qmx4800.Driver) -> str:
        return "%s %s" % (d.device_model, d.device_sn)

    def scan(d: qmx4800.Driver) -> float:
        d.clear_icm()
        d.insert_icm(chan_type=qmx4800.ChanType.ctAi, channel=3)
        rate: float = d.acq_setup(qmx4800.AcqMode.amIcm, 1000.0)
        d.ai_name[3] = "Pressure"
        bit: str = d.di_bit_name[1, 0]
        status: int = d.get_last_ex(1, np.zeros(1), None)
        name, unit, hi, lo = d.get_ai_setup(3)
        d.ao_range_index = 1
        return rate + d.ai_range[0] + hi + status + len(bit + name + unit) + lo

    def code(e: qmx4800.QmxError) -> bool:
        return e.code in (qmx4800.StatusCode.ecNoResponse, qmx4800.ThreadError.teRingOverrun)
""")

WRONG = {
    "d.InsertICM(0, 3)": '"Driver" has no attribute "InsertICM"',
    "d.insert_icm('ai', 3)": 'incompatible type "str"; expected "int"',
    "d.sample_freq = 2.0": "Property \"sample_freq\" defined in \"DriverMembers\" is read-only",
    "d.ai_range[0] = 1.0": 'Unsupported target for indexed assignment',
    "d.ai_name[3] = 4": 'Incompatible types in assignment',
    "x: int = d.device_sn": 'Incompatible types in assignment',
    "qmx4800.StatusCode.ecNoSuchCode": 'has no attribute "ecNoSuchCode"',
    "qmx4800.ChanType.ctAnalog": 'has no attribute "ctAnalog"',
}


def mypy(tmp_path, program):
    """mypy's messages on program, with the package as an installed one is
    seen (its own modules followed, their errors not reported)."""
    (tmp_path / "client.py").write_text(program)
    r = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--no-error-summary",
                        "--follow-imports=silent", "--cache-dir", str(tmp_path / "cache"),
                        "client.py"], cwd=tmp_path, capture_output=True, text=True, timeout=280,
                       env=dict(os.environ, MYPYPATH=os.path.join(SOURCE, "python")))
    return r.stdout + r.stderr, r.returncode


def test_a_client_is_type_checked_against_the_stub(tmp_path):
    lines = ["", "def wrong(d: qmx4800.Driver) -> None:"]
    lines += ["    %s  # %d" % (line, i) for i, line in enumerate(WRONG)]
    out, status = mypy(tmp_path, CLIENT + "\n".join(lines) + "\n")
    assert status == 1, out
    first = len(CLIENT.splitlines()) + 3
    errors = {}
    for line in out.splitlines():
        where, _, message = line.partition(": error: ")
        assert where.startswith("client.py:") and message, out
        errors.setdefault(int(where.split(":")[1]) - first, []).append(message)
    # No error in the client that uses the package as it is meant to.
    assert min(errors) >= 0, out
    for i, (line, message) in enumerate(WRONG.items()):
        assert any(message in m for m in errors.get(i, [])), (line, errors.get(i), out)


def test_the_package_and_its_stub_type_check(tmp_path):
    r = subprocess.run(["/usr/bin/python3", "-m", "mypy", "--no-error-summary", "--cache-dir",
                        str(tmp_path / "cache"), "-p", "qmx4800"], capture_output=True, text=True,
                       cwd=os.path.join(SOURCE, "python"), timeout=280)
    assert r.returncode == 0, r.stdout + r.stderr
