"""Writes the package's typed stub _interface.pyi from the type information of
the server: the members of Driver (DriverMembers, Driver's base to a type
checker) with their types and docstrings, and an IntEnum per enumeration of
_enums.ENUMERATIONS. The build runs it on the server it built:

    python3 -m qmx4800._stubgen OUT.pyi [--server libVornQMX4800.so --regsvr qmx-regsvr]

With --server, the server is registered in a registry of the run's own
(QMX_REGISTRY) first; without it, the registered one is used.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from typing import List, Optional, Sequence

from . import _enums
from ._driver import IID_IVORNDRIVER, Driver, Interface
from ._members import INTERFACE, Member

HEADER = '''\
# The members of %s and the enumerations of the type library, written by
# python3 -m qmx4800._stubgen from the server's type information. Do not edit.
# Driver derives from DriverMembers to a type checker; at run time the same
# members are made from the same table.

from enum import IntEnum
from typing import Protocol, TypeVar

import numpy as np
from numpy.typing import NDArray

_K = TypeVar("_K", contravariant=True)
_V = TypeVar("_V")
_V_co = TypeVar("_V_co", covariant=True)


class _Indexed(Protocol[_K, _V]):
    """A read-write indexed property: p[i], p(i), p[i] = value."""
    def __getitem__(self, key: _K) -> _V: ...
    def __call__(self, *index: int) -> _V: ...
    def __setitem__(self, key: _K, value: _V) -> None: ...


class _IndexedReadOnly(Protocol[_K, _V_co]):
    """A read-only indexed property: p[i], p(i)."""
    def __getitem__(self, key: _K) -> _V_co: ...
    def __call__(self, *index: int) -> _V_co: ...'''


def _docstring(text: str, indent: str) -> List[str]:
    lines = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"').split("\n")
    out = [indent + '"""' + lines[0]]
    out += [(indent + line) if line else "" for line in lines[1:]]
    out[-1] += '"""' if len(lines) == 1 else ""
    if len(lines) > 1:
        out.append(indent + '"""')
    return out


def _enum_lines(name: str, doc: str, entries: _enums.Entries) -> List[str]:
    cls = _enums.make_enum(name, doc, entries)
    out = ["", "", "class %s(IntEnum):" % name] + _docstring(cls.__doc__ or "", "    ")
    for value, (member, help_text) in sorted(entries.items()):
        out.append("    %s = %d" % (member, value))
        if help_text:
            out += _docstring(help_text, "    ")
    return out


def _member_lines(m: Member) -> List[str]:
    if m.kind == "method":
        params = ", ".join(["self"] + ["%s: %s" % (p.name, p.annotation) for p in m.parameters()])
        return (["", "    def %s(%s) -> %s:" % (m.name, params, m.return_type())]
                + _docstring(m.doc, "        "))
    if m.kind == "indexed":
        key = [p for p in m.index]
        key_type = "int" if len(key) == 1 else "tuple[%s]" % ", ".join("int" for _ in key)
        protocol = "_Indexed" if m.put is not None else "_IndexedReadOnly"
        return (["", "    @property",
                 "    def %s(self) -> %s[%s, %s]:" % (m.name, protocol, key_type, m.value_type)]
                + _docstring(m.doc, "        "))
    out = ["", "    @property", "    def %s(self) -> %s:" % (m.name, m.value_type)]
    out += _docstring(m.doc, "        ")
    if m.put is not None:
        out += ["", "    @%s.setter" % m.name,
                "    def %s(self, value: %s) -> None: ..." % (m.name, m.value_type)]
    return out


def stub_text(iface: Interface) -> str:
    """The stub for an interface table read from the server."""
    lines = (HEADER % INTERFACE).split("\n")
    for name, (library_name, doc) in _enums.ENUMERATIONS.items():
        lines += _enum_lines(name, doc, iface.enumerations[library_name])
    lines += ["", "", "class DriverMembers:"]
    lines += _docstring("The functions and properties of %s %s as Driver has them."
                        % (INTERFACE, IID_IVORNDRIVER), "    ")
    for m in iface.members.values():
        lines += _member_lines(m)
    return "\n".join(lines) + "\n"


def _interface() -> Interface:
    with Driver() as d:
        return d.interface


def main(argv: Optional[Sequence[str]] = None) -> int:
    ap = argparse.ArgumentParser(prog="python3 -m qmx4800._stubgen", description=__doc__)
    ap.add_argument("out", help="the stub to write (…/qmx4800/_interface.pyi)")
    ap.add_argument("--server", help="register this server in a registry of the run's own")
    ap.add_argument("--regsvr", default="qmx-regsvr", help="qmx-regsvr to register it with")
    args = ap.parse_args(argv)
    registry = None
    try:
        if args.server:
            registry = tempfile.mkdtemp(prefix="qmx-stubgen-")
            os.environ["QMX_REGISTRY"] = registry
            r = subprocess.run([args.regsvr, "register", "--user", args.server],
                               capture_output=True, text=True)
            if r.returncode != 0:
                sys.stderr.write(r.stdout + r.stderr)
                return 1
        text = stub_text(_interface())
    finally:
        if registry:
            shutil.rmtree(registry, ignore_errors=True)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
